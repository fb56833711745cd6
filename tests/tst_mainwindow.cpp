#include "mainwindow.h"

#include "dlgaboutme.h"
#include "dlgsettings.h"
#include "fileversioninfo.h"
#include "formrows.h"
#include "fsbserver.h"
#include "modaldialogs.h"
#include "pefixture.h"
#include "settings.h"
#include "statusbar.h"
#include "versionblock.h"
#include "widgettestmain.h"
#include "workfolder.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace {

void writeIni(const QString &text)
{
    QFile file(QString::fromLatin1(Settings::kFileName));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// Everything written to Qt's debug output while it lives.
class MessageCapture
{
public:
    MessageCapture() { s_lines.clear(); m_previous = qInstallMessageHandler(&MessageCapture::handle); }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &text) { s_lines << text; }
    static QStringList s_lines;
    QtMessageHandler m_previous;
};
QStringList MessageCapture::s_lines;

// The formats of the log block that holds text; an empty list when no block does.
QList<QTextCharFormat> formatsOfLine(QTextEdit *view, const QString &text)
{
    QList<QTextCharFormat> formats;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        if (!block.text().contains(text))
            continue;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().isValid())
                formats << it.fragment().charFormat();
        }
    }
    return formats;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

int countOfColour(const QImage &image, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour)
                ++count;
        }
    }
    return count;
}

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formTexts_data();
    void formTexts();
    void formLimitsAndLinkKinds();
    void startAndStopToggleActionAndGroups();
    void serverListensOnThePortTheWindowShows();
    void logLines_data();
    void logLines();
    void choosingAnAddressStoresItAtOnce();
    void storedAddressThatIsNotListed();
    void destructionWritesTheIni();
    void pathFolderChooser_data();
    void pathFolderChooser();
    void settingsDialogRefreshesThePath();
    void versionFromTheClientExecutable_data();
    void versionFromTheClientExecutable();
    void aboutBoxShowsVersions();
    void screenshotOfARunningServer();

private:
    std::unique_ptr<WorkFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;

    template <typename T>
    T *child(const char *name) const
    {
        return m_window->findChild<T *>(QString::fromLatin1(name));
    }
    QTextEdit *log() const { return child<QTextEdit>("textEdit_output"); }
    void trigger(const char *actionName) { child<QAction>(actionName)->trigger(); }
};

void tst_MainWindow::init()
{
    m_folder = std::make_unique<WorkFolder>();
}

void tst_MainWindow::cleanup()
{
    m_window.reset();
    m_folder.reset();
}

void tst_MainWindow::formTexts_data()
{
    formrows::addColumns();
    formrows::add("actionSettings", "QAction", "text", "Settings");
    formrows::add("actionExit", "QAction", "text", "Exit");
    formrows::add("actionStart_Server", "QAction", "text", "Start Server");
    formrows::add("actionAbout", "QAction", "text", "About");
    formrows::add("centralWidget", "QWidget", "objectName", "centralWidget");
    formrows::add("gridLayout", "QGridLayout", "objectName", "gridLayout");
    formrows::add("groupBox_net", "QGroupBox", "title", "Server");
    formrows::add("gridLayout_3", "QGridLayout", "objectName", "gridLayout_3");
    formrows::add("lineEdit_port", "QLineEdit", "placeholderText", "12345");
    formrows::add("label", "QLabel", "text", "IP:");
    formrows::add("label_2", "QLabel", "text", "Port:");
    formrows::add("lineEdit_ip", "QLineEdit", "placeholderText", "127.0.0.1");
    formrows::add("label_4", "QLabel", "text", "UDP-Port");
    formrows::add("lineEdit_udpport", "QLineEdit", "placeholderText", "7744");
    formrows::add("comboBox_net", "QComboBox", "objectName", "comboBox_net");
    formrows::add("groupBox_2", "QGroupBox", "title", "Output");
    formrows::add("gridLayout_2", "QGridLayout", "objectName", "gridLayout_2");
    formrows::add("textEdit_output", "QTextEdit", "readOnly", "true");
    formrows::add("groupBox_interface", "QGroupBox", "title", "FS Interface");
    formrows::add("gridLayout_4", "QGridLayout", "objectName", "gridLayout_4");
    formrows::add("lineEdit_pathFS", "QLineEdit", "placeholderText", "Path FSX/P3D");
    formrows::add("label_3", "QLabel", "text", "Path FS");
    formrows::add("toolButton_pathFS", "QToolButton", "text", "...");
    formrows::add("comboBox_interface", "QComboBox", "objectName", "comboBox_interface");
    formrows::add("menuBar", "QMenuBar", "objectName", "menuBar");
    formrows::add("menuHalvane_Bridge", "QMenu", "title", "Halvane Bridge");
    formrows::add("menuInfo", "QMenu", "title", "Info");
    formrows::add("mainToolBar", "QToolBar", "objectName", "mainToolBar");
    formrows::add("statusBar", "StatusBar", "objectName", "statusBar");
}

void tst_MainWindow::formTexts()
{
    m_window = std::make_unique<MainWindow>();
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Halvane-Bridge v3"));
    formrows::verify(m_window.get());
}

void tst_MainWindow::formLimitsAndLinkKinds()
{
    m_window = std::make_unique<MainWindow>();
    QCOMPARE(child<QLineEdit>("lineEdit_port")->maxLength(), 5);
    QCOMPARE(child<QLineEdit>("lineEdit_udpport")->maxLength(), 5);
    QCOMPARE(child<QLineEdit>("lineEdit_ip")->maxLength(), 50);
    QVERIFY(child<QLineEdit>("lineEdit_ip")->isReadOnly());
    QVERIFY(!m_window->windowIcon().isNull());

    auto *kinds = child<QComboBox>("comboBox_interface");
    QStringList texts;
    for (int i = 0; i < kinds->count(); ++i)
        texts << kinds->itemText(i);
    QCOMPARE(texts, (QStringList{"Auto", "FSUIPC", "SimConnect", "FSUIPC & SimConnect", "FlightGear"}));
    QCOMPARE(kinds->currentIndex(), 1);

    const auto menuTexts = [](QMenu *menu) {
        QStringList result;
        for (QAction *action : menu->actions())
            result << (action->isSeparator() ? QStringLiteral("|") : action->text());
        return result;
    };
    QCOMPARE(menuTexts(child<QMenu>("menuHalvane_Bridge")), (QStringList{"Settings", "|", "Exit"}));
    QCOMPARE(menuTexts(child<QMenu>("menuInfo")), QStringList{"About"});
    QStringList tools;
    for (QAction *action : child<QToolBar>("mainToolBar")->actions())
        tools << (action->isSeparator() ? QStringLiteral("|") : action->text());
    QCOMPARE(tools, (QStringList{"|", "Start Server", "|"}));
}

void tst_MainWindow::startAndStopToggleActionAndGroups()
{
    writeIni("[interface]\nip=127.0.0.1\nport=0\n");
    m_window = std::make_unique<MainWindow>();
    auto *action = child<QAction>("actionStart_Server");
    auto *net = child<QGroupBox>("groupBox_net");
    auto *link = child<QGroupBox>("groupBox_interface");

    for (int round = 0; round < 2; ++round) {
        trigger("actionStart_Server");
        QVERIFY(m_window->server());
        QCOMPARE(action->text(), QStringLiteral("Stop Server"));
        QVERIFY(!net->isEnabled());
        QVERIFY(!link->isEnabled());

        QPointer<FSBServer> server = m_window->server();
        trigger("actionStart_Server");
        QVERIFY(!m_window->server());
        QCOMPARE(action->text(), QStringLiteral("Start Server"));
        QVERIFY(net->isEnabled());
        QVERIFY(link->isEnabled());
        QTRY_VERIFY(server.isNull());
    }
    QVERIFY(log()->toPlainText().contains(QStringLiteral("(Server) - Server stopped")));
}

void tst_MainWindow::serverListensOnThePortTheWindowShows()
{
    writeIni("[interface]\nip=127.0.0.1\nport=1\ninterfacetype=1\n");
    m_window = std::make_unique<MainWindow>();
    const quint16 port = freePort();
    child<QLineEdit>("lineEdit_port")->setText(QString::number(port));
    child<QComboBox>("comboBox_interface")->setCurrentIndex(0);

    trigger("actionStart_Server");
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY2(socket.waitForConnected(5000), qPrintable(socket.errorString()));
    QVERIFY(log()->toPlainText().contains(QStringLiteral("(Server) - Listening to port %1").arg(port)));

    Settings stored;
    QCOMPARE(stored.port(), int(port));
    QCOMPARE(stored.interfaceType(), 0);
}

void tst_MainWindow::logLines_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QColor>("colour");

    const QColor plain; // the view's default: no colour of its own
    QTest::newRow("trace") << 0 << "(ServerThread) - trace line" << false << plain;
    QTest::newRow("information") << 1 << "(Server) - Listening to port 23500" << true << plain;
    QTest::newRow("warning") << 2 << "(Interface FSUIPC) - slow answer" << true << QColor("orange");
    QTest::newRow("error") << 3 << "(Server) - Could not start server" << true << QColor("red");
    QTest::newRow("markup plain") << 1 << "client <b>v1</b> & <i>x</i>" << true << plain;
    QTest::newRow("markup in an error") << 3 << "file '<img src=x>' & \"y\"" << true << QColor("red");
    QTest::newRow("comment hides nothing") << 1 << "version <!-- " << true << plain;
    QTest::newRow("unclosed bold") << 2 << "<b style='color:green'>open" << true << QColor("orange");
}

void tst_MainWindow::logLines()
{
    QFETCH(int, level);
    QFETCH(QString, text);
    QFETCH(bool, shown);
    QFETCH(QColor, colour);

    m_window = std::make_unique<MainWindow>();
    MessageCapture messages;
    m_window->OnDebugString(text, level);
    m_window->OnDebugString(QStringLiteral("(Server) - next line"), 1);

    const QString view = log()->toPlainText();
    QCOMPARE(view.contains(text), shown);
    QCOMPARE(messages.lines().contains(text), shown);
    QVERIFY(view.endsWith(QStringLiteral("(Server) - next line")));
    if (!shown)
        return;

    const QList<QTextCharFormat> formats = formatsOfLine(log(), text);
    QVERIFY(!formats.isEmpty());
    for (const QTextCharFormat &format : formats) {
        if (colour.isValid()) {
            QCOMPARE(format.foreground().color(), colour);
            QCOMPARE(format.fontWeight(), int(QFont::Bold));
        } else {
            QVERIFY(!format.hasProperty(QTextFormat::ForegroundBrush));
            QVERIFY(format.fontWeight() != int(QFont::Bold));
        }
    }
    // The line after is plain whatever came before it.
    for (const QTextCharFormat &format : formatsOfLine(log(), QStringLiteral("next line"))) {
        QVERIFY(!format.hasProperty(QTextFormat::ForegroundBrush));
        QVERIFY(format.fontWeight() != int(QFont::Bold));
    }
}

void tst_MainWindow::choosingAnAddressStoresItAtOnce()
{
    writeIni("[interface]\nip=127.0.0.1\n");
    m_window = std::make_unique<MainWindow>();
    auto *addresses = child<QComboBox>("comboBox_net");
    // Loopback is running and not point-to-point, so every machine lists it.
    QVERIFY(addresses->findText(QStringLiteral("127.0.0.1")) >= 0);
    QCOMPARE(addresses->currentText(), QStringLiteral("127.0.0.1"));
    {
        Settings untouched;
        QCOMPARE(untouched.ip(), QStringLiteral("127.0.0.1"));
    }

    addresses->addItem(QStringLiteral("10.20.30.40"));
    addresses->setCurrentIndex(addresses->count() - 1);
    QCOMPARE(child<QLineEdit>("lineEdit_ip")->text(), QStringLiteral("10.20.30.40"));
    m_window->findChild<Settings *>()->sync();
    Settings stored;
    QCOMPARE(stored.ip(), QStringLiteral("10.20.30.40"));
}

void tst_MainWindow::storedAddressThatIsNotListed()
{
    writeIni("[interface]\nip=192.0.2.77\nport=0\n");
    m_window = std::make_unique<MainWindow>();
    auto *addresses = child<QComboBox>("comboBox_net");
    QCOMPARE(addresses->currentIndex(), 0);
    QCOMPARE(child<QLineEdit>("lineEdit_ip")->text(), QStringLiteral("192.0.2.77"));

    // The server takes the stored address, which this machine cannot listen on.
    trigger("actionStart_Server");
    QVERIFY(log()->toPlainText().contains(QStringLiteral("(Server) - Could not start server")));

    const QString first = addresses->itemText(0);
    m_window.reset();
    Settings stored;
    QCOMPARE(stored.ip(), first);
}

void tst_MainWindow::destructionWritesTheIni()
{
    m_window = std::make_unique<MainWindow>();
    child<QLineEdit>("lineEdit_port")->setText(QStringLiteral("23555"));
    child<QLineEdit>("lineEdit_udpport")->setText(QStringLiteral("77x"));
    child<QComboBox>("comboBox_interface")->setCurrentIndex(4);
    const QSize size = m_window->minimumSizeHint().expandedTo(QSize(569, 324)) + QSize(71, 86);
    m_window->resize(size);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QString address = child<QComboBox>("comboBox_net")->currentText();
    m_window.reset();

    {
        Settings stored;
        QCOMPARE(stored.port(), 23555);
        QCOMPARE(stored.portUdp(), 0);
        QCOMPARE(stored.interfaceType(), 4);
        QCOMPARE(stored.ip(), address);
        QVERIFY(!stored.windowGeometry().isEmpty());
        QVERIFY(!stored.windowState().isEmpty());
    }

    m_window = std::make_unique<MainWindow>();
    QCOMPARE(m_window->size(), size);
    QCOMPARE(child<QLineEdit>("lineEdit_port")->text(), QStringLiteral("23555"));
    QCOMPARE(child<QLineEdit>("lineEdit_udpport")->text(), QStringLiteral("0"));
    QCOMPARE(child<QComboBox>("comboBox_interface")->currentIndex(), 4);
}

void tst_MainWindow::pathFolderChooser_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("fieldEmpty");
    QTest::newRow("accepted") << true << false;
    QTest::newRow("accepted, empty field") << true << true;
    QTest::newRow("cancelled") << false << false;
}

void tst_MainWindow::pathFolderChooser()
{
    QFETCH(bool, accept);
    QFETCH(bool, fieldEmpty);

    QDir(m_folder->path()).mkpath(QStringLiteral("sim/P3D"));
    QDir(m_folder->path()).mkpath(QStringLiteral("stored"));
    const QString stored = m_folder->filePath(QStringLiteral("stored"));
    writeIni(QStringLiteral("[interface]\npathfs=%1\n").arg(stored));
    m_window = std::make_unique<MainWindow>();
    auto *field = child<QLineEdit>("lineEdit_pathFS");
    if (fieldEmpty)
        field->clear();
    const QString before = field->text();

    const QString chosen = QDir(m_folder->filePath(QStringLiteral("sim/P3D"))).absolutePath();
    QString startFolder;
    onNextModal<QFileDialog>([&](QFileDialog *dialog) {
        startFolder = dialog->directory().absolutePath();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Path to FSX/P3D"));
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        if (accept) {
            pickInFileDialog(dialog, chosen);
        } else {
            dialog->reject();
        }
    });
    QTest::mouseClick(child<QToolButton>("toolButton_pathFS"), Qt::LeftButton);

    QCOMPARE(startFolder, QDir(stored).absolutePath());
    auto *settings = m_window->findChild<Settings *>();
    QCOMPARE(field->text(), accept ? chosen : before);
    QCOMPARE(settings->pathFs(), accept ? chosen : stored);
}

void tst_MainWindow::settingsDialogRefreshesThePath()
{
    QDir(m_folder->path()).mkpath(QStringLiteral("P3D"));
    QFile exe(m_folder->filePath(QStringLiteral("P3D/Prepar3D.exe")));
    QVERIFY(exe.open(QIODevice::WriteOnly));
    exe.close();
    m_window = std::make_unique<MainWindow>();

    onNextModal<DlgSettings>([&](DlgSettings *dialog) {
        answerNextFileDialog(exe.fileName());
        QTest::mouseClick(dialog->findChild<QToolButton *>(QStringLiteral("toolButton_openFolderToSim")),
                          Qt::LeftButton);
        dialog->accept();
    });
    trigger("actionSettings");

    const QString folder = QFileInfo(exe.fileName()).absolutePath();
    QCOMPARE(child<QLineEdit>("lineEdit_pathFS")->text(), folder);
    QCOMPARE(m_window->findChild<Settings *>()->pathFs(), folder);
}

void tst_MainWindow::versionFromTheClientExecutable_data()
{
    QTest::addColumn<QByteArray>("clientFile");
    QTest::addColumn<QString>("expected");

    QTest::newRow("client executable") << pefixture::make(platform::makeVersionBlock(3, 1, 2, 4)).bytes
                                       << "v3.1.2.4";
    QTest::newRow("no client executable") << QByteArray() << QString();
    QTest::newRow("client file without a version")
        << pefixture::make(platform::makeVersionBlock(3, 1, 2, 4), pefixture::Resources::None).bytes << QString();
}

void tst_MainWindow::versionFromTheClientExecutable()
{
    QFETCH(QByteArray, clientFile);
    QFETCH(QString, expected);

    if (!clientFile.isEmpty()) {
        QFile file(QStringLiteral("Halvane_DaviroZ3.exe"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(clientFile);
    }
    if (expected.isEmpty()) {
        FileVersionInfo own;
        QVERIFY(own.load(QString()));
        expected = QStringLiteral("v") + own.fileVersion(false).replace(QLatin1Char(','), QLatin1Char('.'));
        QVERIFY(expected.size() > 1);
    }

    m_window = std::make_unique<MainWindow>();
    QCOMPARE(m_window->versionText(), expected);
    QCOMPARE(child<StatusBar>("statusBar")->versionText(), expected);
}

void tst_MainWindow::aboutBoxShowsVersions()
{
    m_window = std::make_unique<MainWindow>();
    QString version;
    QStringList infos;
    onNextModal<DlgAboutMe>([&](DlgAboutMe *about) {
        version = about->findChild<QLabel *>(QStringLiteral("label_version"))->text();
        infos = about->findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit_infos"))->toPlainText().split('\n');
        about->accept();
    });
    trigger("actionAbout");

    QCOMPARE(version, m_window->versionText());
    QVERIFY(!infos.isEmpty());
    QCOMPARE(infos.last(), QStringLiteral("Server API: v3.3"));
}

void tst_MainWindow::screenshotOfARunningServer()
{
    writeIni("[interface]\nip=127.0.0.1\nport=0\n");
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    trigger("actionStart_Server");
    m_window->OnDebugString(QStringLiteral("(ServerThread) - a trace nobody sees"), 0);
    m_window->OnDebugString(QStringLiteral("(ServerThread) - HELO from 127.0.0.1, client <Halvane v3>"), 1);
    m_window->OnDebugString(QStringLiteral("(Interface FSUIPC) - FSUIPC answered late"), 2);
    m_window->OnDebugString(QStringLiteral("(Interface SimConnect) - Could not open SimConnect"), 3);
    m_window->OnDebugString(QStringLiteral("(ServerThread) - ANSW 2 sent"), 1);

    const QImage shot = m_window->grab().toImage();
    QVERIFY(!shot.isNull());
    // The coloured lines are really painted, not only stored.
    QVERIFY(countOfColour(shot, QColor("red")) > 20);
    QVERIFY(countOfColour(shot, QColor("orange")) > 20);
    QDir().mkpath(QStringLiteral(HALVANE_ARTIFACT_DIR));
    QVERIFY(shot.save(QStringLiteral(HALVANE_ARTIFACT_DIR "/mainwindow.png")));
}

HALVANE_WIDGET_TEST_MAIN(tst_MainWindow)

#include "tst_mainwindow.moc"
