// halvane-client against the real console bridge and the simulator stand-in (both links).
#include "e2eprocesses.h"
#include "protocoltexts.h"

#include <QTcpServer>
#include <QUdpSocket>

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run runClient(const QStringList &arguments, const QString &folder)
{
    QProcess client;
    client.setWorkingDirectory(folder);
    client.start(QStringLiteral(HALVANE_CLIENT_PATH), arguments);
    Run run;
    if (!client.waitForFinished(20000) || client.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = client.exitCode();
    run.out = QString::fromUtf8(client.readAllStandardOutput());
    run.err = QString::fromUtf8(client.readAllStandardError());
    return run;
}

} // namespace

class tst_Client : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void commands_data();
    void commands();
    void weatherFromAFile();
    void textReachesTheSimulator();
    void errorAnswerExitsOne();
    void noBridgeExitsTwo_data();
    void noBridgeExitsTwo();
    void watchPrintsTheFeed_data();
    void watchPrintsTheFeed();
    void hostAndPortFromTheIni();
    void helpListsEveryCommand();

private:
    Run client(QStringList arguments)
    {
        return runClient(QStringList{QStringLiteral("--port"), QString::number(m_bridge->port())} + arguments,
                         m_folder.path());
    }

    QTemporaryDir m_folder;
    QString m_simFolder;
    TestSimProcess *m_sim = nullptr;
    BridgeProcess *m_bridge = nullptr;
};

void tst_Client::initTestCase()
{
    const QString desktop = m_folder.filePath(QStringLiteral("desktop"));
    m_simFolder = m_folder.filePath(QStringLiteral("sim"));
    QVERIFY(QDir().mkpath(desktop));
    QVERIFY(QDir().mkpath(m_simFolder + QStringLiteral("/Weather/themes")));
    QFile theme(m_simFolder + QStringLiteral("/Weather/themes/Stormy.WTB"));
    QVERIFY(theme.open(QIODevice::WriteOnly));
    theme.close();
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 udpPort = probe.localPort();
    probe.close();
    m_sim = new TestSimProcess;
    QVERIFY(m_sim->start({QStringLiteral("--themes-folder"), m_simFolder + QStringLiteral("/Weather/themes")}, desktop));
    m_bridge = new BridgeProcess;
    // Both links: FSUIPC reads the aircraft, SimConnect takes METARs, themes and texts.
    QVERIFY(m_bridge->start(m_folder.path(), desktop, 3, udpPort, m_simFolder));
}

void tst_Client::cleanupTestCase()
{
    if (m_bridge)
        QVERIFY(m_bridge->stop());
    delete m_bridge;
    if (m_sim)
        QVERIFY(m_sim->quit());
    delete m_sim;
}

void tst_Client::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // a pattern for the whole of standard output

    const QString fieldLines = QStringLiteral("^([A-Za-z0-9]+=[^:\\n]*\\n)+$");
    QTest::newRow("status") << QStringList{"status"} << 0
                            << "^Bridge API: 3\\.3\\nSimulator: connected\\nSimulator type: \\d+\\n"
                               "Simulator name: .+\\nLink type: 3\\nLink name: .+\\n$";
    QTest::newRow("status --json")
        << QStringList{"--json", "status"} << 0
        << "^\\{\"command\":1,\"id\":1,\"name\":\"HELO\",\"text\":\"SERVERAPI=3\\.3\"\\}\\n"
           "\\{\"command\":2,\"id\":81,\"name\":\"COFS\",\"text\":\"CONNECTED;FSTYPE=\\d+;FSNAME=[^;]+;"
           "INTERFACETYPE=3;INTERFACENAME=[^\"]+\"\\}\\n$";
    QTest::newRow("aircraft") << QStringList{"aircraft"} << 0 << fieldLines;
    QTest::newRow("aircraft --json")
        << QStringList{"aircraft", "--json"} << 0
        << "^\\{\"command\":7,\"id\":2,\"name\":\"ANSW\",\"text\":\"Height=[^\"]*:Lat=[^\"]*\"\\}\\n$";
    QTest::newRow("fuel") << QStringList{"fuel"} << 0 << "^NumOfStation=\\d+\\nFuelWeight=[\\d.]+\\n(StationID=.*\\n)+$";
    QTest::newRow("payload") << QStringList{"payload"} << 0 << "^NumOfStation=\\d+\\n(.*\\n)*$";
    QTest::newRow("radios") << QStringList{"radios"} << 0 << "^comm1active=\\d+\\ncomm1standby=\\d+\\n(.*\\n)+$";
    QTest::newRow("metar, words unquoted")
        << QStringList{"metar", "EDDF", "121220Z", "27010KT", "9999", "FEW030", "12/05", "Q1015"} << 0 << "^OK\\n$";
    QTest::newRow("wind") << QStringList{"wind", "dir=230:speed=17:gust=25"} << 0 << "^OK\\n$";
    QTest::newRow("theme") << QStringList{"theme", "Stormy"} << 0 << "^OK\\n$";
    QTest::newRow("unknown theme") << QStringList{"theme", "NoSuchTheme"} << 1 << "^$";
    QTest::newRow("custom-weather") << QStringList{"custom-weather"} << 0 << "^OK\\n$";
    QTest::newRow("set-radios --json")
        << QStringList{"--json", "set-radios",
                       "comm1active=12345:comm1standby=11800:comm2active=11800:comm2standby=11800:nav1active=10800:"
                       "nav1standby=10800:nav2active=10800:nav2standby=10800:adf=384:transponder=7000"}
        << 0 << "^\\{\"command\":7,\"id\":18,\"name\":\"ANSW\",\"text\":\"OK\"\\}\\n$";
    QTest::newRow("set-radios, not all ten fields")
        << QStringList{"--json", "set-radios", "comm1active=12345:comm1standby=11800"} << 1
        << "^\\{\"command\":8,\"id\":18,\"name\":\"NCMD\",\"text\":\"ERROR\"\\}\\n$";
    QTest::newRow("raw by name") << QStringList{"raw", "HELO", "1", "CLIENTAPI=3.3"} << 0 << "^HELO 1 SERVERAPI=3\\.3\\n$";
    QTest::newRow("raw, no COFS first") << QStringList{"--json", "raw", "6", "2"} << 1
                                        << "^\\{\"command\":8,\"id\":2,\"name\":\"NCMD\",\"text\":\"ERROR\"\\}\\n$";
    QTest::newRow("raw, unhandled command") << QStringList{"raw", "fsst", "2"} << 1
                                     << "^ANSW 88 Unknown Command or MessageId\\n$";
    QTest::newRow("unknown command") << QStringList{"bogus"} << 2 << "^$";
    QTest::newRow("metar without text") << QStringList{"metar"} << 2 << "^$";
    QTest::newRow("status with text") << QStringList{"status", "now"} << 2 << "^$";
    QTest::newRow("port out of range") << QStringList{"--port", "70000", "status"} << 2 << "^$";
    QTest::newRow("count without watch") << QStringList{"--count", "2", "status"} << 2 << "^$";
    QTest::newRow("raw without id") << QStringList{"raw", "6"} << 2 << "^$";
    QTest::newRow("raw, id too big") << QStringList{"raw", "6", "256"} << 2 << "^$";
    QTest::newRow("timeout not a number") << QStringList{"--timeout", "soon", "status"} << 2 << "^$";
    QTest::newRow("weather file missing") << QStringList{"weather", "no-such-file.txt"} << 2 << "^$";
}

void tst_Client::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    const Run run = client(arguments);
    QVERIFY2(run.exitCode == exitCode, qPrintable(QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.err)));
    QVERIFY2(QRegularExpression(output).match(run.out).hasMatch(), qPrintable(run.out));
    // An answer needs no word on standard error; no answer, or a wrong command line, does.
    if (exitCode == 0)
        QCOMPARE(run.err, QString());
    if (exitCode == 2)
        QVERIFY2(run.err.startsWith(QStringLiteral("halvane-client: ")), qPrintable(run.err));
}

void tst_Client::weatherFromAFile()
{
    QFile file(m_folder.filePath(QStringLiteral("weather.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // As an editor saves it, with a line end.
    file.write(protocoltexts::kFullWeather + "\n");
    file.close();
    const Run run = client({QStringLiteral("weather"), file.fileName()});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("OK\n"));
    QJsonObject event;
    QVERIFY(m_sim->waitForEvent(QStringLiteral("new-weather"), &event));
    QCOMPARE(event.value(QStringLiteral("icao")).toString(), QStringLiteral("EDDF"));
    QCOMPARE(event.value(QStringLiteral("pressure")).toInt(), 1019);
}

void tst_Client::textReachesTheSimulator()
{
    const Run run = client({QStringLiteral("text"), QStringLiteral("Welcome"), QStringLiteral("aboard")});
    QCOMPARE(run.exitCode, 0);
    QJsonObject event;
    QVERIFY(m_sim->waitForEvent(QStringLiteral("text"), &event));
    QCOMPARE(event.value(QStringLiteral("text")).toString(), QStringLiteral("Welcome aboard"));
}

void tst_Client::errorAnswerExitsOne()
{
    QVERIFY(m_sim->carryOut("menu on"));
    const Run inMenu = client({QStringLiteral("aircraft")});
    QVERIFY(m_sim->carryOut("menu off"));
    QCOMPARE(inMenu.exitCode, 1);
    QCOMPARE(inMenu.out, QString());
    QCOMPARE(inMenu.err, QStringLiteral("halvane-client: the bridge answered an error: NCMD 2 ERROR\n"));
    QCOMPARE(client({QStringLiteral("aircraft")}).exitCode, 0);
}

void tst_Client::noBridgeExitsTwo_data()
{
    QTest::addColumn<bool>("listening"); // a listener that never answers
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing listens") << false << "^halvane-client: cannot reach the bridge at 127\\.0\\.0\\.1:\\d+: .+\\n$";
    QTest::newRow("no answer") << true << "^halvane-client: no answer to HELO 1 within 300 ms\\n$";
}

void tst_Client::noBridgeExitsTwo()
{
    QFETCH(bool, listening);
    QFETCH(QString, error);
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    const quint16 port = silent.serverPort();
    if (!listening)
        silent.close();
    const Run run = runClient({QStringLiteral("--port"), QString::number(port), QStringLiteral("--timeout"),
                               QStringLiteral("0.3"), QStringLiteral("status")},
                              m_folder.path());
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    QVERIFY2(QRegularExpression(error).match(run.err).hasMatch(), qPrintable(run.err));
}

void tst_Client::watchPrintsTheFeed_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("fields") << false;
    QTest::newRow("json") << true;
}

void tst_Client::watchPrintsTheFeed()
{
    QFETCH(bool, json);
    QVERIFY(m_sim->carryOut("set alt 8000"));
    QStringList arguments{QStringLiteral("watch"), QStringLiteral("--count"), QStringLiteral("2")};
    if (json)
        arguments << QStringLiteral("--json");
    const Run run = client(arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    if (json) {
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        for (const QString &line : lines) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            QCOMPARE(object.value(QStringLiteral("command")).toInt(), 7);
            QCOMPARE(object.value(QStringLiteral("id")).toInt(), 2);
            // FSUIPC's scaling may read one below a whole number set.
            QVERIFY2(QRegularExpression(QStringLiteral(":Alt=(7999|8000):")).match(object.value(QStringLiteral("text")).toString()).hasMatch(),
                     qPrintable(line));
        }
    } else {
        // Each datagram's fields one a line, a blank line after each.
        const QStringList datagrams = run.out.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
        QCOMPARE(datagrams.size(), 2);
        for (const QString &datagram : datagrams)
            QVERIFY2(QRegularExpression(QStringLiteral("(?m)^Alt=(7999|8000)$")).match(datagram).hasMatch(), qPrintable(datagram));
    }
}

void tst_Client::hostAndPortFromTheIni()
{
    QTemporaryDir elsewhere;
    QFile ini(elsewhere.filePath(QStringLiteral("halvane_bridge.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[interface]\nip=127.0.0.1\nport=%1\n").arg(m_bridge->port()).toUtf8());
    ini.close();
    const Run run = runClient({QStringLiteral("status")}, elsewhere.path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith(QStringLiteral("Bridge API: 3.3\n")));
}

void tst_Client::helpListsEveryCommand()
{
    const Run run = runClient({QStringLiteral("--help")}, m_folder.path());
    QCOMPARE(run.exitCode, 0);
    for (const char *word : {"--host", "--port", "--json", "--timeout", "--count", "status", "aircraft", "fuel",
                             "payload", "radios", "set-radios", "set-fuel", "set-payload", "metar", "wind",
                             "weather FILE", "theme NAME", "text TEXT", "custom-weather", "watch", "raw CMD ID"})
        QVERIFY2(run.out.contains(QLatin1String(word)), word);
}

QTEST_GUILESS_MAIN(tst_Client)
#include "tst_client.moc"
