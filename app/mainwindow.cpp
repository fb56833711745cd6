#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "dlgaboutme.h"
#include "dlgsettings.h"
#include "fileversioninfo.h"
#include "fsbserver.h"
#include "settings.h"

#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QHostAddress>
#include <QNetworkInterface>

namespace {

// The weather client's own executable names the version the user knows; without it, ours.
QString programVersion()
{
    FileVersionInfo info;
    if (info.load(QStringLiteral("Halvane_DaviroZ3.exe"))) {
        const QString version = info.fileVersion(false);
        if (!version.isEmpty())
            return version;
    }
    return info.load(QString()) ? info.fileVersion(false) : QString();
}

int portFrom(const QString &text)
{
    return text.toInt(nullptr, 10);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::MainWindow>())
{
    ui->setupUi(this);
    QFile styleSheet(QStringLiteral(":/style/mainwindow.qss"));
    if (styleSheet.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
    m_settings = new Settings(this);

    connect(ui->toolButton_pathFS, &QToolButton::clicked, this, &MainWindow::OnToolButtonPathFsClicked);
    connect(ui->actionStart_Server, &QAction::triggered, this, &MainWindow::OnStartServer);
    connect(ui->actionExit, &QAction::triggered, this, &QMainWindow::close);

    ui->lineEdit_ip->setText(QHostAddress(QHostAddress::LocalHost).toString());
    fillAddresses();
    ui->comboBox_net->setCurrentText(m_settings->ip());
    ui->lineEdit_ip->setText(m_settings->ip());
    // Connected only now, so the stored address selected above is not written back.
    connect(ui->comboBox_net, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { OnComboBoxIpChanged(ui->comboBox_net->itemText(index)); });

    ui->comboBox_interface->addItems({QStringLiteral("Auto"), QStringLiteral("FSUIPC"), QStringLiteral("SimConnect"),
                                      QStringLiteral("FSUIPC & SimConnect"), QStringLiteral("FlightGear")});
    ui->comboBox_interface->setCurrentIndex(m_settings->interfaceType());

    ui->lineEdit_port->setText(QString::number(m_settings->port()));
    ui->lineEdit_udpport->setText(QString::number(m_settings->portUdp()));
    ui->lineEdit_pathFS->setText(m_settings->pathFs());

    restoreState(m_settings->windowState());
    restoreGeometry(m_settings->windowGeometry());

    m_versionText = QStringLiteral("v") + programVersion().replace(QLatin1Char(','), QLatin1Char('.'));
    ui->statusBar->setVersionText(m_versionText);

    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::showAbout);
    connect(ui->actionSettings, &QAction::triggered, this, &MainWindow::showSettings);
}

MainWindow::~MainWindow()
{
    storeServerChoices();
    m_settings->setIp(ui->comboBox_net->currentText());
    m_settings->setWindowState(saveState());
    m_settings->setWindowGeometry(saveGeometry());

    // The server's connection threads read the settings: they must end before the settings go.
    if (m_server) {
        m_server->disconnect(this);
        m_server->stopServer();
        delete m_server;
    }
}

void MainWindow::fillAddresses()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &networkInterface : interfaces) {
        const auto flags = networkInterface.flags();
        if (!networkInterface.isValid() || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsPointToPoint))
            continue;
        const auto entries = networkInterface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            qDebug().noquote() << entry.ip().toString() + QLatin1Char('/') + entry.netmask().toString();
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                ui->comboBox_net->addItem(entry.ip().toString());
        }
    }
}

void MainWindow::storeServerChoices()
{
    m_settings->setPort(portFrom(ui->lineEdit_port->text()));
    m_settings->setPortUdp(portFrom(ui->lineEdit_udpport->text()));
    m_settings->setInterfaceType(ui->comboBox_interface->currentIndex());
}

void MainWindow::OnComboBoxIpChanged(const QString &text)
{
    ui->lineEdit_ip->setText(text);
    m_settings->setIp(text);
}

void MainWindow::OnToolButtonPathFsClicked()
{
    const QString startFolder = ui->lineEdit_pathFS->text().isEmpty() ? m_settings->pathFs()
                                                                       : ui->lineEdit_pathFS->text();
    QFileDialog dialog(this, QStringLiteral("Path to FSX/P3D"), startFolder, QStringLiteral("FSX/P3D (*.exe)"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;

    const QString folder = QDir(dialog.selectedFiles().constFirst()).absolutePath();
    qDebug().noquote() << folder;
    m_settings->setPathFs(folder);
    ui->lineEdit_pathFS->setText(folder);
}

void MainWindow::OnStartServer()
{
    if (!m_server) {
        storeServerChoices();
        m_server = new FSBServer(m_settings, this);
        connect(m_server, &FSBServer::sigDebugString, this, &MainWindow::OnDebugString);
        m_server->startServer();
        ui->actionStart_Server->setText(QStringLiteral("Stop Server"));
        ui->groupBox_net->setEnabled(false);
    } else {
        m_server->stopServer();
        m_server->deleteLater();
        m_server = nullptr;
        ui->actionStart_Server->setText(QStringLiteral("Start Server"));
        ui->groupBox_net->setEnabled(true);
    }
    ui->groupBox_interface->setEnabled(!m_server);
}

void MainWindow::OnDebugString(const QString &text, int level)
{
    if (level < m_settings->logLevel())
        return;

    // Escaped, so a text from a client can neither add markup nor hide other lines.
    const QString line = QStringLiteral("<span style='white-space:pre-wrap'>") + text.toHtmlEscaped()
                         + QStringLiteral("</span>");
    if (level == 3)
        ui->textEdit_output->append(QStringLiteral("<b style='color:red'>") + line + QStringLiteral("</b>"));
    else if (level == 2)
        ui->textEdit_output->append(QStringLiteral("<b style='color:orange'>") + line + QStringLiteral("</b>"));
    else
        ui->textEdit_output->append(line);
    qDebug().noquote() << text;
}

void MainWindow::showAbout()
{
    DlgAboutMe about(this);
    about.setVersionText(m_versionText);
    about.addServerApiVersion(QString::fromLatin1(FSBServer::kServerApiVersion));
    about.exec();
}

void MainWindow::showSettings()
{
    DlgSettings dialog(m_settings, this);
    if (dialog.exec() == QDialog::Accepted) {
        qDebug() << "Ok";
        ui->lineEdit_pathFS->setText(m_settings->pathFs());
    }
}
