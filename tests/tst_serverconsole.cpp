#include "fsbmessage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// halvane-bridge-server as a real process in a private working folder.
class tst_ServerConsole : public QObject
{
    Q_OBJECT

private slots:
    void servesAndStopsOnSignal_data();
    void servesAndStopsOnSignal();
    void exitsWhenItCannotListen();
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
    bridge.setWorkingDirectory(folder.path());
    bridge.start(QStringLiteral(HALVANE_SERVER_PATH), QStringList());
    QVERIFY(bridge.waitForStarted());

    QByteArray output;
    const QRegularExpression listening(QStringLiteral("^1 \\(Server\\) - Listening to port (\\d+)$"),
                                       QRegularExpression::MultilineOption);
    QRegularExpressionMatch match;
    QVERIFY(QTest::qWaitFor([&] {
        output += bridge.readAllStandardOutput();
        match = listening.match(QString::fromUtf8(output));
        return match.hasMatch();
    }, 10000));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, match.captured(1).toUShort());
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
    QVERIFY(!output.contains("\n0 ")); // trace lines stay out of the console
    QVERIFY(QFile::exists(folder.filePath(QStringLiteral("halvane_bridge.ini"))));
}

void tst_ServerConsole::exitsWhenItCannotListen()
{
    QTemporaryDir folder;
    writeIni(folder.path(), "ip=not-an-address\nport=0\n");
    QProcess bridge;
    bridge.setWorkingDirectory(folder.path());
    bridge.start(QStringLiteral(HALVANE_SERVER_PATH), QStringList());
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitCode(), 1);
    QCOMPARE(bridge.readAllStandardOutput(), QByteArray("3 (Server) - Could not start server\n"));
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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("HALVANE_DEBUG_OUTPUT"));
    if (!debugOutput.isEmpty())
        environment.insert(QStringLiteral("HALVANE_DEBUG_OUTPUT"), debugOutput);
    bridge.setProcessEnvironment(environment);
    bridge.setWorkingDirectory(folder.path());
    bridge.start(QStringLiteral(HALVANE_SERVER_PATH), QStringList());
    QVERIFY(bridge.waitForStarted());

    QByteArray output;
    const QRegularExpression listening(QStringLiteral("^1 \\(Server\\) - Listening to port (\\d+)$"),
                                       QRegularExpression::MultilineOption);
    QRegularExpressionMatch match;
    QVERIFY(QTest::qWaitFor([&] {
        output += bridge.readAllStandardOutput();
        match = listening.match(QString::fromUtf8(output));
        return match.hasMatch();
    }, 10000));

    // A wind text whose decoder reports an error to the debugger output.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, match.captured(1).toUShort());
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
        QVERIFY2(QRegularExpression(QStringLiteral("^[1-3] \\S")).match(QString::fromUtf8(lines[i])).hasMatch(),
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
