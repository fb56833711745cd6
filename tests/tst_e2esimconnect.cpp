// The bridge with the SimConnect link, both links, and "Auto" against the simulator stand-in,
// all as real processes. One bridge and one stand-in per link kind.
#include "e2eprocesses.h"
#include "testclient.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

QMap<QString, QString> fieldsOf(const QByteArray &text)
{
    QMap<QString, QString> fields;
    for (const QString &field : QString::fromUtf8(text).split(QLatin1Char(':')))
        fields.insert(field.section(QLatin1Char('='), 0, 0), field.section(QLatin1Char('='), 1));
    return fields;
}

QByteArray ok(int id)
{
    return wire(FsbMessage::ANSW, static_cast<quint8>(id), "OK");
}

QByteArray error(int id)
{
    return wire(FsbMessage::ERROR_ANSWER, static_cast<quint8>(id), "ERROR");
}

} // namespace

class tst_E2eSimConnect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void statusNamesTheLink();
    void statusOpensTheLinkOncePerConnection();
    void statusWaitsForTheOpenMessage();
    void simulatorWithoutOpenMessageIsConnected();
    void recordsAreRead();
    void fuelAndPayloadAreWritten();
    void metar();
    void slowSimulatorsRefusalIsAnError();
    void themes();
    void themeFilesAreWrittenAndLoaded();
    void customWeatherAndText();
    void feedCarriesTheModel();
    void stoppedSimulatorIsAnError();
    void feedResumesWhenTheSimulatorComesBack();
    void simulatorWithoutWeatherIsSentNone();

private:
    // The bridge and the stand-in started again, the stand-in with these options more.
    void restartWith(const QStringList &moreSimOptions);

    QByteArray exchange(quint8 command, quint8 id, const QByteArray &payload = QByteArray());

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TestSimProcess> m_sim;
    std::unique_ptr<BridgeProcess> m_bridge;
    std::unique_ptr<Client> m_client;
    QString m_simFolder;
    QString m_desktop;
};

void tst_E2eSimConnect::initTestCase_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QString>("link"); // INTERFACETYPE and INTERFACENAME of the status answer
    // What makes the link that reads the aircraft refuse it, and what ends that.
    QTest::addColumn<QByteArray>("haltAircraft");
    QTest::addColumn<QByteArray>("resumeAircraft");
    QTest::newRow("SimConnect") << 2 << QStringList() << "INTERFACETYPE=2;INTERFACENAME=SimConnect"
                                << QByteArray("sim stop") << QByteArray("sim start");
    // Both links read the aircraft through FSUIPC, which refuses it while the simulator is in a menu.
    QTest::newRow("FSUIPC & SimConnect") << 3 << QStringList() << "INTERFACETYPE=3;INTERFACENAME=FSUIPC + SimConnect"
                                         << QByteArray("menu on") << QByteArray("menu off");
    QTest::newRow("Auto, SimConnect only") << 0 << QStringList{"--no-fsuipc"} << "INTERFACETYPE=2;INTERFACENAME=SimConnect"
                                           << QByteArray("sim stop") << QByteArray("sim start");
}

void tst_E2eSimConnect::init()
{
    QFETCH_GLOBAL(int, kind);
    QFETCH_GLOBAL(QStringList, simOptions);
    m_folder = std::make_unique<QTemporaryDir>();
    const QString desktop = m_folder->filePath(QStringLiteral("desktop"));
    m_desktop = desktop;
    m_simFolder = m_folder->filePath(QStringLiteral("sim"));
    QVERIFY(QDir().mkpath(desktop));
    QVERIFY(QDir().mkpath(m_simFolder + QStringLiteral("/Weather/themes")));
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 udpPort = probe.localPort();
    probe.close();

    m_sim = std::make_unique<TestSimProcess>();
    QVERIFY(m_sim->start(simOptions + QStringList{"--themes-folder", m_simFolder + "/Weather/themes"}, desktop));
    m_bridge = std::make_unique<BridgeProcess>();
    QVERIFY(m_bridge->start(m_folder->path(), desktop, kind, udpPort, m_simFolder));
    m_client = std::make_unique<Client>();
    QVERIFY(m_client->connectTo(m_bridge->port()));
}

void tst_E2eSimConnect::cleanup()
{
    m_client.reset();
    if (m_bridge)
        QVERIFY(m_bridge->stop());
    m_bridge.reset();
    if (m_sim)
        m_sim->quit();
    m_sim.reset();
    m_folder.reset();
}

QByteArray tst_E2eSimConnect::exchange(quint8 command, quint8 id, const QByteArray &payload)
{
    return m_client->exchange(command, id, payload);
}

void tst_E2eSimConnect::statusNamesTheLink()
{
    QFETCH_GLOBAL(QString, link);
    const QByteArray answer = exchange(FsbMessage::COFS, 0);
    const QRegularExpression form(QStringLiteral("^@0002;0081;\\d{8};CONNECTED;FSTYPE=\\d+;FSNAME=[^;]+;")
                                  + QRegularExpression::escape(link) + "$");
    QVERIFY2(form.match(QString::fromUtf8(answer)).hasMatch(), answer.constData());
}

// A status command on a link already open answers from it; each connection has a session of
// its own.
void tst_E2eSimConnect::statusOpensTheLinkOncePerConnection()
{
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    Client second;
    QVERIFY(second.connectTo(m_bridge->port()));
    QVERIFY(second.exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QVERIFY(second.exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QVERIFY(m_sim->ok(QStringLiteral("set lat 1"))); // every open is told before this answer
    QCOMPARE(m_sim->pendingNames().count(QStringLiteral("simconnect-open")), 2);
}

// The open message comes 2 s after the call here, later than a fixed settle of a second
// would reach; the status answer still names the simulator, as it waited for the message.
void tst_E2eSimConnect::statusWaitsForTheOpenMessage()
{
    QFETCH_GLOBAL(int, kind);
    if (kind == 3)
        QSKIP("FSUIPC names the simulator where both links are in use");
    QVERIFY(m_sim->carryOut("simconnect delay 2000"));
    const QByteArray status = exchange(FsbMessage::COFS, 0);
    QVERIFY2(status.contains(";FSNAME=Halvane TestSim;"), status.constData());
    QVERIFY(m_sim->carryOut("simconnect delay 5"));
    QVERIFY(exchange(FsbMessage::REQUEST, 2).startsWith("@0007;0002;"));
}

// A simulator that never sends its open message still gets its status answered, and read.
void tst_E2eSimConnect::simulatorWithoutOpenMessageIsConnected()
{
    QVERIFY(m_sim->carryOut("simconnect noopen"));
    const QByteArray status = exchange(FsbMessage::COFS, 0);
    QVERIFY2(status.startsWith("@0002;0081;"), status.constData());
    QTRY_VERIFY_WITH_TIMEOUT(m_bridge->output().contains(" 2 (Interface SimConnect) - the simulator sent no open "
                                                         "message within 3000 ms"),
                             5000);
    QVERIFY(exchange(FsbMessage::REQUEST, 2).startsWith("@0007;0002;"));
}

void tst_E2eSimConnect::recordsAreRead()
{
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QVERIFY(m_sim->carryOut("set alt 9000"));
    QVERIFY(m_sim->carryOut("set fuel-capacity.4 100"));
    QVERIFY(m_sim->carryOut("set com1 12250"));
    const QByteArray aircraft = exchange(FsbMessage::REQUEST, 2);
    QVERIFY2(aircraft.startsWith("@0007;0002;"), aircraft.constData());
    QCOMPARE(fieldsOf(aircraft.mid(20)).value(QStringLiteral("Alt")), QStringLiteral("9000"));
    const QByteArray fuel = exchange(FsbMessage::REQUEST, 3);
    QVERIFY2(fuel.startsWith("@0007;0003;") && fuel.contains("Name=Center|Capacity=100.000000"), fuel.constData());
    QVERIFY(exchange(FsbMessage::REQUEST, 4).startsWith("@0007;0004;"));
    const QByteArray radios = exchange(FsbMessage::REQUEST, 18);
    QVERIFY2(radios.startsWith("@0007;0018;") && radios.contains("comm1active=12250:"), radios.constData());
}

void tst_E2eSimConnect::fuelAndPayloadAreWritten()
{
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QVERIFY(m_sim->carryOut("set fuel-capacity.4 100"));
    QVERIFY(m_sim->carryOut("set payload-count 1"));
    QCOMPARE(exchange(FsbMessage::WRIT, 3, "NumOfStation=1:FuelWeight=6.7:StationID=4|Name=Center|Capacity=100|Level=25"), ok(3));
    QJsonObject event;
    QVERIFY(m_sim->waitForEvent(QStringLiteral("fuel"), &event));
    QCOMPARE(qRound(event.value(QStringLiteral("tanks")).toObject().value(QStringLiteral("4")).toDouble()), 25);
    QCOMPARE(exchange(FsbMessage::WRIT, 4, "NumOfStation=1:StationName=Pilot|Type=0|MaxWeight=250|Weight=160"), ok(4));
    QVERIFY(m_sim->waitForEvent(QStringLiteral("payload"), &event));
}

void tst_E2eSimConnect::metar()
{
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QCOMPARE(exchange(FsbMessage::WRIT, 8, "EDDF 121250Z 27015KT 9999 FEW030 12/05 Q1019"), ok(8));
    QJsonObject event;
    QVERIFY(m_sim->waitForEvent(QStringLiteral("metar"), &event));
    QVERIFY(event.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("EDDF 121250Z")));
    QCOMPARE(exchange(FsbMessage::WRIT, 8, "this is no metar"), error(8));
    QVERIFY(m_sim->waitForEvent(QStringLiteral("metar-rejected")));
    // Upper-case words after a station-like first word are still no METAR groups.
    QCOMPARE(exchange(FsbMessage::WRIT, 8, "THIS IS NOT A METAR"), error(8));
    QVERIFY(m_sim->waitForEvent(QStringLiteral("metar-rejected")));
}

void tst_E2eSimConnect::slowSimulatorsRefusalIsAnError()
{
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    // Every answer comes 150 ms late, in order: the refusal still decides the answer.
    QVERIFY(m_sim->carryOut("simconnect delay 150"));
    QCOMPARE(exchange(FsbMessage::WRIT, 8, "THIS IS NOT A METAR"), error(8));
    QVERIFY(m_sim->waitForEvent(QStringLiteral("metar-rejected")));
    QCOMPARE(exchange(FsbMessage::WRIT, 8, "EDDF 121250Z 27015KT 9999 FEW030 12/05 Q1019"), ok(8));
    QVERIFY(m_sim->waitForEvent(QStringLiteral("metar")));
    QCOMPARE(exchange(FsbMessage::WRIT, 10, "NoSuchTheme"), error(10));
    QVERIFY(m_sim->carryOut("simconnect delay 5"));
}

void tst_E2eSimConnect::themes()
{
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QFile known(m_simFolder + QStringLiteral("/Weather/themes/Stormy.WTB"));
    QVERIFY(known.open(QIODevice::WriteOnly));
    known.close();
    QCOMPARE(exchange(FsbMessage::WRIT, 10, "Stormy"), ok(10));
    QJsonObject event;
    QVERIFY(m_sim->waitForEvent(QStringLiteral("weather-mode"), &event));
    QCOMPARE(event.value(QStringLiteral("mode")).toString(), QStringLiteral("theme"));
    QCOMPARE(exchange(FsbMessage::WRIT, 10, "NoSuchTheme"), error(10));
}

void tst_E2eSimConnect::themeFilesAreWrittenAndLoaded()
{
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QCOMPARE(exchange(FsbMessage::WRIT, 11, QByteArray("theme\0bytes", 11)), ok(11));
    QJsonObject event;
    QVERIFY(m_sim->waitForEvent(QStringLiteral("weather-mode"), &event));
    QVERIFY(event.value(QStringLiteral("theme")).toString().endsWith(QStringLiteral("halvane_bridge.WTB")));
    QFile data(m_simFolder + QStringLiteral("/Weather/themes/halvane_bridge.WTB"));
    QVERIFY(data.open(QIODevice::ReadOnly));
    QCOMPARE(data.readAll(), QByteArray("theme\0bytes", 11));
}

void tst_E2eSimConnect::customWeatherAndText()
{
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QCOMPARE(exchange(FsbMessage::WRIT, 22), ok(22));
    QJsonObject event;
    QVERIFY(m_sim->waitForEvent(QStringLiteral("weather-mode"), &event));
    QCOMPARE(event.value(QStringLiteral("mode")).toString(), QStringLiteral("custom"));
    QCOMPARE(exchange(FsbMessage::WRIT, 20, "Cleared for takeoff"), ok(20));
    QVERIFY(m_sim->waitForEvent(QStringLiteral("text"), &event));
    QCOMPARE(event.value(QStringLiteral("text")).toString(), QStringLiteral("Cleared for takeoff"));
}

void tst_E2eSimConnect::feedCarriesTheModel()
{
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QVERIFY(m_sim->carryOut("set alt 7000"));
    const quint16 port = exchange(FsbMessage::REQUEST, 25, "127.0.0.1").mid(20).toUShort();
    QVERIFY(port != 0);
    QUdpSocket feed;
    QVERIFY(feed.bind(QHostAddress(QHostAddress::LocalHost), port));
    QTRY_VERIFY_WITH_TIMEOUT(feed.hasPendingDatagrams(), 5000);
    QByteArray datagram(static_cast<int>(feed.pendingDatagramSize()), '\0');
    feed.readDatagram(datagram.data(), datagram.size());
    QVERIFY(datagram.startsWith("@0007;0002;"));
    QCOMPARE(fieldsOf(datagram.mid(20)).value(QStringLiteral("Alt")), QStringLiteral("7000"));
}

void tst_E2eSimConnect::stoppedSimulatorIsAnError()
{
    QFETCH_GLOBAL(QByteArray, haltAircraft);
    QFETCH_GLOBAL(QByteArray, resumeAircraft);
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QVERIFY(m_sim->carryOut(haltAircraft));
    QCOMPARE(exchange(FsbMessage::REQUEST, 2), error(2));
    QVERIFY(m_sim->carryOut(resumeAircraft));
    QVERIFY(exchange(FsbMessage::REQUEST, 2).startsWith("@0007;0002;"));
}

// A feed-only client never sends COFS again: the link must come back by itself.
void tst_E2eSimConnect::feedResumesWhenTheSimulatorComesBack()
{
    QFETCH_GLOBAL(QStringList, simOptions);
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    const quint16 port = exchange(FsbMessage::REQUEST, 25, "127.0.0.1").mid(20).toUShort();
    QVERIFY(port != 0);
    QUdpSocket feed;
    QVERIFY(feed.bind(QHostAddress(QHostAddress::LocalHost), port));
    QTRY_VERIFY_WITH_TIMEOUT(feed.hasPendingDatagrams(), 5000);

    const int logBefore = m_bridge->output().size();
    m_sim->kill();
    QTRY_VERIFY_WITH_TIMEOUT(m_bridge->output().mid(logBefore).contains("The simulator is lost"), 10000);
    QCOMPARE(exchange(FsbMessage::REQUEST, 2), error(2));
    while (feed.hasPendingDatagrams())
        feed.receiveDatagram();

    m_sim = std::make_unique<TestSimProcess>();
    QVERIFY(m_sim->start(simOptions + QStringList{"--themes-folder", m_simFolder + "/Weather/themes"}, m_desktop));
    QVERIFY(m_sim->carryOut("set alt 6000"));
    QTRY_VERIFY_WITH_TIMEOUT(feed.hasPendingDatagrams(), 40000);
    QVERIFY(feed.receiveDatagram().data().startsWith("@0007;0002;"));
    QVERIFY(exchange(FsbMessage::REQUEST, 2).startsWith("@0007;0002;"));
    const QByteArray log = m_bridge->output().mid(logBefore);
    QCOMPARE(log.count("The simulator is lost"), 1);
    QCOMPARE(log.count("The simulator is back"), 1);
}

void tst_E2eSimConnect::restartWith(const QStringList &moreSimOptions)
{
    QFETCH_GLOBAL(int, kind);
    QFETCH_GLOBAL(QStringList, simOptions);
    m_client.reset();
    QVERIFY(m_bridge->stop());
    QVERIFY(m_sim->quit());
    const QString desktop = m_folder->filePath(QStringLiteral("desktop"));
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 udpPort = probe.localPort();
    probe.close();
    m_sim = std::make_unique<TestSimProcess>();
    QVERIFY(m_sim->start(simOptions + moreSimOptions + QStringList{"--themes-folder", m_simFolder + "/Weather/themes"},
                         desktop));
    m_bridge = std::make_unique<BridgeProcess>();
    QVERIFY(m_bridge->start(m_folder->path(), desktop, kind, udpPort, m_simFolder));
    m_client = std::make_unique<Client>();
    QVERIFY(m_client->connectTo(m_bridge->port()));
}

void tst_E2eSimConnect::simulatorWithoutWeatherIsSentNone()
{
    QFETCH_GLOBAL(int, kind);
    restartWith({QStringLiteral("--weatherless")});
    if (QTest::currentTestFailed())
        return;
    const QByteArray status = exchange(FsbMessage::COFS, 0);
    QVERIFY2(status.startsWith("@0002;0081;"), status.constData());
    // FSTYPE as the open's major version maps it (11: 12), unless FSUIPC names the simulator.
    if (kind != 3)
        QVERIFY2(status.contains(";FSTYPE=12;"), status.constData());
    QFile stormy(m_simFolder + QStringLiteral("/Weather/themes/Stormy.WTB"));
    QVERIFY(stormy.open(QIODevice::WriteOnly));
    stormy.close();

    // Each weather write answers its error at once; the link calls no weather function.
    QCOMPARE(exchange(FsbMessage::WRIT, 8, "EDDF 121250Z 27015KT 9999 FEW030 12/05 Q1019"), error(8));
    QCOMPARE(exchange(FsbMessage::WRIT, 10, "Stormy"), error(10));
    // Custom mode goes through FSUIPC where both links are in use.
    QCOMPARE(exchange(FsbMessage::WRIT, 22), kind == 3 ? ok(22) : error(22));
    // The theme files are written; loading them is what the simulator does not take.
    QCOMPARE(exchange(FsbMessage::WRIT, 11, QByteArray("theme\0bytes", 11)), ok(11));
    QVERIFY(QFile::exists(m_simFolder + QStringLiteral("/Weather/themes/halvane_bridge.WTB")));

    // Reads, radios, fuel, payload and texts work as before.
    QVERIFY(m_sim->carryOut("set alt 9000"));
    QVERIFY(m_sim->carryOut("set fuel-capacity.4 100"));
    QVERIFY(m_sim->carryOut("set payload-count 1"));
    const QByteArray aircraft = exchange(FsbMessage::REQUEST, 2);
    QVERIFY2(aircraft.startsWith("@0007;0002;"), aircraft.constData());
    QCOMPARE(fieldsOf(aircraft.mid(20)).value(QStringLiteral("Alt")), QStringLiteral("9000"));
    QVERIFY(exchange(FsbMessage::REQUEST, 18).startsWith("@0007;0018;"));
    QCOMPARE(exchange(FsbMessage::WRIT, 3, "NumOfStation=1:FuelWeight=6.7:StationID=4|Name=Center|Capacity=100|Level=25"), ok(3));
    QVERIFY(m_sim->waitForEvent(QStringLiteral("fuel")));
    QCOMPARE(exchange(FsbMessage::WRIT, 4, "NumOfStation=1:StationName=Pilot|Type=0|MaxWeight=250|Weight=160"), ok(4));
    QVERIFY(m_sim->waitForEvent(QStringLiteral("payload")));
    QCOMPARE(exchange(FsbMessage::WRIT, 20, "Cleared for takeoff"), ok(20));
    QVERIFY(m_sim->waitForEvent(QStringLiteral("text")));

    QVERIFY(m_sim->carryOut("set lat 1")); // every event of the writes is out before this answer
    QVERIFY2(!m_sim->pendingNames().contains(QStringLiteral("weather-ignored")), qPrintable(m_sim->pendingNames().join(',')));
    const QList<QByteArray> said = m_bridge->output().split('\n');
    const auto noWeatherLines = std::count_if(said.begin(), said.end(), [](const QByteArray &line) {
        return line.contains(" 2 (Interface SimConnect) - ") && line.contains("takes no weather through SimConnect");
    });
    QCOMPARE(int(noWeatherLines), 1);
}

QTEST_GUILESS_MAIN(tst_E2eSimConnect)
#include "tst_e2esimconnect.moc"
