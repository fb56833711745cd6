// halvane-client against the real console bridge and the simulator stand-in (both links).
#include "commandexamples.h"
#include "e2eprocesses.h"
#include "framereader.h"
#include "protocolids.h"
#include "protocoltexts.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <functional>

Q_DECLARE_METATYPE(FsbMessage)

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run finished(QProcess &client)
{
    Run run;
    if ((client.state() != QProcess::NotRunning && !client.waitForFinished(20000))
        || client.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = client.exitCode();
    run.out = QString::fromUtf8(client.readAllStandardOutput());
    run.err = QString::fromUtf8(client.readAllStandardError());
    return run;
}

Run runClient(const QStringList &arguments, const QString &folder,
              const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess client;
    client.setWorkingDirectory(folder);
    client.setProcessEnvironment(environment);
    client.start(QStringLiteral(HALVANE_CLIENT_PATH), arguments);
    return finished(client);
}

// What a scripted bridge does with a message it received.
struct Reply
{
    enum What { Answer, Close, Nothing };
    What what = Nothing;
    FsbMessage answer;
    // Sent in the same write as the answer, so they have arrived by the time it is read.
    QList<FsbMessage> after = {};
};
using Script = std::function<Reply(const FsbMessage &)>;

// The client against a bridge stand-in on loopback that follows `script` for each message.
Run runAgainstScript(const QStringList &arguments, const Script &script, const QString &folder)
{
    QTcpServer bridge;
    if (!bridge.listen(QHostAddress::LocalHost, 0))
        return Run();
    QProcess client;
    client.setWorkingDirectory(folder);
    client.start(QStringLiteral(HALVANE_CLIENT_PATH),
                 QStringList{QStringLiteral("--port"), QString::number(bridge.serverPort())} + arguments);
    QTcpSocket *socket = nullptr;
    FrameReader reader;
    QElapsedTimer running;
    running.start();
    while (!client.waitForFinished(1) && running.elapsed() < 20000) {
        if (!socket) {
            if (bridge.waitForNewConnection(10))
                socket = bridge.nextPendingConnection();
            continue;
        }
        if (socket->state() != QAbstractSocket::ConnectedState || !socket->waitForReadyRead(10))
            continue;
        reader.feed(socket->readAll());
        FrameEvent event;
        while (socket->state() == QAbstractSocket::ConnectedState && reader.next(event)) {
            const Reply reply = script(event.message);
            if (reply.what == Reply::Close)
                socket->close();
            else if (reply.what == Reply::Answer) {
                QByteArray wire = reply.answer.toWire();
                for (const FsbMessage &message : reply.after)
                    wire += message.toWire();
                if (socket->write(wire) > 0)
                    socket->waitForBytesWritten(1000);
            }
        }
    }
    return finished(client);
}

// The link connected, as a bridge over `link` to a simulator of type `simType` answers COFS.
Reply connectedAs(int simType, int link)
{
    return {Reply::Answer, FsbMessage(FsbMessage::COFS, 81,
                                      QStringLiteral("CONNECTED;FSTYPE=%1;FSNAME=Sim;INTERFACETYPE=%2;INTERFACENAME=Link")
                                          .arg(simType)
                                          .arg(link)
                                          .toUtf8())};
}

// A loopback TCP port where nothing listens.
quint16 deadPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A UDP port free on loopback now.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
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
    void rawEndsOnItsAnswer_data();
    void rawEndsOnItsAnswer();
    void closedConnectionExitsThree_data();
    void closedConnectionExitsThree();
    void statusNamesTheNumbers_data();
    void statusNamesTheNumbers();
    void jsonKeepsTheBytes_data();
    void jsonKeepsTheBytes();
    void badOptionSaysWhy_data();
    void badOptionSaysWhy();
    void watchPrintsTheFeed_data();
    void watchPrintsTheFeed();
    void hostAndPortFromTheIni();
    void iniOfTheConfigFolder_data();
    void iniOfTheConfigFolder();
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
    // A second bridge on ::1 (FSUIPC link), when the machine has IPv6 loopback.
    QTemporaryDir m_folder6;
    BridgeProcess *m_bridge6 = nullptr;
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
    for (const commandexamples::Example &example : commandexamples::kWrites) {
        if (QLatin1String(example.command) != QLatin1String("weather"))
            continue;
        QFile weather(m_folder.filePath(QString::fromUtf8(example.text)));
        QVERIFY(weather.open(QIODevice::WriteOnly));
        weather.write(protocoltexts::kFullWeather + "\n");
    }
    const quint16 udpPort = freeUdpPort();
    QVERIFY(udpPort != 0);
    m_sim = new TestSimProcess;
    QVERIFY(m_sim->start({QStringLiteral("--themes-folder"), m_simFolder + QStringLiteral("/Weather/themes")}, desktop));
    m_bridge = new BridgeProcess;
    // Both links: FSUIPC reads the aircraft, SimConnect takes METARs, themes and texts.
    QVERIFY(m_bridge->start(m_folder.path(), desktop, 3, udpPort, m_simFolder));
    QTcpServer ipv6;
    if (ipv6.listen(QHostAddress::LocalHostIPv6, 0)) {
        ipv6.close();
        m_bridge6 = new BridgeProcess;
        m_bridge6->setHost(QStringLiteral("::1"));
        QVERIFY(m_bridge6->start(m_folder6.path(), desktop, 1, freeUdpPort(), m_simFolder));
    }
}

void tst_Client::cleanupTestCase()
{
    // Every process is stopped before any verdict, so one that fails to stop leaves none behind.
    const bool bridgeStopped = !m_bridge || m_bridge->stop();
    const bool bridge6Stopped = !m_bridge6 || m_bridge6->stop();
    const bool simQuit = !m_sim || m_sim->quit();
    delete m_bridge;
    delete m_bridge6;
    delete m_sim;
    QVERIFY(bridgeStopped);
    QVERIFY(bridge6Stopped);
    QVERIFY(simQuit);
}

void tst_Client::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // a pattern for the whole of standard output

    const QString fieldLines = QStringLiteral("^([A-Za-z0-9]+=[^:\\n]*\\n)+$");
    QTest::newRow("status") << QStringList{"status"} << 0
                            << "^Bridge API: 3\\.3\\nSimulator: connected\\nSimulator type: \\d+ \\(.+\\)\\n"
                               "Simulator name: .+\\nLink type: 3 \\(FSUIPC and SimConnect\\)\\nLink name: .+\\n$";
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
    QTest::newRow("unknown theme") << QStringList{"theme", "NoSuchTheme"} << 1 << "^$";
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
    // What --help shows, typed as shown.
    for (const commandexamples::Example &example : commandexamples::kWrites)
        QTest::addRow("example: %s", example.command) << commandexamples::arguments(example) << 0 << "^OK\\n$";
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

// The stand-in sends everything in one write and never closes: what raw prints after the answer
// had arrived with it, so a client that reads on past its answer prints it, whatever the timing.
void tst_Client::rawEndsOnItsAnswer_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<FsbMessage>>("sent"); // the bridge's reply to the raw message
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    const FsbMessage shown(FsbMessage::ANSW, AnswerId::TextShown, "OK");
    const FsbMessage aircraft(FsbMessage::ANSW, RequestId::Aircraft, "Height=1");
    const FsbMessage error(FsbMessage::ERROR_ANSWER, WriteId::ThemeFiles, "ERROR");
    QTest::newRow("ANSW with its id, after another")
        << QStringList{"raw", "REQUEST", "2"} << QList<FsbMessage>{shown, aircraft, aircraft} << 0
        << "ANSW 20 OK\nANSW 2 Height=1\n";
    QTest::newRow("HELO in kind") << QStringList{"raw", "HELO", "1", "CLIENTAPI=1.0"}
                                  << QList<FsbMessage>{FsbMessage(FsbMessage::HELO, 1, "SERVERAPI=3.3"), shown} << 0
                                  << "HELO 1 SERVERAPI=3.3\n";
    QTest::newRow("COFS in kind") << QStringList{"raw", "COFS", "0"}
                                  << QList<FsbMessage>{FsbMessage(FsbMessage::COFS, 82, "NOTCONNECTED"), shown} << 0
                                  << "COFS 82 NOTCONNECTED\n";
    QTest::newRow("an error, whatever its id") << QStringList{"raw", "WRIT", "10", "x"}
                                               << QList<FsbMessage>{error, FsbMessage(FsbMessage::ANSW, WriteId::Theme, "OK")} << 1 << "NCMD 11 ERROR\n";
    QTest::newRow("unknown command")
        << QStringList{"raw", "FSST", "2"}
        << QList<FsbMessage>{FsbMessage(FsbMessage::ANSW, AnswerId::UnknownCommand, "Unknown Command"), aircraft} << 1
        << "ANSW 88 Unknown Command\n";
    QTest::newRow("--all prints on") << QStringList{"raw", "--all", "300", "REQUEST", "2"}
                                     << QList<FsbMessage>{shown, aircraft, error, aircraft} << 1
                                     << "ANSW 20 OK\nANSW 2 Height=1\nNCMD 11 ERROR\nANSW 2 Height=1\n";
}

void tst_Client::rawEndsOnItsAnswer()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<FsbMessage>, sent);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    const Run run = runAgainstScript(arguments, [&](const FsbMessage &) {
        return Reply{Reply::Answer, sent.first(), sent.mid(1)};
    }, m_folder.path());
    QCOMPARE(run.out, output);
    QCOMPARE(run.exitCode, exitCode);
}

void tst_Client::closedConnectionExitsThree_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("closeOn"); // the command whose message the bridge hangs up on
    QTest::addColumn<QString>("error");
    QTest::newRow("status, on HELO") << QStringList{"status"} << int(FsbMessage::HELO)
                                     << "halvane-client: the bridge closed the connection before answering HELO 1\n";
    QTest::newRow("aircraft, after COFS") << QStringList{"aircraft"} << int(FsbMessage::REQUEST)
                                          << "halvane-client: the bridge closed the connection before answering REQUEST 2\n";
    QTest::newRow("raw") << QStringList{"raw", "WRIT", "3", "x"} << int(FsbMessage::WRIT)
                         << "halvane-client: the bridge closed the connection\n";
}

void tst_Client::closedConnectionExitsThree()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, closeOn);
    QFETCH(QString, error);
    const Run run = runAgainstScript(arguments, [&](const FsbMessage &message) {
        if (message.command() == closeOn)
            return Reply{Reply::Close, FsbMessage()};
        return connectedAs(6, 1);
    }, m_folder.path());
    QCOMPARE(run.err, error);
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.out, QString());
}

void tst_Client::statusNamesTheNumbers_data()
{
    QTest::addColumn<int>("simType");
    QTest::addColumn<int>("link");
    QTest::addColumn<QString>("typeLines"); // the two lines of numbers, as printed
    QTest::newRow("P3D v4 over FSUIPC") << 6 << 1 << "Simulator type: 6 (Prepar3D v4)|Link type: 1 (FSUIPC)";
    QTest::newRow("FSX over SimConnect") << 3 << 2 << "Simulator type: 3 (FSX, ESP or Prepar3D v3)|Link type: 2 (SimConnect)";
    QTest::newRow("both links") << 10 << 3 << "Simulator type: 10 (Prepar3D v5 or v6)|Link type: 3 (FSUIPC and SimConnect)";
    QTest::newRow("FlightGear") << 20 << 4 << "Simulator type: 20 (FlightGear)|Link type: 4 (FlightGear)";
    QTest::newRow("X-Plane") << 21 << 5 << "Simulator type: 21 (X-Plane)|Link type: 5 (X-Plane)";
    QTest::newRow("Auto, FS2004") << 2 << 0 << "Simulator type: 2 (FS2004)|Link type: 0 (Auto)";
    QTest::newRow("numbers without a name") << 99 << 7 << "Simulator type: 99|Link type: 7";
}

void tst_Client::statusNamesTheNumbers()
{
    QFETCH(int, simType);
    QFETCH(int, link);
    QFETCH(QString, typeLines);
    const Run run = runAgainstScript({QStringLiteral("status")}, [&](const FsbMessage &message) {
        if (message.command() == FsbMessage::HELO)
            return Reply{Reply::Answer, FsbMessage(FsbMessage::HELO, 1, "SERVERAPI=3.3")};
        return connectedAs(simType, link);
    }, m_folder.path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QStringList expected = typeLines.split(QLatin1Char('|'));
    QCOMPARE(run.out, QStringLiteral("Bridge API: 3.3\nSimulator: connected\n%1\nSimulator name: Sim\n%2\nLink name: Link\n")
                          .arg(expected.at(0), expected.at(1)));
}

void tst_Client::jsonKeepsTheBytes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("hex"); // whether "bytes_hex" must come beside "text"
    QTest::newRow("UTF-8") << QByteArray("Name=Z\xc3\xbcrich") << false;
    QTest::newRow("NUL is UTF-8") << QByteArray("A\0B", 3) << false;
    QTest::newRow("Latin-1") << QByteArray("Name=Z\xfcrich") << true;
    QTest::newRow("overlong NUL") << QByteArray("A\xc0\x80" "B") << true;
    QTest::newRow("cut short") << QByteArray("Name=\xe2\x82") << true;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << true;
}

void tst_Client::jsonKeepsTheBytes()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, hex);
    const Run run = runAgainstScript({QStringLiteral("--json"), QStringLiteral("aircraft")}, [&](const FsbMessage &message) {
        if (message.command() == FsbMessage::COFS)
            return connectedAs(6, 1);
        return Reply{Reply::Answer, FsbMessage(FsbMessage::ANSW, 2, text)};
    }, m_folder.path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QJsonParseError parsed;
    const QJsonObject object = QJsonDocument::fromJson(run.out.toUtf8(), &parsed).object();
    QVERIFY2(parsed.error == QJsonParseError::NoError, qPrintable(run.out));
    QCOMPARE(object.contains(QStringLiteral("bytes_hex")), hex);
    const QString shown = object.value(QStringLiteral("text")).toString();
    const QByteArray exact = hex ? QByteArray::fromHex(object.value(QStringLiteral("bytes_hex")).toString().toLatin1())
                                 : shown.toUtf8();
    QCOMPARE(exact, text);
    QCOMPARE(shown, QString::fromUtf8(text.constData(), text.size()));
}

void tst_Client::badOptionSaysWhy_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    const QString timeout = "halvane-client: --timeout takes 0.001 to 86400 seconds\nTry 'halvane-client --help'.\n";
    QTest::newRow("timeout below 1 ms") << QStringList{"--timeout", "0.0009", "status"} << timeout;
    QTest::newRow("timeout 0") << QStringList{"--timeout", "0", "status"} << timeout;
    QTest::newRow("timeout not a number") << QStringList{"--timeout", "nan", "status"} << timeout;
    QTest::newRow("timeout over a day") << QStringList{"--timeout", "86401", "status"} << timeout;
    QTest::newRow("port 0") << QStringList{"--port", "0", "status"}
                            << "halvane-client: --port takes 1 to 65535\nTry 'halvane-client --help'.\n";
}

void tst_Client::badOptionSaysWhy()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const Run run = runClient(arguments, m_folder.path());
    QCOMPARE(run.err, error);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
}

void tst_Client::watchPrintsTheFeed_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("ipv6"); // the bridge on ::1
    QTest::newRow("fields") << false << false;
    QTest::newRow("json") << true << false;
    QTest::newRow("fields, bridge on IPv6") << false << true;
}

void tst_Client::watchPrintsTheFeed()
{
    QFETCH(bool, json);
    QFETCH(bool, ipv6);
    if (ipv6 && !m_bridge6)
        QSKIP("this machine has no IPv6 loopback (::1) to run a bridge on");
    QVERIFY(m_sim->carryOut("set alt 8000"));
    QStringList arguments{QStringLiteral("watch"), QStringLiteral("--count"), QStringLiteral("2")};
    if (json)
        arguments << QStringLiteral("--json");
    const Run run = ipv6 ? runClient(QStringList{QStringLiteral("--host"), QStringLiteral("::1"), QStringLiteral("--port"),
                                                 QString::number(m_bridge6->port())} + arguments,
                                     m_folder.path())
                         : client(arguments);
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

void tst_Client::iniOfTheConfigFolder_data()
{
    // Each ini names its own loopback address, so the error names the one that was read.
    QTest::addColumn<QString>("here");       // [interface] ip of the working folder's ini
    QTest::addColumn<QString>("home");       // of ~/.config/halvane-bridge/halvane_bridge.ini
    QTest::addColumn<QString>("configHome"); // of $XDG_CONFIG_HOME/halvane-bridge/halvane_bridge.ini
    QTest::addColumn<QString>("reached");
    QTest::newRow("none here: the config folder's") << "" << "127.0.0.3" << "" << "127.0.0.3";
    QTest::newRow("the working folder's first") << "127.0.0.2" << "127.0.0.3" << "" << "127.0.0.2";
    QTest::newRow("XDG_CONFIG_HOME before ~/.config") << "" << "127.0.0.3" << "127.0.0.4" << "127.0.0.4";
}

void tst_Client::iniOfTheConfigFolder()
{
    QFETCH(QString, here);
    QFETCH(QString, home);
    QFETCH(QString, configHome);
    QFETCH(QString, reached);
    const quint16 port = deadPort();
    QTemporaryDir root;
    const auto writeIni = [&](const QString &folder, const QString &ip) {
        if (ip.isEmpty())
            return true;
        QFile ini(root.filePath(folder) + QStringLiteral("/halvane_bridge.ini"));
        return QDir().mkpath(root.filePath(folder)) && ini.open(QIODevice::WriteOnly)
               && ini.write(QStringLiteral("[interface]\nip=%1\nport=%2\n").arg(ip).arg(port).toUtf8()) > 0;
    };
    QVERIFY(writeIni(QStringLiteral("work"), here));
    QVERIFY(writeIni(QStringLiteral("home/.config/halvane-bridge"), home));
    QVERIFY(writeIni(QStringLiteral("xdg/halvane-bridge"), configHome));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("work"))));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    if (configHome.isEmpty())
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    else
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("xdg")));
    const Run run = runClient({QStringLiteral("--timeout"), QStringLiteral("2"), QStringLiteral("status")},
                              root.filePath(QStringLiteral("work")), environment);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith(QStringLiteral("halvane-client: cannot reach the bridge at %1:%2: ").arg(reached).arg(port)),
             qPrintable(run.err));
}

void tst_Client::helpListsEveryCommand()
{
    const Run run = runClient({QStringLiteral("--help")}, m_folder.path());
    QCOMPARE(run.exitCode, 0);
    for (const char *word : {"--host", "--port", "--json", "--timeout", "--count", "status", "aircraft", "fuel",
                             "payload", "radios", "set-radios", "set-fuel", "set-payload", "metar", "wind",
                             "weather FILE", "theme NAME", "text TEXT", "custom-weather", "watch", "raw [--all MS] CMD ID",
                             // what each exit status means, how --json keeps bytes, where the ini is read
                             "  2  nothing answered", "  3  the bridge closed the connection", "\"bytes_hex\"",
                             "~/.config/halvane-bridge/",
                             // a write that answers OK and leaves a station as it was
                             "MaxWeight is 0 is not written", "MaxWeight=0|Weight=170"})
        QVERIFY2(run.out.contains(QLatin1String(word)), word);
    for (const commandexamples::Example &example : commandexamples::kWrites)
        QVERIFY2(run.out.contains(QStringLiteral("\n  ") + commandexamples::commandLine(example) + QLatin1Char('\n')),
                 example.command);
}

QTEST_GUILESS_MAIN(tst_Client)
#include "tst_client.moc"
