#include "mainwindow.h"

#include "dlgaboutme.h"
#include "dlgsettings.h"
#include "fileversioninfo.h"
#include "formrows.h"
#include "linkfactory.h"
#include "fsbmessage.h"
#include "fsbserver.h"
#include "linkkind.h"
#include "modaldialogs.h"
#include "pefixture.h"
#include "programlinks.h"
#include "scriptedinterface.h"
#include "settings.h"
#include "statusbar.h"
#include "trayicon.h"
#include "versionblock.h"
#include "waitforrelease.h"
#include "widgettestmain.h"
#include "workfolder.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

#include <atomic>
#include <memory>
#include <thread>

namespace {

void writeIni(const QString &text)
{
    QFile file(QString::fromLatin1(Settings::kFileName));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// Everything written to Qt's debug output while it lives, the program's own category switched on.
class MessageCapture
{
public:
    MessageCapture()
    {
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("halvane.debug=true"));
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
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
    void stopLeavesTheWindowLiveUntilConnectionsEnd();
    void serverListensOnThePortTheWindowShows();
    void logLines_data();
    void logLines();
    void burstOfLinesArrivesWholeAndInOrder();
    void choosingAnAddressStoresItAtOnce();
    void storedAddress_data();
    void storedAddress();
    void storedLinkKind_data();
    void storedLinkKind();
    void destructionWritesTheIni();
    void pathFolderChooser_data();
    void pathFolderChooser();
    void settingsDialogRefreshesThePath();
    void versionFromTheClientExecutable_data();
    void versionFromTheClientExecutable();
    void aboutBoxShowsVersions();
    void screenshotOfARunningServer();
    void logLinesStartWithTheTimeAndGoToTheFile();
    void logFileTurnedOff();
    void logViewKeepsTheLastLines();
    void failedListenGivesTheWindowBack();
    void portFields_data();
    void portFields();
    void statusLineFollowsServerClientsAndSimulator_data();
    void statusLineFollowsServerClientsAndSimulator();
    void logTakesTheHeight_data();
    void logTakesTheHeight();
    void fieldToolTips_data();
    void fieldToolTips();
    void trayStatusText_data();
    void trayStatusText();
    void trayMenu();
    void minimizeToTray_data();
    void minimizeToTray();
    void startsTheServerOnLaunch_data();
    void startsTheServerOnLaunch();
    void programLinksReadFlightGearFromTheSettings();

private:
    // The window's links: the program's own unless a test puts others in.
    FSBServer::InterfaceFactory links()
    {
        return [this](int kind, QObject *parent) { return m_links(kind, parent); };
    }

    std::unique_ptr<WorkFolder> m_folder;
    FSBServer::InterfaceFactory m_links;
    std::unique_ptr<MainWindow> m_window;

    template <typename T>
    T *child(const char *name) const
    {
        return m_window->findChild<T *>(QString::fromLatin1(name));
    }
    QTextEdit *log() const { return child<QTextEdit>("textEdit_output"); }
    QString statusLine() const { return child<QLabel>("label_serverState")->text(); }
    void trigger(const char *actionName) { child<QAction>(actionName)->trigger(); }
};

void tst_MainWindow::init()
{
    m_folder = std::make_unique<WorkFolder>();
    m_links = [](int kind, QObject *parent) { return links::createInterface(kind, parent, {}); };
}

void tst_MainWindow::cleanup()
{
    m_window.reset();
    m_links = nullptr;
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
    formrows::add("lineEdit_pathFS", "QLineEdit", "placeholderText", "Simulator folder");
    formrows::add("label_3", "QLabel", "text", "Simulator folder");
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
    m_window = std::make_unique<MainWindow>(links());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Halvane-Bridge v3"));
    formrows::verify(m_window.get());
}

void tst_MainWindow::formLimitsAndLinkKinds()
{
    m_window = std::make_unique<MainWindow>(links());
    QCOMPARE(child<QLineEdit>("lineEdit_port")->maxLength(), 5);
    QCOMPARE(child<QLineEdit>("lineEdit_udpport")->maxLength(), 5);
    QCOMPARE(child<QLineEdit>("lineEdit_ip")->maxLength(), 50);
    QVERIFY(child<QLineEdit>("lineEdit_ip")->isReadOnly());
    QVERIFY(!m_window->windowIcon().isNull());

    auto *kinds = child<QComboBox>("comboBox_interface");
    QStringList texts;
    for (int i = 0; i < kinds->count(); ++i)
        texts << kinds->itemText(i);
    QCOMPARE(texts, (QStringList{"Auto", "FSUIPC", "SimConnect", "FSUIPC & SimConnect", "FlightGear", "X-Plane"}));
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
    writeIni(QStringLiteral("[interface]\nip=127.0.0.1\nport=%1\n").arg(freePort()));
    m_window = std::make_unique<MainWindow>(links());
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
        QTRY_VERIFY(!m_window->server());
        QCOMPARE(action->text(), QStringLiteral("Start Server"));
        QVERIFY(action->isEnabled());
        QVERIFY(net->isEnabled());
        QVERIFY(link->isEnabled());
        QTRY_VERIFY(server.isNull());
    }
    QTRY_VERIFY(log()->toPlainText().contains(QStringLiteral("(Server) - Server stopped")));
}

// A connection whose link is still busy when the server is stopped: the window neither waits
// for it nor offers a new start before it has ended.
void tst_MainWindow::stopLeavesTheWindowLiveUntilConnectionsEnd()
{
    writeIni(QStringLiteral("[interface]\nip=127.0.0.1\nport=%1\n").arg(freePort()));
    m_window = std::make_unique<MainWindow>(links());
    auto *action = child<QAction>("actionStart_Server");
    trigger("actionStart_Server");
    FSBServer *server = m_window->server();
    QVERIFY(server && server->isListening());

    std::atomic<bool> busy{false};
    std::atomic<bool> release{false};
    std::atomic<bool> waitedOut{false};
    m_links = [&](int, QObject *parent) -> FsInterfaceBase * {
        auto *link = new ScriptedInterface(parent);
        link->onSetWeatherTheme = [&](const std::string &) {
            busy = true;
            // Long enough that a stop which waits for this thread shows; released sooner below.
            if (!waitForRelease(release))
                waitedOut = true;
        };
        return link;
    };
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server->serverPort());
    QVERIFY(client.waitForConnected(5000));
    client.write(FsbMessage(FsbMessage::WRIT, 10, "Stormy").toWire());
    QTRY_VERIFY(busy.load());

    trigger("actionStart_Server");
    QVERIFY(!waitedOut.load());
    QCOMPARE(action->text(), QStringLiteral("Stopping Server..."));
    QVERIFY(!action->isEnabled());
    QVERIFY(!child<QGroupBox>("groupBox_net")->isEnabled());
    QVERIFY(!child<QGroupBox>("groupBox_interface")->isEnabled());

    release = true;
    QTRY_COMPARE(action->text(), QStringLiteral("Start Server"));
    QVERIFY(action->isEnabled());
    QVERIFY(!m_window->server());
    QVERIFY(child<QGroupBox>("groupBox_net")->isEnabled());
    QVERIFY(child<QGroupBox>("groupBox_interface")->isEnabled());
    // What the connection logged while it ended reached the log.
    QTRY_VERIFY(log()->toPlainText().contains(QStringLiteral("Set weather theme Stormy")));
    QTRY_VERIFY(log()->toPlainText().contains(QStringLiteral("(Server) - Server stopped")));
    QVERIFY(!waitedOut.load());
}

void tst_MainWindow::serverListensOnThePortTheWindowShows()
{
    writeIni("[interface]\nip=127.0.0.1\nport=1\ninterfacetype=1\n");
    m_window = std::make_unique<MainWindow>(links());
    const quint16 port = freePort();
    child<QLineEdit>("lineEdit_port")->setText(QString::number(port));
    child<QComboBox>("comboBox_interface")->setCurrentIndex(0);

    trigger("actionStart_Server");
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY2(socket.waitForConnected(5000), qPrintable(socket.errorString()));
    QTRY_VERIFY(log()->toPlainText().contains(QStringLiteral("(Server) - Listening on 127.0.0.1:%1; UDP feed from port 7744").arg(port)));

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
    QTest::newRow("trace") << LogLevel::Trace << "(ServerThread) - trace line" << false << plain;
    QTest::newRow("information") << LogLevel::Info << "(Server) - Listening on 127.0.0.1:23500; UDP feed from port 7744" << true << plain;
    QTest::newRow("warning") << LogLevel::Warning << "(Interface FSUIPC) - slow answer" << true << QColor("orange");
    QTest::newRow("error") << LogLevel::Error << "(Server) - Could not start server" << true << QColor("red");
    QTest::newRow("markup plain") << LogLevel::Info << "client <b>v1</b> & <i>x</i>" << true << plain;
    QTest::newRow("markup in an error") << LogLevel::Error << "file '<img src=x>' & \"y\"" << true << QColor("red");
    QTest::newRow("comment hides nothing") << LogLevel::Info << "version <!-- " << true << plain;
    QTest::newRow("unclosed bold") << LogLevel::Warning << "<b style='color:green'>open" << true << QColor("orange");
}

void tst_MainWindow::logLines()
{
    QFETCH(int, level);
    QFETCH(QString, text);
    QFETCH(bool, shown);
    QFETCH(QColor, colour);

    m_window = std::make_unique<MainWindow>(links());
    MessageCapture messages;
    m_window->OnDebugString(text, level);
    m_window->OnDebugString(QStringLiteral("(Server) - next line"), LogLevel::Info);
    // Lines reach the view on the next turn of the event loop.
    QCOMPARE(log()->toPlainText(), QString());
    QCoreApplication::processEvents();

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

// A burst of lines from a connection thread reaches the view whole, in order, each line in the
// colour of its level; a bounded view keeps the newest.
void tst_MainWindow::burstOfLinesArrivesWholeAndInOrder()
{
    // An address this machine has, so the window opens with an empty log.
    writeIni("[interface]\nip=127.0.0.1\n");
    m_window = std::make_unique<MainWindow>(links());
    MessageCapture messages;
    constexpr int kLines = 3000;
    std::thread sender([this] {
        for (int i = 0; i < kLines; ++i) {
            QMetaObject::invokeMethod(m_window.get(), "OnDebugString", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("line %1 <b>").arg(i)), Q_ARG(int, 1 + i % 3));
        }
    });
    sender.join();
    QTRY_COMPARE(log()->document()->blockCount(), kLines);
    const QStringList lines = log()->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), kLines);
    for (int i = 0; i < kLines; i += 499) {
        // After the time stamp ("yyyy-MM-ddTHH:mm:ss.zzz ").
        QCOMPARE(lines.at(i).mid(24), QStringLiteral("line %1 <b>").arg(i));
        const QList<QTextCharFormat> formats = formatsOfLine(log(), lines.at(i));
        QVERIFY(!formats.isEmpty());
        QCOMPARE(formats.first().fontWeight() == int(QFont::Bold), i % 3 != 0);
    }

    log()->document()->setMaximumBlockCount(100);
    for (int i = 0; i < kLines; ++i)
        m_window->OnDebugString(QStringLiteral("bounded %1").arg(i), LogLevel::Info);
    QCoreApplication::processEvents();
    const QStringList bounded = log()->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(bounded.size(), 100);
    QCOMPARE(bounded.first().mid(24), QStringLiteral("bounded %1").arg(kLines - 100));
    QCOMPARE(bounded.last().mid(24), QStringLiteral("bounded %1").arg(kLines - 1));
}

void tst_MainWindow::choosingAnAddressStoresItAtOnce()
{
    writeIni("[interface]\nip=127.0.0.1\n");
    m_window = std::make_unique<MainWindow>(links());
    auto *addresses = child<QComboBox>("comboBox_net");
    // Loopback is running and not point-to-point, so every machine lists it.
    QVERIFY(addresses->findText(QStringLiteral("127.0.0.1")) >= 0);
    QCOMPARE(addresses->currentText(), QStringLiteral("127.0.0.1"));
    {
        Settings untouched;
        QCOMPARE(untouched.ip(), QStringLiteral("127.0.0.1"));
    }

    const int everyAddress = addresses->findText(QStringLiteral("All addresses (0.0.0.0)"));
    QCOMPARE(everyAddress, addresses->count() - 1);
    addresses->setCurrentIndex(everyAddress);
    QCOMPARE(child<QLineEdit>("lineEdit_ip")->text(), QStringLiteral("0.0.0.0"));
    m_window->findChild<Settings *>()->sync();
    Settings stored;
    QCOMPARE(stored.ip(), QStringLiteral("0.0.0.0"));
}

void tst_MainWindow::storedAddress_data()
{
    QTest::addColumn<QString>("stored"); // [interface] ip; empty: no ini at all
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<QString>("listed"); // the list's text, where it is not the address
    QTest::newRow("no ini (192.168.2.40)") << QString() << true << QString();
    QTest::newRow("192.168.2.40") << "192.168.2.40" << true << QString();
    QTest::newRow("documentation address") << "192.0.2.77" << true << QString();
    QTest::newRow("not an address") << "bridge.invalid" << true << QString();
    QTest::newRow("loopback") << "127.0.0.1" << false << QString();
    QTest::newRow("every address") << "0.0.0.0" << false << "All addresses (0.0.0.0)";
}

// The box shows what the server will listen on and the list agrees; an address this machine
// lacks gives way to its first one, while the ini keeps it until a server starts.
void tst_MainWindow::storedAddress()
{
    QFETCH(QString, stored);
    QFETCH(bool, replaced);
    QFETCH(QString, listed);
    const QString storedOrDefault = stored.isEmpty() ? QStringLiteral("192.168.2.40") : stored;
    if (replaced && QNetworkInterface::allAddresses().contains(QHostAddress(storedOrDefault)))
        QSKIP("this machine has the address");
    if (!stored.isEmpty())
        writeIni(QStringLiteral("[interface]\nip=%1\n").arg(stored));
    const auto storedIp = [] {
        return QSettings(QString::fromLatin1(Settings::kFileName), QSettings::IniFormat).value("interface/ip");
    };

    m_window = std::make_unique<MainWindow>(links());
    auto *addresses = child<QComboBox>("comboBox_net");
    const QString shown = child<QLineEdit>("lineEdit_ip")->text();
    QCOMPARE(addresses->currentData().toString(), shown);
    QCOMPARE(shown, replaced ? addresses->itemData(0).toString() : storedOrDefault);
    if (!listed.isEmpty())
        QCOMPARE(addresses->currentText(), listed);
    QCoreApplication::processEvents();
    const QString warning = QStringLiteral("(Window) - The stored address %1 is not one of this machine's: %2 is selected")
                                .arg(storedOrDefault, shown);
    QCOMPARE(log()->toPlainText().contains(warning), replaced);
    if (replaced)
        QCOMPARE(formatsOfLine(log(), warning).first().foreground().color(), QColor("orange"));

    // Closed without a start: the ini keeps what it had.
    m_window.reset();
    QCOMPARE(storedIp(), stored.isEmpty() ? QVariant() : QVariant(stored));

    // Started: what the server listens on is what is stored.
    m_window = std::make_unique<MainWindow>(links());
    child<QLineEdit>("lineEdit_port")->setText(QString::number(freePort()));
    trigger("actionStart_Server");
    QTRY_VERIFY(log()->toPlainText().contains(QStringLiteral("(Server) - Listening on ")));
    QVERIFY(m_window->server()->isListening());
    QCOMPARE(m_window->server()->serverAddress(), QHostAddress(shown));
    m_window->findChild<Settings *>()->sync();
    QCOMPARE(storedIp(), QVariant(shown));
}

void tst_MainWindow::storedLinkKind_data()
{
    QTest::addColumn<QString>("stored"); // [interface] interfacetype
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("warned");
    QTest::newRow("Auto") << "0" << LinkKind::Auto << false;
    QTest::newRow("FlightGear") << "4" << LinkKind::FlightGear << false;
    QTest::newRow("X-Plane") << "5" << LinkKind::XPlane << false;
    QTest::newRow("unknown") << "7" << LinkKind::Fsuipc << true;
    QTest::newRow("negative") << "-1" << LinkKind::Fsuipc << true;
    QTest::newRow("not a number") << "simconnect" << LinkKind::Fsuipc << true;
    QTest::newRow("empty") << "" << LinkKind::Fsuipc << true;
}

void tst_MainWindow::storedLinkKind()
{
    QFETCH(QString, stored);
    QFETCH(int, shown);
    QFETCH(bool, warned);
    writeIni(QStringLiteral("[interface]\ninterfacetype=%1\n").arg(stored));
    m_window = std::make_unique<MainWindow>(links());
    QCOMPARE(child<QComboBox>("comboBox_interface")->currentIndex(), shown);
    QCoreApplication::processEvents();
    const QString warning =
        QStringLiteral("(Window) - interfacetype=%1 in the settings is not a link kind: FSUIPC is selected").arg(stored);
    QCOMPARE(log()->toPlainText().contains(warning), warned);
    if (warned)
        QCOMPARE(formatsOfLine(log(), warning).first().foreground().color(), QColor("orange"));

    m_window.reset();
    QCOMPARE(Settings().interfaceType(), shown);
}

void tst_MainWindow::destructionWritesTheIni()
{
    m_window = std::make_unique<MainWindow>(links());
    child<QLineEdit>("lineEdit_port")->setText(QStringLiteral("23555"));
    child<QLineEdit>("lineEdit_udpport")->setText(QStringLiteral("77x"));
    child<QComboBox>("comboBox_interface")->setCurrentIndex(4);
    const QSize size = m_window->minimumSizeHint().expandedTo(QSize(569, 324)) + QSize(71, 86);
    m_window->resize(size);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window.reset();

    {
        Settings stored;
        QCOMPARE(stored.port(), 23555);
        // "77x" is no port: the one stored before stays.
        QCOMPARE(stored.portUdp(), 7744);
        QCOMPARE(stored.interfaceType(), 4);
        // The address is stored when a server starts, whatever the window showed.
        QCOMPARE(stored.ip(), QStringLiteral("192.168.2.40"));
        QVERIFY(!stored.windowGeometry().isEmpty());
        QVERIFY(!stored.windowState().isEmpty());
    }

    m_window = std::make_unique<MainWindow>(links());
    QCOMPARE(m_window->size(), size);
    QCOMPARE(child<QLineEdit>("lineEdit_port")->text(), QStringLiteral("23555"));
    QCOMPARE(child<QLineEdit>("lineEdit_udpport")->text(), QStringLiteral("7744"));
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
    m_window = std::make_unique<MainWindow>(links());
    auto *field = child<QLineEdit>("lineEdit_pathFS");
    if (fieldEmpty)
        field->clear();
    const QString before = field->text();

    const QString chosen = QDir(m_folder->filePath(QStringLiteral("sim/P3D"))).absolutePath();
    QString startFolder;
    onNextModal<QFileDialog>([&](QFileDialog *dialog) {
        startFolder = dialog->directory().absolutePath();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Simulator folder"));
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
    m_window = std::make_unique<MainWindow>(links());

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

    m_window = std::make_unique<MainWindow>(links());
    QCOMPARE(m_window->versionText(), expected);
    QCOMPARE(child<StatusBar>("statusBar")->versionText(), expected);
}

void tst_MainWindow::aboutBoxShowsVersions()
{
    m_window = std::make_unique<MainWindow>(links());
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
    writeIni(QStringLiteral("[interface]\nip=127.0.0.1\nport=%1\n").arg(freePort()));
    m_window = std::make_unique<MainWindow>(links());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    trigger("actionStart_Server");
    m_window->OnDebugString(QStringLiteral("(ServerThread) - a trace nobody sees"), LogLevel::Trace);
    m_window->OnDebugString(QStringLiteral("(ServerThread) - HELO from 127.0.0.1, client <Halvane v3>"), LogLevel::Info);
    m_window->OnDebugString(QStringLiteral("(Interface FSUIPC) - FSUIPC answered late"), LogLevel::Warning);
    m_window->OnDebugString(QStringLiteral("(Interface SimConnect) - Could not open SimConnect"), LogLevel::Error);
    m_window->OnDebugString(QStringLiteral("(ServerThread) - ANSW 2 sent"), LogLevel::Info);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_window->server()->serverPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(statusLine(), QStringLiteral("Listening on 127.0.0.1:%1 \u00B7 1 client \u00B7 simulator not connected")
                                   .arg(m_window->server()->serverPort()));
    QCoreApplication::processEvents();

    const QImage shot = m_window->grab().toImage();
    QVERIFY(!shot.isNull());
    // The coloured lines are really painted, not only stored.
    QVERIFY(countOfColour(shot, QColor("red")) > 20);
    QVERIFY(countOfColour(shot, QColor("orange")) > 20);
    QDir().mkpath(QStringLiteral(HALVANE_ARTIFACT_DIR));
    QVERIFY(shot.save(QStringLiteral(HALVANE_ARTIFACT_DIR "/mainwindow.png")));
}

namespace {

const QRegularExpression kStamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));

QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

void tst_MainWindow::logLinesStartWithTheTimeAndGoToTheFile()
{
    // An address this machine has, so the window opens with an empty log.
    writeIni("[interface]\nip=127.0.0.1\n");
    m_window = std::make_unique<MainWindow>(links());
    m_window->OnDebugString(QStringLiteral("(Server) - first"), LogLevel::Info);
    m_window->OnDebugString(QStringLiteral("(Server) - a trace"), LogLevel::Trace);
    m_window->OnDebugString(QStringLiteral("(Server) - <b>warned</b>"), LogLevel::Warning);
    QCoreApplication::processEvents();

    const QStringList view = log()->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(view.size(), 2);
    for (const QString &line : view)
        QVERIFY2(kStamped.match(line).hasMatch(), qPrintable(line));
    QVERIFY(view.at(1).endsWith(QStringLiteral(" (Server) - <b>warned</b>")));
    // The time is coloured with its line.
    for (const QTextCharFormat &format : formatsOfLine(log(), QStringLiteral("warned")))
        QCOMPARE(format.foreground().color(), QColor("orange"));

    // The file beside the ini has level and time, and no trace.
    const QStringList file = fileLines(m_folder->filePath(QStringLiteral("halvane_bridge.log")));
    QCOMPARE(file.size(), 2);
    QCOMPARE(file.at(0).mid(24), QStringLiteral("1 (Server) - first"));
    QCOMPARE(file.at(1).mid(24), QStringLiteral("2 (Server) - <b>warned</b>"));
    // The view and the file carry the same time for a line.
    QCOMPARE(file.at(1).left(23), view.at(1).left(23));
}

void tst_MainWindow::logFileTurnedOff()
{
    writeIni("[main]\nlogfile=false\n");
    m_window = std::make_unique<MainWindow>(links());
    m_window->OnDebugString(QStringLiteral("(Server) - first"), LogLevel::Info);
    QCoreApplication::processEvents();
    QVERIFY(log()->toPlainText().endsWith(QStringLiteral("(Server) - first")));
    QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("halvane_bridge.log"))));
}

void tst_MainWindow::logViewKeepsTheLastLines()
{
    // An address this machine has, so the window opens with an empty log.
    writeIni("[interface]\nip=127.0.0.1\n");
    m_window = std::make_unique<MainWindow>(links());
    const int total = MainWindow::kLogViewLines + 10;
    for (int i = 0; i < total; ++i)
        m_window->OnDebugString(QStringLiteral("line %1").arg(i), i % 3 + 1);
    QCoreApplication::processEvents();
    QTextDocument *document = log()->document();
    QCOMPARE(document->blockCount(), MainWindow::kLogViewLines);
    QVERIFY(document->firstBlock().text().endsWith(QStringLiteral(" line 10")));
    QVERIFY(document->lastBlock().text().endsWith(QStringLiteral(" line %1").arg(total - 1)));
    // The lines that went from the view are in the file.
    const QStringList file = fileLines(m_folder->filePath(QStringLiteral("halvane_bridge.log")));
    QCOMPARE(file.size(), total);
    QVERIFY(file.first().endsWith(QStringLiteral(" 1 line 0")));
}

void tst_MainWindow::failedListenGivesTheWindowBack()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    writeIni(QStringLiteral("[interface]\nip=127.0.0.1\nport=%1\n").arg(taken.serverPort()));
    m_window = std::make_unique<MainWindow>(links());
    auto *action = child<QAction>("actionStart_Server");
    trigger("actionStart_Server");
    QCoreApplication::processEvents();

    QVERIFY(!m_window->server());
    QCOMPARE(action->text(), QStringLiteral("Start Server"));
    QVERIFY(action->isEnabled());
    QVERIFY(child<QGroupBox>("groupBox_net")->isEnabled());
    QVERIFY(child<QGroupBox>("groupBox_interface")->isEnabled());
    const QString why = QStringLiteral("(Server) - Could not start server on 127.0.0.1:%1: The bound address is already in use")
                            .arg(taken.serverPort());
    const QList<QTextCharFormat> formats = formatsOfLine(log(), why);
    QVERIFY2(!formats.isEmpty(), qPrintable(log()->toPlainText()));
    for (const QTextCharFormat &format : formats)
        QCOMPARE(format.foreground().color(), QColor("red"));
    QCOMPARE(m_window->tray()->toolTip(), TrayIcon::statusText(false, 0));

    // Once the port is free the same window starts.
    const quint16 port = taken.serverPort();
    taken.close();
    trigger("actionStart_Server");
    QVERIFY(m_window->server() && m_window->server()->isListening());
    QCOMPARE(m_window->server()->serverPort(), port);
    QCOMPARE(action->text(), QStringLiteral("Stop Server"));
}

void tst_MainWindow::portFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("typed"); // keyed in, so the validator sees it; else set
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("valid");

    for (const char *field : {"lineEdit_port", "lineEdit_udpport"}) {
        const QString name = QString::fromLatin1(field);
        QTest::addRow("%s 1", field) << name << "1" << true << "1" << true;
        QTest::addRow("%s 65535", field) << name << "65535" << true << "65535" << true;
        QTest::addRow("%s 0", field) << name << "0" << false << "0" << false;
        QTest::addRow("%s 70000", field) << name << "70000" << true << "70000" << false;
        QTest::addRow("%s empty", field) << name << "" << false << "" << false;
        QTest::addRow("%s letters typed", field) << name << "abc" << true << "" << false;
        QTest::addRow("%s letters after digits", field) << name << "77x" << true << "77" << true;
    }
}

void tst_MainWindow::portFields()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, typed);
    QFETCH(QString, shown);
    QFETCH(bool, valid);
    writeIni("[interface]\nport=23501\nportudp=7745\n");
    m_window = std::make_unique<MainWindow>(links());
    auto *edit = m_window->findChild<QLineEdit *>(field);
    auto *action = child<QAction>("actionStart_Server");
    QVERIFY(action->isEnabled());
    const QString normalToolTip = edit->toolTip();
    QVERIFY(!normalToolTip.isEmpty());

    edit->clear();
    if (typed)
        QTest::keyClicks(edit, text);
    else
        edit->setText(text);
    QCOMPARE(edit->text(), shown);
    QCOMPARE(action->isEnabled(), valid);
    QCOMPARE(edit->styleSheet().contains(QStringLiteral("red")), !valid);
    QCOMPARE(edit->toolTip(), valid ? normalToolTip : QStringLiteral("A port from 1 to 65535"));
    // Disabled or not, a start with a field that is no port is never tried (a tried one logs
    // where it listens or why it could not).
    trigger("actionStart_Server");
    QCoreApplication::processEvents();
    QCOMPARE(log()->toPlainText().contains(QStringLiteral("(Server) - ")), valid);

    m_window.reset();
    Settings stored;
    const int before = field == QLatin1String("lineEdit_port") ? 23501 : 7745;
    const int after = field == QLatin1String("lineEdit_port") ? stored.port() : stored.portUdp();
    QCOMPARE(after, valid ? shown.toInt() : before);
}

// The status line says where the server listens, how many clients it has and how the simulator
// link stands: connected while any open connection's link is.
void tst_MainWindow::statusLineFollowsServerClientsAndSimulator_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("loopback") << "127.0.0.1";
    QTest::newRow("every address") << "0.0.0.0";
}

void tst_MainWindow::statusLineFollowsServerClientsAndSimulator()
{
    QFETCH(QString, address);
    writeIni(QStringLiteral("[interface]\nip=%1\nport=%2\n").arg(address).arg(freePort()));
    m_links = [](int, QObject *parent) -> FsInterfaceBase * { return new ScriptedInterface(parent); };
    m_window = std::make_unique<MainWindow>(links());
    const QString stopped = QStringLiteral("Stopped \u00B7 simulator not connected");
    QCOMPARE(statusLine(), stopped);

    trigger("actionStart_Server");
    const quint16 port = m_window->server()->serverPort();
    const auto listening = [&address, port](const char *clients, const char *simulator) {
        return QStringLiteral("Listening on %1:%2 \u00B7 %3 \u00B7 simulator %4")
            .arg(address)
            .arg(port)
            .arg(QLatin1String(clients), QLatin1String(simulator));
    };
    QCOMPARE(statusLine(), listening("0 clients", "not connected"));

    auto linked = std::make_unique<QTcpSocket>();
    linked->connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(linked->waitForConnected(5000));
    QTRY_COMPARE(statusLine(), listening("1 client", "not connected"));
    linked->write(FsbMessage(FsbMessage::COFS, 0, QByteArray()).toWire());
    QTRY_COMPARE(statusLine(), listening("1 client", "connected"));

    QTcpSocket unlinked;
    unlinked.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(unlinked.waitForConnected(5000));
    QTRY_COMPARE(statusLine(), listening("2 clients", "connected"));
    // The one connection with a connected link goes; the other never sent COFS.
    linked.reset();
    QTRY_COMPARE(statusLine(), listening("1 client", "not connected"));
    // The tray counts from the same source.
    QCOMPARE(m_window->tray()->toolTip(), TrayIcon::statusText(true, 1));
    unlinked.close();
    QTRY_COMPARE(statusLine(), listening("0 clients", "not connected"));

    trigger("actionStart_Server");
    QTRY_VERIFY(!m_window->server());
    QCOMPARE(statusLine(), stopped);
}

void tst_MainWindow::logTakesTheHeight_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("default") << QSize(569, 324);
    QTest::newRow("taller") << QSize(569, 600);
}

// The boxes above the log keep their least height; every other pixel goes to the log, which
// has room for its lines at the first size.
void tst_MainWindow::logTakesTheHeight()
{
    QFETCH(QSize, size);
    m_window = std::make_unique<MainWindow>(links());
    QCOMPARE(m_window->size(), QSize(569, 324));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->resize(size);
    QTRY_COMPARE(m_window->height(), std::max(size.height(), m_window->minimumSizeHint().height()));

    auto *net = child<QGroupBox>("groupBox_net");
    auto *link = child<QGroupBox>("groupBox_interface");
    QCOMPARE(net->height(), net->minimumSizeHint().height());
    QCOMPARE(link->height(), link->minimumSizeHint().height());
    const int margins = 11 + 11;
    const int spacing = 6;
    QCOMPARE(child<QGroupBox>("groupBox_2")->height(),
             child<QWidget>("centralWidget")->height() - margins - spacing - std::max(net->height(), link->height()));
    // However large the fonts make the boxes above, the log shows its lines in full.
    QVERIFY2(log()->viewport()->height() >= MainWindow::kLogLinesAtLeast * log()->fontMetrics().lineSpacing(),
             qPrintable(QString::number(log()->viewport()->height())));
}

void tst_MainWindow::fieldToolTips_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("address list") << "comboBox_net"
                                  << "The address the server listens on: one of this machine's, or all of them (0.0.0.0)";
    QTest::newRow("address") << "lineEdit_ip" << "The address the server listens on, as picked in the list";
    QTest::newRow("TCP port") << "lineEdit_port" << "The TCP port weather clients connect to: 1 to 65535 (default 23500)";
    QTest::newRow("UDP port") << "lineEdit_udpport"
                              << "The first UDP port of the aircraft feed, one port per client: 1 to 65535 (default 7744)";
    QTest::newRow("link kind") << "comboBox_interface"
                               << "How the bridge reaches the simulator (default FSUIPC); Auto takes FSUIPC, SimConnect, "
                                  "FlightGear or X-Plane, the first that connects";
    QTest::newRow("simulator folder")
        << "lineEdit_pathFS"
        << "Simulator folder: where weather themes are written, under Weather/themes (default: the working folder)";
    QTest::newRow("folder button") << "toolButton_pathFS" << "Choose the simulator folder";
}

void tst_MainWindow::fieldToolTips()
{
    QFETCH(QString, field);
    QFETCH(QString, toolTip);
    m_window = std::make_unique<MainWindow>(links());
    auto *widget = m_window->findChild<QWidget *>(field);
    QVERIFY(widget);
    QCOMPARE(widget->toolTip(), toolTip);
    // A port field says why while it holds no port, and what it is again once it does.
    if (auto *edit = qobject_cast<QLineEdit *>(widget); edit && !edit->isReadOnly() && edit->validator()) {
        edit->setText(QStringLiteral("0"));
        QCOMPARE(edit->toolTip(), QStringLiteral("A port from 1 to 65535"));
        edit->setText(QStringLiteral("23502"));
        QCOMPARE(edit->toolTip(), toolTip);
    }
}

void tst_MainWindow::trayStatusText_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("clients");
    QTest::addColumn<QString>("text");
    QTest::newRow("stopped") << false << 0 << "Halvane Bridge: server stopped";
    QTest::newRow("no client") << true << 0 << "Halvane Bridge: listening, 0 clients connected";
    QTest::newRow("one client") << true << 1 << "Halvane Bridge: listening, 1 client connected";
    QTest::newRow("three clients") << true << 3 << "Halvane Bridge: listening, 3 clients connected";
}

void tst_MainWindow::trayStatusText()
{
    QFETCH(bool, running);
    QFETCH(int, clients);
    QFETCH(QString, text);
    QCOMPARE(TrayIcon::statusText(running, clients), text);
}

// Xvfb has no tray (no _NET_SYSTEM_TRAY owner), so the menu, tooltip and icon are driven
// here without one; QSystemTrayIcon itself only shows what they hold.
void tst_MainWindow::trayMenu()
{
    writeIni(QStringLiteral("[interface]\nip=127.0.0.1\nport=%1\n").arg(freePort()));
    m_window = std::make_unique<MainWindow>(links());
    TrayIcon *tray = m_window->tray();
    QStringList texts;
    for (QAction *action : tray->menu()->actions())
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    QCOMPARE(texts, (QStringList{"Start Server", "Show Window", "|", "Quit"}));
    QCOMPARE(tray->toolTip(), QStringLiteral("Halvane Bridge: server stopped"));
    const qint64 stoppedIcon = tray->currentIcon().cacheKey();

    QAction *startStop = tray->menu()->actions().at(0);
    startStop->trigger();
    QVERIFY(m_window->server() && m_window->server()->isListening());
    QCOMPARE(startStop->text(), QStringLiteral("Stop Server"));
    QCOMPARE(tray->toolTip(), QStringLiteral("Halvane Bridge: listening, 0 clients connected"));
    QVERIFY(tray->currentIcon().cacheKey() != stoppedIcon);
    {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, m_window->server()->serverPort());
        QVERIFY(client.waitForConnected(5000));
        QTRY_COMPARE(tray->toolTip(), QStringLiteral("Halvane Bridge: listening, 1 client connected"));
    }
    QTRY_COMPARE(tray->toolTip(), QStringLiteral("Halvane Bridge: listening, 0 clients connected"));

    startStop->trigger();
    QTRY_VERIFY(!m_window->server());
    QCOMPARE(tray->toolTip(), QStringLiteral("Halvane Bridge: server stopped"));
    QCOMPARE(tray->currentIcon().cacheKey(), stoppedIcon);

    m_window->hide();
    tray->menu()->actions().at(1)->trigger();
    QVERIFY(m_window->isVisible());
    // Asked by the tray, not by a second launch: no log line about one.
    QVERIFY(!log()->toPlainText().contains(QStringLiteral("Another launch")));

    QSignalSpy quit(m_window.get(), &MainWindow::quitRequested);
    tray->menu()->actions().at(3)->trigger();
    QCOMPARE(quit.size(), 1);
}

void tst_MainWindow::minimizeToTray_data()
{
    QTest::addColumn<bool>("setting");
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("to the tray") << true << true << true;
    QTest::newRow("no tray to go to") << true << false << false;
    QTest::newRow("setting off") << false << true << false;
}

void tst_MainWindow::minimizeToTray()
{
    QFETCH(bool, setting);
    QFETCH(bool, trayAvailable);
    QFETCH(bool, hidden);
    writeIni(QStringLiteral("[main]\nminimizetotray=%1\n").arg(setting ? "true" : "false"));
    m_window = std::make_unique<MainWindow>(links(), trayAvailable);
    QCOMPARE(m_window->tray()->isAvailable(), trayAvailable);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->setWindowState(Qt::WindowMinimized);
    if (hidden) {
        QTRY_VERIFY(!m_window->isVisible());
        // The tray's Show Window brings it back, restored.
        m_window->tray()->menu()->actions().at(1)->trigger();
        QVERIFY(m_window->isVisible());
        QVERIFY(!m_window->isMinimized());
    } else {
        QTest::qWait(50);
        QVERIFY(m_window->isVisible());
    }
}

void tst_MainWindow::startsTheServerOnLaunch_data()
{
    QTest::addColumn<bool>("setting");
    QTest::addColumn<bool>("validPort");
    QTest::addColumn<bool>("started");
    QTest::newRow("on") << true << true << true;
    QTest::newRow("off") << false << true << false;
    QTest::newRow("on, stored port is none") << true << false << false;
}

void tst_MainWindow::startsTheServerOnLaunch()
{
    QFETCH(bool, setting);
    QFETCH(bool, validPort);
    QFETCH(bool, started);
    const quint16 port = validPort ? freePort() : 0;
    writeIni(QStringLiteral("[interface]\nip=127.0.0.1\nport=%1\n[main]\nstartserveronlaunch=%2\n")
                 .arg(port)
                 .arg(setting ? "true" : "false"));
    m_window = std::make_unique<MainWindow>(links());
    m_window->show();
    if (started) {
        QTRY_VERIFY(m_window->server() && m_window->server()->isListening());
        QCOMPARE(m_window->server()->serverPort(), port);
        QCOMPARE(child<QAction>("actionStart_Server")->text(), QStringLiteral("Stop Server"));
        QTRY_VERIFY(log()->toPlainText().contains(QStringLiteral("Listening on 127.0.0.1:%1").arg(port)));
    } else {
        QTest::qWait(100);
        QVERIFY(!m_window->server());
        QCOMPARE(child<QAction>("actionStart_Server")->text(), QStringLiteral("Start Server"));
    }
}

// The programs' links find FlightGear where the ini says, read at each connection.
void tst_MainWindow::programLinksReadFlightGearFromTheSettings()
{
    QTcpServer closed; // a port that was free a moment ago and refuses now
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    Settings settings;
    const FSBServer::InterfaceFactory links = programLinks(&settings);
    settings.setFlightGearHost(QStringLiteral("127.0.0.1"));
    settings.setFlightGearPort(port);

    QObject owner;
    FsInterfaceBase *created = links(4, &owner);
    QVERIFY(created);
    QSignalSpy lines(created, &FsInterfaceBase::sigDebugString);
    QCOMPARE(created->Connect(), int(FsInterfaceBase::ConnectFailed));
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.at(0).at(0).toString().contains(QStringLiteral("127.0.0.1:%1").arg(port)),
             qPrintable(lines.at(0).at(0).toString()));
}

HALVANE_WIDGET_TEST_MAIN(tst_MainWindow)

#include "tst_mainwindow.moc"
