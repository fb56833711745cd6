#include "fsbmessage.h"

#include <QDir>
#include <QFile>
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
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not an address") << "not-an-address" << false << "\"not-an-address\" is not an IP address";
    QTest::newRow("port taken") << "127.0.0.1" << true << "The bound address is already in use";
}

void tst_ServerConsole::exitsWhenItCannotListen()
{
    QFETCH(QString, ip);
    QFETCH(bool, portTaken);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QTcpServer taken;
    quint16 port = 0;
    if (portTaken) {
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        port = taken.serverPort();
    }
    writeIni(folder.path(), QStringLiteral("ip=%1\nport=%2\n").arg(ip).arg(port).toUtf8());
    QProcess bridge;
    bridge.setWorkingDirectory(folder.path());
    bridge.start(QStringLiteral(HALVANE_SERVER_PATH), QStringList());
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitCode(), 1);
    // One clear line: where, and why not.
    const QString output = QString::fromUtf8(bridge.readAllStandardOutput());
    const QString expected = QStringLiteral("^%1 3 \\(Server\\) - Could not start server on %2:%3: %4\n$")
                                 .arg(kStamp, QRegularExpression::escape(ip))
                                 .arg(port)
                                 .arg(QRegularExpression::escape(reason));
    QVERIFY2(QRegularExpression(expected).match(output).hasMatch(), qPrintable(output));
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
