#include "answers.h"
#include "fsbmessage.h"
#include "messagerouter.h"
#include "protocoltexts.h"
#include "readrequesthandler.h"
#include "requestconnection.h"
#include "scriptedinterface.h"
#include "serversettings.h"
#include "udptargets.h"
#include "writerequesthandler.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The REQUEST and WRIT handlers through a connection of our own: no socket, no thread. What a
// handler did is one list, in order: its answers, log lines and notices.

namespace {

class FakeSettings : public ServerSettings
{
public:
    QString ip() const override { return QStringLiteral("127.0.0.1"); }
    int port() const override { return 0; }
    int portUdp() const override { return 7744; }
    int interfaceType() const override { return 1; }
    QString pathFs() const override { return pathFsValue; }
    QString installPath() const override { return installPathValue; }
    int logLevel() const override { return LogLevel::Info; }
    ServerLimits limits() const override { return ServerLimits(); }

    QString pathFsValue = QStringLiteral("/nonexistent-halvane-sim");
    QString installPathValue = QStringLiteral("/nonexistent-halvane-client");
};

class FakeConnection : public RequestConnection
{
public:
    qint64 sendMessage(const FsbMessage &message) override
    {
        events << QStringLiteral("answer %1 %2 %3")
                      .arg(message.command())
                      .arg(message.messageId())
                      .arg(QString::fromUtf8(message.payloadRef()));
        return message.toWire().size();
    }
    void log(const QString &text, int level) override { events << QStringLiteral("log %1 %2").arg(level).arg(text); }
    FsInterfaceBase *simInterface() const override { return link.get(); }
    const ServerSettings *settings() const override { return withSettings ? &settingsValue : nullptr; }
    int udpPort() const override { return port; }
    UdpTargets &udpTargets() override { return targets; }
    void notify(Notice notice, const QString &text) override
    {
        static const char *const names[] = {"SimText", "RemoteAddressUdp", "GpsWindow", "WindowRequestStart",
                                            "WindowRequestStop", "ActivateWeather", "SimulatedKeyPressed",
                                            "ClientApiVersion"};
        events << QStringLiteral("notice %1 %2").arg(QLatin1String(names[int(notice)]), text).trimmed();
    }

    QStringList events;
    std::unique_ptr<ScriptedInterface> link = std::make_unique<ScriptedInterface>();
    FakeSettings settingsValue;
    bool withSettings = true;
    int port = 7750;
    UdpTargets targets;
};

// The link answers `result` to every operation; below 0, the connection has no link.
void setLinkResult(FakeConnection &connection, int result)
{
    if (result < 0) {
        connection.link.reset();
        return;
    }
    for (const char *operation : {"RequestAircraft", "RequestAircraftFuel", "RequestAircraftPayload",
                                  "RequestAircraftRadios", "RequestSimDateTime", "SetAircraftFuel",
                                  "SetAircraftPayload", "SetAircraftRadios", "SetWeatherModeCustom", "SetXPWeather",
                                  "SetXPWind", "SetWeatherMetar", "SetNewWeather", "SetWeatherTheme", "SetWind",
                                  "WriteData14", "WriteData15", "ShowText"})
        connection.link->setResult(QLatin1String(operation), result);
}

template <typename Record>
QString recordAnswer(const Record &record)
{
    return QStringLiteral("answer 7 %1 %2")
        .arg(recordMessage(FsbMessage::ANSW, record).messageId())
        .arg(QString::fromUtf8(recordMessage(FsbMessage::ANSW, record).payloadRef()));
}

constexpr int kNoLink = -1;

} // namespace

class tst_RequestHandlers : public QObject
{
    Q_OBJECT

private slots:
    void requests_data();
    void requests();
    void iniFileUpToItsFirstNul();
    void udpTargetsUpToTheLimit_data();
    void udpTargetsUpToTheLimit();
    void writes_data();
    void writes();
    void hostNameTargetIsResolved();
    void clientTextStaysOnItsLogLine_data();
    void clientTextStaysOnItsLogLine();
};

void tst_RequestHandlers::requests_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("linkResult");
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("calls");

    const ScriptedInterface sample;
    // Every error answer follows a warning saying why.
    auto failed = [](int id, const QString &why) {
        return QStringList{QStringLiteral("log 2 (ServerThread) - REQUEST %1 answered with its error: %2").arg(id).arg(why),
                           QStringLiteral("answer 8 %1 ERROR").arg(id)};
    };
    const QString noPort = QStringLiteral("every UDP port up to 65535 was held when this connection came");
    const QString noLink = QStringLiteral("the connection has no simulator link");
    QTest::newRow("udp port") << 84 << QByteArray() << 0 << 7750 << QStringList{"answer 7 84 7750"} << QStringList{};
    QTest::newRow("udp port, none free") << 84 << QByteArray() << 0 << 0 << failed(84, noPort) << QStringList{};
    QTest::newRow("register") << 25 << QByteArray("10.0.0.2") << 0 << 7750
                              << QStringList{"notice RemoteAddressUdp 10.0.0.2", "answer 7 25 7750"} << QStringList{};
    QTest::newRow("register without a port") << 25 << QByteArray("10.0.0.2") << 0 << 0
                                             << failed(25, noPort) << QStringList{};
    QTest::newRow("register an address written with blanks") << 25 << QByteArray(" 10.0.0.2\r\n") << 0 << 7750
                                                             << QStringList{"notice RemoteAddressUdp 10.0.0.2",
                                                                            "answer 7 25 7750"}
                                                             << QStringList{};
    // A port answered for a text the feed cannot send to would be a port with nothing sent.
    const auto unresolved = [](const QString &text) {
        return QStringList{
            QStringLiteral("log 2 (ServerThread) - UDP target \"%1\" refused: no address found for it within 2 s").arg(text),
            "answer 8 25 ERROR"};
    };
    QTest::newRow("register no host name") << 25 << QByteArray("not an address") << 0 << 7750
                                           << unresolved("not an address") << QStringList{};
    QTest::newRow("register nothing") << 25 << QByteArray() << 0 << 7750 << unresolved("") << QStringList{};
    QTest::newRow("register a name no resolver knows") << 25 << QByteArray("halvane-no-such-host.invalid") << 0 << 7750
                                                       << unresolved("halvane-no-such-host.invalid") << QStringList{};
    QTest::newRow("register a text with a line break") << 25 << QByteArray("10.0.0.2\n10.0.0.3\x1b") << 0 << 7750
                                                       << unresolved("10.0.0.2\\n10.0.0.3\\x1B") << QStringList{};
    QTest::newRow("aircraft") << 2 << QByteArray() << 0 << 7750 << QStringList{recordAnswer(sample.aircraft)}
                              << QStringList{"RequestAircraft"};
    QTest::newRow("aircraft, simulator not running")
        << 2 << QByteArray() << 19 << 7750 << failed(2, "RequestAircraft answered 19 (simulator not running)")
        << QStringList{"RequestAircraft"};
    QTest::newRow("aircraft, no link") << 2 << QByteArray() << kNoLink << 7750 << failed(2, noLink) << QStringList{};
    QTest::newRow("payload") << 4 << QByteArray() << 0 << 7750 << QStringList{recordAnswer(sample.payload)}
                             << QStringList{"RequestAircraftPayload"};
    QTest::newRow("fuel refused") << 3 << QByteArray() << 8 << 7750
                                  << failed(3, "RequestAircraftFuel answered 8 (link error)")
                                  << QStringList{"RequestAircraftFuel"};
    QTest::newRow("payload, an unknown result") << 4 << QByteArray() << 77 << 7750
                                                << failed(4, "RequestAircraftPayload answered 77")
                                                << QStringList{"RequestAircraftPayload"};
    QTest::newRow("radios, no link") << 18 << QByteArray() << kNoLink << 7750 << failed(18, noLink) << QStringList{};
    QTest::newRow("radios") << 18 << QByteArray() << 0 << 7750 << QStringList{recordAnswer(sample.radios)}
                            << QStringList{"RequestAircraftRadios"};
    QTest::newRow("time") << 23 << QByteArray() << 0 << 7750 << QStringList{"answer 7 23 time=1700000000"}
                          << QStringList{"RequestSimDateTime"};
    QTest::newRow("time not supported")
        << 23 << QByteArray() << 200 << 7750 << failed(23, "RequestSimDateTime answered 200 (not supported by this link)")
        << QStringList{"RequestSimDateTime"};
    QTest::newRow("x-plane window, start") << 26 << QByteArray("start") << 0 << 7750
                                           << QStringList{"notice WindowRequestStart", "answer 7 26 WINDOWNOTFOUND"}
                                           << QStringList{};
    QTest::newRow("x-plane window, stop") << 26 << QByteArray("stop") << 0 << 7750
                                          << QStringList{"notice WindowRequestStop", "answer 7 26 WINDOWNOTFOUND"}
                                          << QStringList{};
    QTest::newRow("gps window") << 27 << QByteArray("0x1234") << 0 << 7750 << QStringList{"notice GpsWindow 0x1234"}
                                << QStringList{};
    QTest::newRow("silent") << 85 << QByteArray() << 0 << 7750 << QStringList{} << QStringList{};
    QTest::newRow("unknown id") << 99 << QByteArray() << 0 << 7750 << QStringList{} << QStringList{};
    QTest::newRow("a write's id") << 7 << QByteArray() << 0 << 7750 << QStringList{} << QStringList{};
}

void tst_RequestHandlers::requests()
{
    QFETCH(int, id);
    QFETCH(QByteArray, payload);
    QFETCH(int, linkResult);
    QFETCH(int, port);
    QFETCH(QStringList, events);
    QFETCH(QStringList, calls);

    FakeConnection connection;
    setLinkResult(connection, linkResult);
    connection.port = port;
    ReadRequestHandler(connection).handleRequest(FsbMessage(FsbMessage::REQUEST, quint8(id), payload));
    QCOMPARE(connection.events, events);
    if (connection.link)
        QCOMPARE(connection.link->calls(), calls);
}

void tst_RequestHandlers::iniFileUpToItsFirstNul()
{
    QTemporaryDir folder;
    QFile ini(folder.filePath(QStringLiteral("halvane.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QByteArray("[main]\nkey=1\n\0after", 19));
    ini.close();

    FakeConnection connection;
    connection.settingsValue.installPathValue = folder.path();
    ReadRequestHandler(connection).handleRequest(FsbMessage(FsbMessage::REQUEST, 24, ""));
    QCOMPARE(connection.events, QStringList{"answer 7 24 [main]\nkey=1\n"});

    FakeConnection missing;
    ReadRequestHandler(missing).handleRequest(FsbMessage(FsbMessage::REQUEST, 24, ""));
    QCOMPARE(missing.events, (QStringList{"log 2 (ServerThread) - REQUEST 24 answered with its error: cannot read "
                                          "/nonexistent-halvane-client/halvane.ini: No such file or directory",
                                          "answer 8 24 ERROR"}));

    FakeConnection withoutSettings;
    withoutSettings.withSettings = false;
    ReadRequestHandler(withoutSettings).handleRequest(FsbMessage(FsbMessage::REQUEST, 24, ""));
    QCOMPARE(withoutSettings.events, (QStringList{"log 2 (ServerThread) - REQUEST 24 answered with its error: the "
                                                  "connection has no settings to find the file by",
                                                  "answer 8 24 ERROR"}));
}

void tst_RequestHandlers::udpTargetsUpToTheLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("addresses"); // registered in turn on one connection
    QTest::addColumn<int>("notices");           // targets handed to the feed
    QTest::addColumn<QStringList>("lastEvents");

    QStringList eight;
    for (int i = 1; i <= 8; ++i)
        eight << QStringLiteral("10.0.0.%1").arg(i);
    const QString refused9 = QStringLiteral(
        "log 2 (ServerThread) - UDP target 10.0.0.9 refused: the connection has 8 already (maxudptargets)");
    QTest::newRow("a ninth distinct address is refused")
        << 8 << eight + QStringList{"10.0.0.9"} << 8 << QStringList{refused9, "answer 8 25 ERROR"};
    QTest::newRow("an address held already is no new target")
        << 8 << eight + QStringList{"10.0.0.3"} << 8 << QStringList{"answer 7 25 7750"};
    QTest::newRow("held already, written otherwise")
        << 8 << QStringList{"::1", " 0:0:0:0:0:0:0:1\n"} << 1 << QStringList{"answer 7 25 7750"};
    QTest::newRow("after a refusal, a held one still answers")
        << 8 << eight + QStringList{"10.0.0.9", "10.0.0.8"} << 8 << QStringList{"answer 7 25 7750"};
    QTest::newRow("the limit from the settings")
        << 2 << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"} << 2
        << QStringList{"log 2 (ServerThread) - UDP target 10.0.0.3 refused: the connection has 2 already "
                       "(maxudptargets)",
                       "answer 8 25 ERROR"};
}

void tst_RequestHandlers::udpTargetsUpToTheLimit()
{
    QFETCH(int, limit);
    QFETCH(QStringList, addresses);
    QFETCH(int, notices);
    QFETCH(QStringList, lastEvents);

    FakeConnection connection;
    connection.targets = UdpTargets(limit);
    int noticed = 0;
    for (const QString &address : addresses) {
        connection.events.clear();
        ReadRequestHandler(connection).handleRequest(
            FsbMessage(FsbMessage::REQUEST, 25, address.toUtf8()));
        noticed += static_cast<int>(connection.events.filter(QStringLiteral("notice RemoteAddressUdp")).size());
    }
    QCOMPARE(noticed, notices);
    QCOMPARE(connection.events, lastEvents);
}

// What the socket tests (tst_writes) cannot see: notices, log lines and their order beside
// the answers, and the answer each row gives with no link at all.
void tst_RequestHandlers::writes_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("linkResult");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("calls");

    const QByteArray fuel = protocoltexts::kOneTank;
    using L = QStringList;
    auto notWritten = [](int id, const QString &why) {
        return L{QStringLiteral("log 2 (ServerThread) - WRIT %1 not written: %2").arg(id).arg(why),
                 QStringLiteral("answer 8 %1 ERROR").arg(id)};
    };
    const QString noLink = QStringLiteral("the connection has no simulator link");
    QTest::newRow("fuel") << 3 << fuel << 0 << L{"answer 7 3 OK"} << L{"SetAircraftFuel"};
    QTest::newRow("fuel, no link") << 3 << fuel << kNoLink << notWritten(3, noLink) << L{};
    QTest::newRow("fuel refused") << 3 << fuel << 8 << notWritten(3, "SetAircraftFuel answered 8 (link error)")
                                  << L{"SetAircraftFuel"};
    QTest::newRow("fuel, empty text") << 3 << QByteArray() << 0
                                      << L{"log 2 (ServerThread) - WRIT 3 not written: empty text", "answer 8 3 ERROR"}
                                      << L{};
    QTest::newRow("custom weather, no link") << 22 << QByteArray() << kNoLink << notWritten(22, noLink) << L{};
    QTest::newRow("show text") << 20 << QByteArray("Cleared to land") << 8
                               << L{"notice SimText Cleared to land", "answer 7 20 OK"} << L{"ShowText"};
    QTest::newRow("show text, no link") << 20 << QByteArray("hi") << kNoLink << L{"notice SimText hi", "answer 7 20 OK"}
                                        << L{};
    QTest::newRow("x-plane weather, no link") << 9 << QByteArray("1:2:3") << kNoLink << L{"answer 7 9 OK"} << L{};
    QTest::newRow("metar, taken once") << 8 << QByteArray("EDDF 121250Z 27015KT") << 0 << L{"answer 7 8 OK"}
                                       << L{"SetWeatherMetar"};
    QTest::newRow("metar, a link that takes none")
        << 8 << QByteArray("EDDF 121250Z 27015KT") << 200
        << notWritten(8, "SetWeatherMetar answered 200 (not supported by this link)") << L{"SetWeatherMetar"};
    QTest::newRow("surface wind of two fields") << 6 << QByteArray("dir=270:speed=15") << 0
                                                << L{"log 2 (ServerThread) - WRIT 6 not written: the wind text does not "
                                                     "have its three fields",
                                                     "answer 7 6 OK"}
                                                << L{};
    QTest::newRow("raw data, no link") << 14 << QByteArray("x") << kNoLink << L{"answer 7 14 OK"} << L{};
    QTest::newRow("decimal number") << 17 << QByteArray("42") << 0 << L{"answer 7 17 OK"} << L{};
    QTest::newRow("activate weather") << 16 << QByteArray() << 0 << L{"answer 7 16 OK", "notice ActivateWeather"} << L{};
    QTest::newRow("key press") << 86 << QByteArray("F1") << 0 << L{"notice SimulatedKeyPressed F1"} << L{};
    QTest::newRow("full weather, empty text") << 7 << QByteArray() << 0
                                              << L{"log 2 (ServerThread) - WRIT 7 not written: empty text",
                                                   "answer 8 7 ERROR"}
                                              << L{};
    QTest::newRow("theme") << 10 << QByteArray("Stormy") << 0 << L{"answer 7 10 OK", "log 1 Set weather theme Stormy"}
                           << L{"SetWeatherTheme"};
    QTest::newRow("theme refused") << 10 << QByteArray("Stormy") << 8
                                   << notWritten(10, "SetWeatherTheme answered 8 (link error)") << L{"SetWeatherTheme"};
    QTest::newRow("theme, no link") << 10 << QByteArray("Stormy") << kNoLink << notWritten(10, noLink) << L{};
    QTest::newRow("theme files, no simulator folder")
        << 11 << QByteArray("data") << 0
        << L{"log 1 (ServerThread) - Set Weather theme request",
             "log 3 (ServerThread) - Directory not found /nonexistent-halvane-sim/Weather/themes/",
             "answer 8 11 ERROR, WRONG FS PATH"}
        << L{};
    QTest::newRow("unknown id") << 99 << QByteArray("x") << 0 << L{} << L{};
    QTest::newRow("a request's id") << 2 << QByteArray() << 0 << L{} << L{};
}

void tst_RequestHandlers::writes()
{
    QFETCH(int, id);
    QFETCH(QByteArray, payload);
    QFETCH(int, linkResult);
    QFETCH(QStringList, events);
    QFETCH(QStringList, calls);

    FakeConnection connection;
    setLinkResult(connection, linkResult);
    WriteRequestHandler(connection).handleWrite(FsbMessage(FsbMessage::WRIT, quint8(id), payload));
    QCOMPARE(connection.events, events);
    if (connection.link)
        QCOMPARE(connection.link->calls(), calls);
}

QTEST_GUILESS_MAIN(tst_RequestHandlers)
// A host name is looked up once and the feed is handed the address, never the name.
void tst_RequestHandlers::hostNameTargetIsResolved()
{
    FakeConnection connection;
    ReadRequestHandler(connection).handleRequest(FsbMessage(FsbMessage::REQUEST, 25, "localhost"));
    QCOMPARE(connection.events.size(), 2);
    const QString notice = QStringLiteral("notice RemoteAddressUdp ");
    QVERIFY2(connection.events.at(0).startsWith(notice), qPrintable(connection.events.at(0)));
    QVERIFY(QHostAddress(connection.events.at(0).mid(notice.size())).isLoopback());
    QCOMPARE(connection.events.at(1), QStringLiteral("answer 7 25 7750"));
    QCOMPARE(connection.targets.size(), 1);
}

// What a client sends never starts a line of the log of its own.
void tst_RequestHandlers::clientTextStaysOnItsLogLine_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("logged");

    QTest::newRow("version") << int(FsbMessage::HELO) << 1 << QByteArray("CLIENTAPI=3.4")
                             << "log 3 (ServerThread) - Wrong Client/Server Version, Client:3.4, Server:3.3";
    QTest::newRow("version with a line of its own")
        << int(FsbMessage::HELO) << 1 << QByteArray("CLIENTAPI=3.4\n2024-05-01T14:03:27.512 1 (Server) - Server stopped")
        << "log 3 (ServerThread) - Wrong Client/Server Version, Client:3.4\\n2024-05-01T14:03:27.512 1 (Server) - "
           "Server stopped, Server:3.3";
    QTest::newRow("theme name") << int(FsbMessage::WRIT) << 10 << QByteArray("Storm\r\n\ty")
                                << "log 1 Set weather theme Storm\\r\\n\\ty";
}

void tst_RequestHandlers::clientTextStaysOnItsLogLine()
{
    QFETCH(int, command);
    QFETCH(int, id);
    QFETCH(QByteArray, payload);
    QFETCH(QString, logged);

    FakeConnection connection;
    MessageRouter router(connection);
    router.setServerApiVersion(QStringLiteral("3.3"));
    router.dispatch(FsbMessage(static_cast<quint8>(command), static_cast<quint8>(id), payload));
    QCOMPARE(connection.events.filter(QRegularExpression(QStringLiteral("^log "))), QStringList{logged});
}

#include "tst_requesthandlers.moc"
