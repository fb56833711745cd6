/*
 * Runs the bridge's main window: fields built from the settings, a server created on each start
 * and released once its stop completes, and a log shown in a bounded view and, when enabled, a
 * rotating file. While m_server is set, the address and link groups are disabled. Each log line
 * passes through OnDebugString, which filters it by level, writes it to the file and queues it;
 * showPendingLines later adds every queued line to the view in one edit. Ports, link kind, window
 * state and geometry are written back to the settings in the destructor.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "dlgaboutme.h"
#include "dlgsettings.h"
#include "fileversioninfo.h"
#include "fsbserver.h"
#include "halvanelog.h"
#include "linkkind.h"
#include "logtimestamp.h"
#include "portfield.h"
#include "protocolids.h"
#include "rotatinglogfile.h"
#include "settings.h"
#include "trayicon.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QtMath>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <optional>

#include <utility>

namespace {

// The weather client's own executable names the version the user knows; without it, ours.
QString programVersion()
{
    // The client's executable is tried first; load clears itself at its start, so the same object
    // can then try the running program.
    FileVersionInfo info;
    if (info.load(QStringLiteral("Halvane_DaviroZ3.exe"))) {
        const QString version = info.fileVersion(false);
        if (!version.isEmpty())
            return version;
    }
    // When neither file has a version resource the text is empty and the window shows just "v".
    return info.load(QString()) ? info.fileVersion(false) : QString();
}

// Warnings orange and errors red, both bold; everything else in the view's own colour.
QTextCharFormat formatOfLevel(int level)
{
    QTextCharFormat format;
    // Relies on levels rising with severity, Warning below Error; lower levels get an empty format
    // that keeps the view's colour.
    if (level >= LogLevel::Warning) {
        format.setFontWeight(QFont::Bold);
        format.setForeground(QColor(level == LogLevel::Error ? QStringLiteral("red") : QStringLiteral("orange")));
    }
    return format;
}

} // namespace

MainWindow::MainWindow(FSBServer::InterfaceFactory links, QWidget *parent)
    : MainWindow(std::move(links), QSystemTrayIcon::isSystemTrayAvailable(), parent)
{
}

MainWindow::MainWindow(FSBServer::InterfaceFactory links, bool trayAvailable, QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::MainWindow>())
    , m_links(std::move(links))
{
    ui->setupUi(this);
    // Older lines go over a long flight; the log file keeps them.
    ui->textEdit_output->document()->setMaximumBlockCount(kLogViewLines);
    // At the first size the log shows a screenful worth reading, not the four lines a scroll
    // area's own least height gives; the window grows past its first height only that far.
    {
        QTextEdit *view = ui->textEdit_output;
        // Frame and document margin count at both top and bottom, hence twice; the margin is
        // rounded up so the last line is not cut.
        const int chrome = 2 * (view->frameWidth() + qCeil(view->document()->documentMargin()));
        // For example, 8 lines of 15 pixels, a frame of 1 and a margin of 4 give 8*15 + 2*(1+4) =
        // 130 pixels.
        view->setMinimumHeight(kLogLinesAtLeast * view->fontMetrics().lineSpacing() + chrome);
    }
    QFile styleSheet(QStringLiteral(":/style/mainwindow.qss"));
    // Without the resource the window keeps the default style.
    if (styleSheet.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
    m_settings = new Settings(this);

    connect(ui->toolButton_pathFS, &QToolButton::clicked, this, &MainWindow::OnToolButtonPathFsClicked);
    connect(ui->actionStart_Server, &QAction::triggered, this, &MainWindow::OnStartServer);
    connect(ui->actionExit, &QAction::triggered, this, &QMainWindow::close);

    // A placeholder until showStoredAddress picks the real address.
    ui->lineEdit_ip->setText(QHostAddress(QHostAddress::LocalHost).toString());
    fillAddresses();

    ui->comboBox_interface->addItems({QStringLiteral("Auto"), QStringLiteral("FSUIPC"), QStringLiteral("SimConnect"),
                                      QStringLiteral("FSUIPC & SimConnect"), QStringLiteral("FlightGear"),
                                      QStringLiteral("X-Plane")});

    ui->lineEdit_port->setText(QString::number(m_settings->port()));
    ui->lineEdit_udpport->setText(QString::number(m_settings->portUdp()));
    // Before the port fields take them as the tooltips of a valid port.
    setFieldToolTips();
    m_portField = new PortField(ui->lineEdit_port);
    m_udpPortField = new PortField(ui->lineEdit_udpport);
    connect(m_portField, &PortField::validityChanged, this, &MainWindow::updateStartAction);
    connect(m_udpPortField, &PortField::validityChanged, this, &MainWindow::updateStartAction);
    // Called once by hand, because the validity signals fire only on a change; a stored port out
    // of range leaves Start disabled.
    updateStartAction();
    ui->lineEdit_pathFS->setText(m_settings->pathFs());

    restoreState(m_settings->windowState());
    restoreGeometry(m_settings->windowGeometry());

    m_versionText = QStringLiteral("v") + programVersion().replace(QLatin1Char(','), QLatin1Char('.'));
    ui->statusBar->setVersionText(m_versionText);

    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::showAbout);
    connect(ui->actionSettings, &QAction::triggered, this, &MainWindow::showSettings);

    m_tray = new TrayIcon(windowIcon(), ui->actionStart_Server, trayAvailable, this);
    connect(m_tray, &TrayIcon::showRequested, this, &MainWindow::bringForward);
    connect(m_tray, &TrayIcon::quitRequested, this, &MainWindow::quitRequested);

    applyLogFileSetting();
    // Once the log file is open: both may say what they replaced.
    showStoredAddress();
    showStoredLinkKind();
    // Connected only now, so the address selected above is not written back.
    connect(ui->comboBox_net, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { OnComboBoxIpChanged(ui->comboBox_net->itemData(index).toString()); });
    // Deferred to the first turn of the event loop so the window is up first; the check skips the
    // start if a server already exists by then.
    if (m_settings->startServerOnLaunch())
        QTimer::singleShot(0, this, [this] {
            if (!m_server)
                OnStartServer();
        });
}

MainWindow::~MainWindow()
{
    // The choices last shown are stored even when no server was ever started.
    storeServerChoices();
    m_settings->setWindowState(saveState());
    m_settings->setWindowGeometry(saveGeometry());

    // The server's connection threads read the settings: they must end before the settings go.
    if (m_server) {
        // Disconnecting first keeps the stop's signals from calling back into a window that is
        // being destroyed.
        m_server->disconnect(this);
        // Also when a stop has begun: the threads must be joined before the settings go.
        m_server->stopServer();
        delete m_server;
    }
}

void MainWindow::fillAddresses()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &networkInterface : interfaces) {
        const auto flags = networkInterface.flags();
        // Interfaces that are invalid, down or point-to-point are skipped.
        if (!networkInterface.isValid() || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsPointToPoint))
            continue;
        const auto entries = networkInterface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            // Every address is logged, IPv6 ones too, though only IPv4 ones are listed.
            qCDebug(lcHalvane).noquote() << entry.ip().toString() + QLatin1Char('/') + entry.netmask().toString();
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                ui->comboBox_net->addItem(entry.ip().toString(), entry.ip().toString());
        }
    }
    // The any-address item always comes last, so the list is never empty and item 0 is a machine
    // address whenever one is up.
    const QString any = QHostAddress(QHostAddress::AnyIPv4).toString();
    ui->comboBox_net->addItem(QStringLiteral("All addresses (%1)").arg(any), any);
}

void MainWindow::setFieldToolTips()
{
    const QString portRange = QStringLiteral("%1 to %2").arg(PortField::kFirst).arg(PortField::kLast);
    ui->comboBox_net->setToolTip(
        QStringLiteral("The address the server listens on: one of this machine's, or all of them (0.0.0.0)"));
    ui->lineEdit_ip->setToolTip(QStringLiteral("The address the server listens on, as picked in the list"));
    ui->lineEdit_port->setToolTip(QStringLiteral("The TCP port weather clients connect to: %1 (default %2)")
                                      .arg(portRange)
                                      .arg(DefaultPort::Tcp));
    ui->lineEdit_udpport->setToolTip(
        QStringLiteral("The first UDP port of the aircraft feed, one port per client: %1 (default %2)")
            .arg(portRange)
            .arg(DefaultPort::FirstUdp));
    ui->comboBox_interface->setToolTip(
        QStringLiteral("How the bridge reaches the simulator (default %1); Auto takes FSUIPC, SimConnect, "
                       "FlightGear or X-Plane, the first that connects")
            .arg(ui->comboBox_interface->itemText(Settings::kDefaultLinkKind)));
    ui->lineEdit_pathFS->setToolTip(
        QStringLiteral("%1: where weather themes are written, under Weather/themes (default: the working folder)")
            .arg(DlgSettings::simFolderName()));
    ui->toolButton_pathFS->setToolTip(QStringLiteral("Choose the %1").arg(DlgSettings::simFolderName().toLower()));
}

void MainWindow::showStoredAddress()
{
    const QString stored = m_settings->ip();
    const QHostAddress storedAddress(stored);
    int index = -1;
    for (int i = 0; i < ui->comboBox_net->count() && index < 0; ++i) {
        // Compared as addresses, not as text; a stored text that does not parse is null and
        // matches nothing.
        if (!storedAddress.isNull() && QHostAddress(ui->comboBox_net->itemData(i).toString()) == storedAddress)
            index = i;
    }
    if (index < 0) {
        // Item 0 is the first running IPv4 address, or the all-addresses item when there is none;
        // nothing is stored here.
        index = 0;
        OnDebugString(QStringLiteral("(Window) - The stored address %1 is not one of this machine's: %2 is selected")
                          .arg(stored, ui->comboBox_net->itemData(index).toString()),
                      LogLevel::Warning);
    }
    ui->comboBox_net->setCurrentIndex(index);
    ui->lineEdit_ip->setText(ui->comboBox_net->itemData(index).toString());
}

void MainWindow::showStoredLinkKind()
{
    const int kind = m_settings->interfaceType();
    // A stored value that is not a number comes back as its text, so the warning quotes what is
    // really stored.
    const std::optional<QString> unread = m_settings->unreadNumber(QStringLiteral("interfacetype"));
    if (unread || !LinkKind::isKnown(kind)) {
        OnDebugString(QStringLiteral("(Window) - interfacetype=%1 in the settings is not a link kind: %2 is selected")
                          .arg(unread.value_or(QString::number(kind)),
                               ui->comboBox_interface->itemText(Settings::kDefaultLinkKind)),
                      LogLevel::Warning);
        ui->comboBox_interface->setCurrentIndex(Settings::kDefaultLinkKind);
        return;
    }
    // The combo's items are in link-kind order, so the kind serves as the index.
    ui->comboBox_interface->setCurrentIndex(kind);
}

void MainWindow::storeServerChoices()
{
    // A port that is none keeps the last one stored.
    if (m_portField->isValid())
        m_settings->setPort(m_portField->port());
    if (m_udpPortField->isValid())
        m_settings->setPortUdp(m_udpPortField->port());
    // The index is stored as the link kind, the reverse of showStoredLinkKind.
    m_settings->setInterfaceType(ui->comboBox_interface->currentIndex());

}

void MainWindow::OnComboBoxIpChanged(const QString &text)
{
    ui->lineEdit_ip->setText(text);
    // Each pick is stored at once, unlike the ports, which are stored on start and on close.
    m_settings->setIp(text);
}

void MainWindow::OnToolButtonPathFsClicked()
{
    const QString startFolder = ui->lineEdit_pathFS->text().isEmpty() ? m_settings->pathFs()
                                                                       : ui->lineEdit_pathFS->text();
    QFileDialog dialog(this, DlgSettings::simFolderName(), startFolder, QStringLiteral("FSX/P3D (*.exe)"));
    // A folder is picked here, not an executable, so the name filter has no effect; the choice is
    // stored at once.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;

    const QString folder = QDir(dialog.selectedFiles().constFirst()).absolutePath();
    qCDebug(lcHalvane).noquote() << folder;
    m_settings->setPathFs(folder);
    ui->lineEdit_pathFS->setText(folder);
}

void MainWindow::OnStartServer()
{
    if (!m_server) {
        // The action is disabled for an invalid port, but this public slot is also reached from
        // the launch timer.
        if (!m_portField->isValid() || !m_udpPortField->isValid())
            return;
        storeServerChoices();
        // What the server listens on is what is stored, a replaced address too.
        m_settings->setIp(ui->lineEdit_ip->text());
        // The server gets the settings pointer and reads the stored choices itself, which is why
        // they are stored just above.
        m_server = new FSBServer(m_settings, m_links, this);
        connect(m_server, &FSBServer::sigDebugString, this, &MainWindow::OnDebugString);
        connect(m_server, &FSBServer::sigConnectionCountChanged, this, &MainWindow::updateServerState);
        connect(m_server, &FSBServer::sigSimulatorStateChanged, this, &MainWindow::updateServerState);
        if (!m_server->startServer()) {
            // It has said why in red; the user corrects the choices and starts again.
            delete m_server;
            m_server = nullptr;
            updateServerState();
            return;
        }
        ui->actionStart_Server->setText(QStringLiteral("Stop Server"));
        // The address and link groups stay locked while a server runs with the values it started
        // with.
        ui->groupBox_net->setEnabled(false);
        ui->groupBox_interface->setEnabled(false);
    } else if (!m_server->isStopping()) {
        // The connections end on their own threads, a link may take a while to let go: the
        // window stays live meanwhile and offers a new start once the last one has ended.
        connect(m_server, &FSBServer::sigStopped, this, &MainWindow::serverStopped);
        // Once stopping, a further trigger does nothing; the action is also disabled until
        // serverStopped.
        m_server->beginStop();
        ui->actionStart_Server->setText(QStringLiteral("Stopping Server..."));
        ui->actionStart_Server->setEnabled(false);
    }
    updateServerState();
}

void MainWindow::serverStopped()
{
    // deleteLater, because this runs from the server's own sigStopped, and deleting the sender
    // during its signal's emission is unsafe in Qt.
    m_server->deleteLater();
    m_server = nullptr;
    ui->actionStart_Server->setText(QStringLiteral("Start Server"));
    ui->groupBox_net->setEnabled(true);
    ui->groupBox_interface->setEnabled(true);
    // Start becomes enabled again only if both port fields are still valid.
    updateStartAction();
    updateServerState();
}

void MainWindow::updateStartAction()
{
    // While a server exists, the action's text and state belong to the start and stop logic.
    if (!m_server)
        ui->actionStart_Server->setEnabled(m_portField->isValid() && m_udpPortField->isValid());
}

void MainWindow::updateServerState()
{
    // Three states: listening, with a client count and simulator state; a server that exists but
    // no longer listens, which is stopping; and no server.
    const bool running = m_server && m_server->isListening();
    const int clients = running ? m_server->connectionCount() : 0;
    m_tray->setServerState(running, clients);
    if (running)
        ui->statusBar->showListening(FSBServer::endpointText(m_server->serverAddress(), m_server->serverPort()),
                                     clients, m_server->simulatorState());
    else if (m_server)
        ui->statusBar->showStopping();
    else
        ui->statusBar->showStopped();
}

void MainWindow::bringForward()
{
    // Only requests from outside the tray are logged, such as a second launch; a tray click is the
    // user's own request.
    if (sender() != m_tray)
        OnDebugString(QStringLiteral("(Window) - Another launch in this folder: this window comes forward"),
                      LogLevel::Info);
    // Clearing only the minimized bit keeps a maximized window maximized; show brings back a
    // window hidden to the tray.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Only where a tray can bring it back: a hidden window without one would be lost.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_settings->minimizeToTray()
        && m_tray->isAvailable())
        QTimer::singleShot(0, this, &QWidget::hide);
}

void MainWindow::applyLogFileSetting()
{
    const bool wanted = m_settings->logFileEnabled();
    // Switching the file off closes it; switching it on while one is open keeps that file rather
    // than reopening it.
    if (!wanted)
        m_logFile.reset();
    else if (!m_logFile)
        m_logFile = std::make_unique<RotatingLogFile>(m_settings->logFilePath());
}

void MainWindow::OnDebugString(const QString &text, int level)
{
    // Lines below the configured level are dropped before the file, the view and the debug output
    // see them.
    if (level < m_settings->logLevel())
        return;

    const QString stamp = LogTimestamp::now();
    if (m_logFile && !m_logFile->write(LogTimestamp::levelLine(stamp, level, text))) {
        const QString failure = QStringLiteral("(Window) - Log file %1 not written: %2")
                                    .arg(m_logFile->path(), m_logFile->errorString());
        // Dropped before the warning is logged, so the recursive call does not try the failing
        // file again and the warning still reaches the view.
        m_logFile.reset();
        OnDebugString(failure, LogLevel::Warning);
    }
    // A burst of lines (a client looping on errors) reaches the view as one edit per turn of
    // the event loop rather than one edit, layout and scroll per line.
    m_pendingLines.append(LogLine{stamp + QLatin1Char(' ') + text, level});
    if (!m_showPosted) {
        m_showPosted = true;
        // Posted once per burst: m_showPosted stays true until showPendingLines runs, so later
        // lines only join the queue.
        QMetaObject::invokeMethod(this, &MainWindow::showPendingLines, Qt::QueuedConnection);
    }
    qCDebug(lcHalvane).noquote() << text;
}

void MainWindow::showPendingLines()
{
    // Cleared first, so a line logged while this runs posts a new call.
    m_showPosted = false;
    QTextEdit *view = ui->textEdit_output;
    QTextDocument *document = view->document();
    // Lines a bounded view would drop at once are never laid out.
    int first = 0;
    if (document->maximumBlockCount() > 0)
        first = std::max(0, m_pendingLines.size() - document->maximumBlockCount());

    QScrollBar *scrollBar = view->verticalScrollBar();
    // Taken before inserting: only a view already at its end follows the new lines, so a user who
    // has scrolled up keeps the place.
    const bool atBottom = scrollBar->value() >= scrollBar->maximum();
    // Text, never markup: a line from a client can neither add formatting nor hide other lines,
    // and nothing has to be escaped.
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (int i = first; i < m_pendingLines.size(); ++i) {
        const LogLine &line = m_pendingLines.at(i);
        const QTextCharFormat format = formatOfLevel(line.level);
        // The first line goes into the empty block the document starts with and each later one
        // opens a new block, so no blank line leads the view.
        if (document->isEmpty())
            cursor.setCharFormat(format);
        else
            cursor.insertBlock(QTextBlockFormat(), format);
        cursor.insertText(line.text, format);
    }
    cursor.endEditBlock();
    m_pendingLines.clear();
    if (atBottom)
        scrollBar->setValue(scrollBar->maximum());
}

void MainWindow::showAbout()
{
    // A modal dialog on the stack, given the version text computed once in the constructor.
    DlgAboutMe about(this);
    about.setVersionText(m_versionText);
    about.addServerApiVersion(QString::fromLatin1(FSBServer::kServerApiVersion));
    about.exec();
}

void MainWindow::showSettings()
{
    // The dialog writes folders and switches straight into the shared settings; after Ok the
    // window shows the folder again and opens or closes the log file.
    DlgSettings dialog(m_settings, m_tray->isAvailable(), this);
    if (dialog.exec() == QDialog::Accepted) {
        qCDebug(lcHalvane) << "Ok";
        ui->lineEdit_pathFS->setText(m_settings->pathFs());
        applyLogFileSetting();
    }
}
