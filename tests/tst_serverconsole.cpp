#include "fsbmessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const QString kStamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}");
const QRegularExpression kListening(QStringLiteral("^") + kStamp
                                        + QStringLiteral(" 1 \\(Server\\) - Listening on 127\\.0\\.0\\.1:(\\d+); UDP "
                                                         "feed from port (\\d+)$"),
                                    QRegularExpression::MultilineOption);

// Starts the console in folder with arguments and waits for its listening line.
bool startListening(QProcess &bridge, const QString &folder, const QStringList &arguments, QByteArray &output,
                    quint16 &port)
{
    bridge.setWorkingDirectory(folder);
    bridge.start(QStringLiteral(HALVANE_SERVER_PATH), arguments);
    if (!bridge.waitForStarted())
        return false;
    QRegularExpressionMatch match;
    const bool listening = QTest::qWaitFor([&] {
        output += bridge.readAllStandardOutput();
        match = kListening.match(QString::fromUtf8(output));
        return match.hasMatch();
    }, 10000);
    port = match.captured(1).toUShort();
    return listening;
}

} // namespace

// halvane-bridge-server as a real process in a private working folder.
class tst_ServerConsole : public QObject
{
    Q_OBJECT

private slots:
    void servesAndStopsOnSignal_data();
    void servesAndStopsOnSignal();
    void exitsWhenItCannotListen_data();
    void exitsWhenItCannotListen();
    void settingsFileMissing_data();
    void settingsFileMissing();
    void options_data();
    void options();
    void iniElsewhereAndTheLogFileBesideIt_data();
    void iniElsewhereAndTheLogFileBesideIt();
    void traceTextsOnlyWhenAsked_data();
    void traceTextsOnlyWhenAsked();

private:
    static void writeIni(const QString &folder, const QByteArray &interfaceSection)
    {
        QFile ini(folder + QStringLiteral("/halvane_bridge.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[interface]\n" + interfaceSection);
    }
};

void tst_ServerConsole::servesAndStopsOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_ServerConsole::servesAndStopsOnSignal()
{
    QFETCH(int, signalNumber);
    QTemporaryDir folder;
    writeIni(folder.path(), "ip=127.0.0.1\nport=0\n");

    QProcess bridge;
    QByteArray output;
    quint16 port = 0;
    QVERIFY(startListening(bridge, folder.path(), {}, output, port));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    client.write(FsbMessage(FsbMessage::HELO, 1, "CLIENTAPI=3.3").toWire());
    const QByteArray hello = FsbMessage(FsbMessage::HELO, 1, "SERVERAPI=3.3").toWire();
    QByteArray answer;
    QVERIFY(QTest::qWaitFor([&] {
        client.waitForReadyRead(50);
        answer += client.readAll();
        return answer.size() >= hello.size();
    }, 10000));
    QCOMPARE(answer, hello);

    // Stopped with the client still connected.
    ::kill(static_cast<pid_t>(bridge.processId()), signalNumber);
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bridge.exitCode(), 0);
    output += bridge.readAllStandardOutput();
    QVERIFY2(output.contains("1 (ServerThread) - Thread started\n"), output.constData());
    QVERIFY2(output.endsWith("1 (Server) - Server stopped\n"), output.constData());
    QVERIFY(!output.contains(" 0 (")); // trace lines stay out of the console
    QVERIFY(QFile::exists(folder.filePath(QStringLiteral("halvane_bridge.ini"))));
}

void tst_ServerConsole::exitsWhenItCannotListen_data()
{
    QTest::addColumn<QString>("interfaceSection"); // {taken}: a port another listener holds
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not an address") << "ip=not-an-address\nport=0\n" << "not-an-address:0"
                                    << "\"not-an-address\" is not an IP address";
    QTest::newRow("port taken") << "ip=127.0.0.1\nport={taken}\n" << "127.0.0.1:{taken}"
                                << "The bound address is already in use";
    // Hand-edited values: one line with the key and the value as written.
    const auto edited = [](const char *name, const QString &lines, const QString &where, const QString &reason) {
        QTest::newRow(name) << QStringLiteral("ip=127.0.0.1\n") + lines << where << reason;
    };
    edited("port too large", "port=70000\n", "127.0.0.1:70000", "port=70000 is not a port");
    edited("port negative", "port=-1\n", "127.0.0.1:-1", "port=-1 is not a port");
    edited("port not a number", "port=abc\n", "127.0.0.1:abc", "port=abc is not a port");
    edited("port empty", "port=\n", "127.0.0.1:", "port= is not a port");
    edited("UDP port 0", "port=0\nportudp=0\n", "127.0.0.1:0", "portudp=0 is not a port");
    edited("UDP port too large", "port=0\nportudp=65536\n", "127.0.0.1:0", "portudp=65536 is not a port");
    edited("UDP port not a number", "port=0\nportudp=77x\n", "127.0.0.1:0", "portudp=77x is not a port");
    edited("link kind unknown", "port=0\ninterfacetype=9\n", "127.0.0.1:0", "interfacetype=9 is not a link kind");
    edited("link kind negative", "port=0\ninterfacetype=-1\n", "127.0.0.1:0", "interfacetype=-1 is not a link kind");
    edited("link kind not a number", "port=0\ninterfacetype=fsuipc\n", "127.0.0.1:0",
           "interfacetype=fsuipc is not a link kind");
}

void tst_ServerConsole::exitsWhenItCannotListen()
{
    QFETCH(QString, interfaceSection);
    QFETCH(QString, where);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    const QString takenPort = QString::number(taken.serverPort());
    writeIni(folder.path(), interfaceSection.replace(QStringLiteral("{taken}"), takenPort).toUtf8());
    QProcess bridge;
    bridge.setWorkingDirectory(folder.path());
    bridge.start(QStringLiteral(HALVANE_SERVER_PATH), QStringList());
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitCode(), 1);
    // One clear line: where, and why not.
    const QString output = QString::fromUtf8(bridge.readAllStandardOutput());
    const QString expected = QStringLiteral("^%1 3 \\(Server\\) - Could not start server on %2: %3\n$")
                                 .arg(kStamp, QRegularExpression::escape(where.replace(QStringLiteral("{taken}"), takenPort)),
                                      QRegularExpression::escape(reason));
    QVERIFY2(QRegularExpression(expected).match(output).hasMatch(), qPrintable(output));
}

void tst_ServerConsole::settingsFileMissing_data()
{
    QTest::addColumn<QStringList>("arguments"); // {folder}: the working folder
    QTest::addColumn<QString>("path");         // the file it says is missing
    QTest::addColumn<bool>("refused");
    QTest::newRow("none in the working folder") << QStringList() << "{folder}/halvane_bridge.ini" << false;
    QTest::newRow("--ini names a missing file")
        << QStringList{"--ini", "{folder}/conf/bridge.ini"} << "{folder}/conf/bridge.ini" << true;
    QTest::newRow("--ini names a missing file here") << QStringList{"--ini", "brigde.ini"} << "{folder}/brigde.ini" << true;
    QTest::newRow("--ini names a folder") << QStringList{"--ini", "{folder}"} << "{folder}" << true;
}

// The defaults are used only when no file was named; a mistyped path stops at once.
void tst_ServerConsole::settingsFileMissing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, path);
    QFETCH(bool, refused);
    QTemporaryDir folder;
    const QString canonical = QFileInfo(folder.path()).canonicalFilePath();
    arguments.replaceInStrings(QStringLiteral("{folder}"), canonical);
    path.replace(QStringLiteral("{folder}"), canonical);

    QProcess bridge;
    bridge.setWorkingDirectory(canonical);
    bridge.start(QStringLiteral(HALVANE_SERVER_PATH), arguments);
    QVERIFY(bridge.waitForStarted());
    QByteArray output;
    QVERIFY(QTest::qWaitFor([&] { return (output += bridge.readAllStandardOutput()).contains('\n'); }, 10000));
    const QString firstLine = QString::fromUtf8(output.left(output.indexOf('\n')));
    const QString expected = refused ? QStringLiteral("^%1 3 no settings file at %2$")
                                     : QStringLiteral("^%1 1 no settings file at %2; using the defaults$");
    QVERIFY2(QRegularExpression(expected.arg(kStamp, QRegularExpression::escape(path))).match(firstLine).hasMatch(),
             qPrintable(firstLine));
    if (refused) {
        QVERIFY(bridge.waitForFinished(10000));
        QCOMPARE(bridge.exitCode(), 1);
        output += bridge.readAllStandardOutput();
        QCOMPARE(output.count('\n'), 1);
        QCOMPARE(QDir(canonical).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    } else if (bridge.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(bridge.processId()), SIGTERM);
        QVERIFY(bridge.waitForFinished(10000));
    }
}

void tst_ServerConsole::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");    // a pattern for standard output
    QTest::addColumn<QString>("errors");    // a pattern for standard error

    const QString help = QStringLiteral("(?s)^Usage: \\S*halvane-bridge-server \\[options\\]\n.*--help.*--version.*--ini <PATH>");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << help << "^$";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << help << "^$";
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QStringLiteral("^halvane-bridge-server %1 \\(Qt %2\\)\n$")
                                      .arg(QRegularExpression::escape(QStringLiteral(HALVANE_VERSION)),
                                           QRegularExpression::escape(QString::fromLatin1(qVersion())))
                               << "^$";
    const QString tryHelp = QStringLiteral("\nTry 'halvane-bridge-server --help'\\.\n$");
    QTest::newRow("unknown option") << QStringList{"--port", "1"} << 2 << "^$"
                                    << "^halvane-bridge-server: Unknown option 'port'\\." + tryHelp;
    QTest::newRow("--ini without a path") << QStringList{"--ini"} << 2 << "^$"
                                          << "^halvane-bridge-server: Missing value after '--ini'\\." + tryHelp;
    QTest::newRow("argument") << QStringList{"halvane_bridge.ini"} << 2 << "^$"
                              << "^halvane-bridge-server: Unexpected argument 'halvane_bridge.ini'" + tryHelp;
}

// None of these listens: an empty folder's defaults would try 192.168.2.40.
void tst_ServerConsole::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errors);
    QTemporaryDir folder;
    QProcess bridge;
    bridge.setWorkingDirectory(folder.path());
    bridge.start(QStringLiteral(HALVANE_SERVER_PATH), arguments);
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitCode(), exitCode);
    const QString out = QString::fromUtf8(bridge.readAllStandardOutput());
    const QString err = QString::fromUtf8(bridge.readAllStandardError());
    QVERIFY2(QRegularExpression(output).match(out).hasMatch(), qPrintable(out));
    QVERIFY2(QRegularExpression(errors).match(err).hasMatch(), qPrintable(err));
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("halvane_bridge.ini"))));
}

void tst_ServerConsole::iniElsewhereAndTheLogFileBesideIt_data()
{
    QTest::addColumn<QByteArray>("logSetting");
    QTest::addColumn<bool>("logFile");
    QTest::newRow("log file by default") << QByteArray() << true;
    QTest::newRow("log file turned off") << QByteArray("[main]\nlogfile=false\n") << false;
}

void tst_ServerConsole::iniElsewhereAndTheLogFileBesideIt()
{
    QFETCH(QByteArray, logSetting);
    QFETCH(bool, logFile);
    QTemporaryDir working;
    QTemporaryDir config;
    const QString iniPath = config.filePath(QStringLiteral("bridge.ini"));
    {
        QFile ini(iniPath);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[interface]\nip=127.0.0.1\nport=0\nportudp=7801\n" + logSetting);
    }
    QProcess bridge;
    QByteArray output;
    quint16 port = 0;
    QVERIFY(startListening(bridge, working.path(), {QStringLiteral("--ini"), iniPath}, output, port));
    QVERIFY2(output.contains("; UDP feed from port 7801\n"), output.constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(QTest::qWaitFor([&] { return (output += bridge.readAllStandardOutput()).contains("Client connected"); }, 10000));
    ::kill(static_cast<pid_t>(bridge.processId()), SIGTERM);
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitCode(), 0);
    output += bridge.readAllStandardOutput();

    // The working folder stays untouched: settings and log live beside the named ini.
    QCOMPARE(QDir(working.path()).entryList(QDir::Files), QStringList());
    QFile log(config.filePath(QStringLiteral("halvane_bridge.log")));
    QCOMPARE(log.exists(), logFile);
    if (!logFile)
        return;
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The file holds what the console printed, line for line.
    QCOMPARE(log.readAll(), output);
}
void tst_ServerConsole::traceTextsOnlyWhenAsked_data()
{
    QTest::addColumn<QString>("debugOutput"); // HALVANE_DEBUG_OUTPUT; empty: unset
    QTest::newRow("default") << QString();
    QTest::newRow("asked for") << QStringLiteral("1");
    QTest::newRow("anything else") << QStringLiteral("yes");
}

void tst_ServerConsole::traceTextsOnlyWhenAsked()
{
    QFETCH(QString, debugOutput);
    QTemporaryDir folder;
    writeIni(folder.path(), "ip=127.0.0.1\nport=0\n");

    QProcess bridge;
    QByteArray output;
    quint16 port = 0;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("HALVANE_DEBUG_OUTPUT"));
    if (!debugOutput.isEmpty())
        environment.insert(QStringLiteral("HALVANE_DEBUG_OUTPUT"), debugOutput);
    bridge.setProcessEnvironment(environment);
    QVERIFY(startListening(bridge, folder.path(), {}, output, port));

    // A wind text whose decoder reports an error to the debugger output.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    client.write(FsbMessage(FsbMessage::WRIT, 6, "d:s:e").toWire());
    const QByteArray ok = FsbMessage(FsbMessage::ANSW, 6, "OK").toWire();
    QByteArray answer;
    QVERIFY(QTest::qWaitFor([&] {
        client.waitForReadyRead(50);
        answer += client.readAll();
        return answer.size() >= ok.size();
    }, 10000));
    QCOMPARE(answer, ok);
    ::kill(static_cast<pid_t>(bridge.processId()), SIGTERM);
    QVERIFY(bridge.waitForFinished(10000));
    output += bridge.readAllStandardOutput();
    const QByteArray errors = bridge.readAllStandardError();

    // Standard output is the log, one "LEVEL text" line each.
    const QList<QByteArray> lines = output.split('\n');
    QCOMPARE(lines.last(), QByteArray());
    for (int i = 0; i + 1 < lines.size(); ++i)
        QVERIFY2(QRegularExpression(QStringLiteral("^%1 [1-3] \\S").arg(kStamp)).match(QString::fromUtf8(lines[i])).hasMatch(),
                 lines[i].constData());

    if (debugOutput != QLatin1String("1")) {
        QVERIFY2(!errors.contains("Error in") && !errors.contains("Thread started"), errors.constData());
    } else {
        QVERIFY2(errors.contains("\ndebug: Error in Wind::ToWind - ") || errors.startsWith("debug: Error in Wind::ToWind - "),
                 errors.constData());
        QVERIFY2(errors.contains("debug:  Thread started\n"), errors.constData());
        for (const QByteArray &line : errors.split('\n')) {
            if (line.contains("Error in") || line.contains("Thread started") || line.contains("Connecting"))
                QVERIFY2(line.startsWith("debug: "), line.constData());
        }
        QVERIFY(!errors.contains("debug: \n"));
    }
    // The refused wind is a log line, and goes to standard output as one.
    QVERIFY2(output.contains("2 (ServerThread) - WRIT 6 not written: Error in Wind::ToWind - "), output.constData());
}

QTEST_GUILESS_MAIN(tst_ServerConsole)
#include "tst_serverconsole.moc"
