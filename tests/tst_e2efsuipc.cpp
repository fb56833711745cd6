// The bridge with the FSUIPC link against the simulator stand-in, both as real processes.
#include "e2eprocesses.h"
#include "protocoltexts.h"
#include "testclient.h"

#include <QJsonArray>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

// "Key=value:Key=value" as a map, for the record texts.
QMap<QString, QString> fieldsOf(const QByteArray &text, QChar separator = QLatin1Char(':'))
{
    QMap<QString, QString> fields;
    for (const QString &field : QString::fromUtf8(text).split(separator))
        fields.insert(field.section(QLatin1Char('='), 0, 0), field.section(QLatin1Char('='), 1));
    return fields;
}

} // namespace

class tst_E2eFsuipc : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void statusIsConnected();
    void aircraftFromTheModel_data();
    void aircraftFromTheModel();
    void writesReadBack_data();
    void writesReadBack();
    void weatherReachesTheSimulator();
    void surfaceWindChangesTheAircraftWind();
    void textIsShown();
    void aircraftInMenuIsAnError();
    void feedCarriesTheModel();
    void silentSimulatorAnswersErrors();
    void simulatorRestartIsReconnected();
    void feedResumesAfterRestartWithoutStatus();

private:
    QByteArray request(quint8 id);
    // Registers this machine for the feed and binds the port it is told.
    bool listenToFeed(QUdpSocket &feed);
    QByteArray write(quint8 id, const QByteArray &payload);

    QTemporaryDir m_folder;
    QString m_desktop;
    TestSimProcess *m_sim = nullptr;
    BridgeProcess *m_bridge = nullptr;
    Client *m_client = nullptr;
    quint16 m_udpPort = 0;
};

void tst_E2eFsuipc::initTestCase()
{
    m_desktop = m_folder.filePath(QStringLiteral("desktop"));
    QVERIFY(QDir().mkpath(m_desktop));
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
    m_udpPort = probe.localPort();
    probe.close();
    m_sim = new TestSimProcess;
    QVERIFY(m_sim->start({}, m_desktop));
    m_bridge = new BridgeProcess;
    QVERIFY(m_bridge->start(m_folder.path(), m_desktop, 1, m_udpPort));
}

void tst_E2eFsuipc::cleanupTestCase()
{
    if (m_bridge)
        QVERIFY(m_bridge->stop());
    delete m_bridge;
    if (m_sim)
        QVERIFY(m_sim->quit());
    delete m_sim;
}

void tst_E2eFsuipc::init()
{
    m_client = new Client;
    QVERIFY(m_client->connectTo(m_bridge->port()));
    m_client->send(wire(FsbMessage::COFS, 0));
    QCOMPARE(m_client->drain().value(0).left(11), QByteArray("@0002;0081;"));
}

void tst_E2eFsuipc::cleanup()
{
    delete m_client;
    m_client = nullptr;
    m_sim->carryOut("fsuipc answer");
    m_sim->carryOut("menu off");
}

QByteArray tst_E2eFsuipc::request(quint8 id)
{
    return m_client->exchange(FsbMessage::REQUEST, id);
}

QByteArray tst_E2eFsuipc::write(quint8 id, const QByteArray &payload)
{
    return m_client->exchange(FsbMessage::WRIT, id, payload);
}

void tst_E2eFsuipc::statusIsConnected()
{
    m_client->send(wire(FsbMessage::COFS, 0));
    const QByteArray answer = m_client->drain().value(0);
    const QRegularExpression form(QStringLiteral("^@0002;0081;\\d{8};CONNECTED;FSTYPE=6;FSNAME=P3D v4.5;"
                                                 "INTERFACETYPE=1;INTERFACENAME=FSUIPC$"));
    QVERIFY2(form.match(QString::fromUtf8(answer)).hasMatch(), answer.constData());
}

void tst_E2eFsuipc::aircraftFromTheModel_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::newRow("altitude") << QByteArray("set alt 12000") << "Alt" << "12000";
    QTest::newRow("ground speed") << QByteArray("set gs 0") << "GS" << "0";
    // FSUIPC holds 500 ft/min as 256 x 2.54 m/s = 650; the bridge's truncating conversion with
    // its 3.28084 ft per metre reads that as 499.6, so 499.
    QTest::newRow("vertical speed") << QByteArray("set vs 500") << "VS" << "499";
    QTest::newRow("heading") << QByteArray("set heading 271.5") << "HDG" << "271.5";
    QTest::newRow("temperature") << QByteArray("set oat -12.5") << "OAT" << "-12.5";
    QTest::newRow("title with a comma") << QByteArray("set title Trainer, blue") << "Name" << "Trainer. blue";
    QTest::newRow("registration") << QByteArray("set atc-id HB-ABC") << "Reg" << "HB-ABC";
    QTest::newRow("parking brake") << QByteArray("set parking-brake 1") << "IsParkingBrakeSet" << "1";
    QTest::newRow("landing light") << QByteArray("set landing-light 1") << "IsLandingLightOn" << "1";
}

void tst_E2eFsuipc::aircraftFromTheModel()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QVERIFY(m_sim->carryOut(command));
    const QByteArray answer = request(2);
    QVERIFY2(answer.startsWith("@0007;0002;"), answer.constData());
    QCOMPARE(fieldsOf(answer.mid(20)).value(field), value);
}

void tst_E2eFsuipc::writesReadBack_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QStringList>("expected"); // patterns in the read-back text

    QTest::newRow("fuel") << 3 << QByteArray("NumOfStation=1:FuelWeight=6.7:StationID=4|Name=Center|Capacity=100|Level=40")
                          << "fuel" << QStringList{"StationID=4\\|Name=Center\\|Capacity=100\\.000000\\|Level=(39\\.9999|40\\.0000)"};
    // A station whose MaxWeight is 0 is not written: the record read back unchanged writes nothing.
    QTest::newRow("payload") << 4 << QByteArray("NumOfStation=1:StationName=Pilot|Type=0|MaxWeight=250|Weight=185.5")
                             << "payload" << QStringList{"\\|Weight=185\\.500000$"};
    QTest::newRow("radios") << 18
                            << QByteArray("comm1active=12250:comm1standby=11800:comm2active=12100:comm2standby=11800:"
                                          "nav1active=11030:nav1standby=10800:nav2active=10800:nav2standby=10800:adf=385:transponder=4721")
                            << "radios" << QStringList{"comm1active=12250:", "nav1active=11030:", "adf=385:", "transponder=4721$"};
}

void tst_E2eFsuipc::writesReadBack()
{
    QFETCH(int, id);
    QFETCH(QByteArray, payload);
    QFETCH(QString, event);
    QFETCH(QStringList, expected);

    if (id == 3)
        QVERIFY(m_sim->carryOut("set fuel-capacity.4 100"));
    if (id == 4)
        QVERIFY(m_sim->carryOut("set payload-count 1"));
    QCOMPARE(write(static_cast<quint8>(id), payload), wire(FsbMessage::ANSW, static_cast<quint8>(id), "OK"));
    QVERIFY(m_sim->waitForEvent(event));
    const QByteArray answer = request(static_cast<quint8>(id));
    QVERIFY2(answer.startsWith(QStringLiteral("@0007;%1;").arg(id, 4, 10, QLatin1Char('0')).toLatin1()), answer.constData());
    for (const QString &pattern : expected)
        QVERIFY2(QRegularExpression(pattern).match(QString::fromUtf8(answer)).hasMatch(), qPrintable(pattern + " in " + answer));
}

void tst_E2eFsuipc::weatherReachesTheSimulator()
{
    QCOMPARE(write(7, protocoltexts::kFullWeather), wire(FsbMessage::ANSW, 7, "OK"));
    QJsonObject event;
    QVERIFY(m_sim->waitForEvent(QStringLiteral("new-weather"), &event));
    QCOMPARE(event.value(QStringLiteral("icao")).toString(), QStringLiteral("EDDF"));
    QCOMPARE(event.value(QStringLiteral("pressure")).toInt(), 1019);
    for (const char *layers : {"temperature-layers", "wind-layers", "cloud-layers", "visibility-layers"})
        QCOMPARE(event.value(QLatin1String(layers)).toInt(), 1);
}

void tst_E2eFsuipc::surfaceWindChangesTheAircraftWind()
{
    QCOMPARE(write(6, "dir=230:speed=17:gust=25"), wire(FsbMessage::ANSW, 6, "OK"));
    QJsonObject event;
    QVERIFY(m_sim->waitForEvent(QStringLiteral("wind"), &event));
    const QMap<QString, QString> aircraft = fieldsOf(request(2).mid(20));
    QCOMPARE(aircraft.value(QStringLiteral("WindAcDir")), QStringLiteral("230.00"));
    QCOMPARE(aircraft.value(QStringLiteral("WindAcSpeed")), QStringLiteral("17.00"));
}

void tst_E2eFsuipc::textIsShown()
{
    QCOMPARE(write(20, "Welcome aboard"), wire(FsbMessage::ANSW, 20, "OK"));
    QJsonObject event;
    QVERIFY(m_sim->waitForEvent(QStringLiteral("text"), &event));
    QCOMPARE(event.value(QStringLiteral("text")).toString(), QStringLiteral("Welcome aboard"));
    QCOMPARE(event.value(QStringLiteral("seconds")).toInt(), 5);
}

void tst_E2eFsuipc::aircraftInMenuIsAnError()
{
    QVERIFY(m_sim->carryOut("menu on"));
    QCOMPARE(request(2), wire(FsbMessage::ERROR_ANSWER, 2, "ERROR"));
    QVERIFY(m_sim->carryOut("menu off"));
    QVERIFY(request(2).startsWith("@0007;0002;"));
}

bool tst_E2eFsuipc::listenToFeed(QUdpSocket &feed)
{
    m_client->send(wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    const quint16 port = m_client->drain().value(0).mid(20).toUShort();
    return port != 0 && feed.bind(QHostAddress::LocalHost, port);
}

void tst_E2eFsuipc::feedCarriesTheModel()
{
    QVERIFY(m_sim->carryOut("set alt 8000"));
    QUdpSocket feed;
    QVERIFY(listenToFeed(feed));
    QTRY_VERIFY_WITH_TIMEOUT(feed.hasPendingDatagrams(), 5000);
    QByteArray datagram(static_cast<int>(feed.pendingDatagramSize()), '\0');
    feed.readDatagram(datagram.data(), datagram.size());
    QVERIFY(datagram.startsWith("@0007;0002;"));
    // 8000 ft is 2438.4 m x 2^32 at 0x0570; the bridge narrows it to a float before scaling and
    // truncates, which lands just below 8000.
    QCOMPARE(fieldsOf(datagram.mid(20)).value(QStringLiteral("Alt")), QStringLiteral("7999"));
}

void tst_E2eFsuipc::silentSimulatorAnswersErrors()
{
    QVERIFY(m_sim->carryOut("fsuipc silent"));
    // The other connections and the bridge stay responsive while this one waits out its tries.
    m_client->send(wire(FsbMessage::REQUEST, 2));
    Client other;
    QVERIFY(other.connectTo(m_bridge->port()));
    other.send(wire(FsbMessage::HELO, 1, "V=3.3"));
    QCOMPARE(other.drain(), QList<QByteArray>{wire(FsbMessage::HELO, 1, "SERVERAPI=3.3")});
    QVERIFY(m_client->waitFor(1, 60000));
    QCOMPARE(m_client->received(), QList<QByteArray>{wire(FsbMessage::ERROR_ANSWER, 2, "ERROR")});
    // A silent simulator is not a lost one: told once, while the request waited.
    const QByteArray log = m_bridge->output();
    QCOMPARE(log.count("The simulator has answered nothing for 10 s while requests wait"), 1);
    QCOMPARE(log.count("The simulator is lost"), 0);
}

void tst_E2eFsuipc::simulatorRestartIsReconnected()
{
    m_sim->kill();
    QCOMPARE(request(2), wire(FsbMessage::ERROR_ANSWER, 2, "ERROR"));
    m_client->send(wire(FsbMessage::COFS, 0));
    QCOMPARE(m_client->drain(), QList<QByteArray>{wire(FsbMessage::COFS, 82, "NOTCONNECTED")});

    delete m_sim;
    m_sim = new TestSimProcess;
    QVERIFY(m_sim->start({}, m_desktop));
    m_client->send(wire(FsbMessage::COFS, 0));
    QCOMPARE(m_client->drain().value(0).left(11), QByteArray("@0002;0081;"));
    QVERIFY(request(2).startsWith("@0007;0002;"));
}

void tst_E2eFsuipc::feedResumesAfterRestartWithoutStatus()
{
    const QByteArray logBefore = m_bridge->output();
    QUdpSocket feed;
    QVERIFY(listenToFeed(feed));
    QTRY_VERIFY_WITH_TIMEOUT(feed.hasPendingDatagrams(), 5000);

    m_sim->kill();
    // The feed notices first; the client's read then answers its error without a try of its own.
    QTRY_VERIFY_WITH_TIMEOUT(m_bridge->output().mid(logBefore.size()).contains("The simulator is lost"), 10000);
    QCOMPARE(request(2), wire(FsbMessage::ERROR_ANSWER, 2, "ERROR"));
    while (feed.hasPendingDatagrams())
        feed.receiveDatagram();

    delete m_sim;
    m_sim = new TestSimProcess;
    QVERIFY(m_sim->start({}, m_desktop));
    QVERIFY(m_sim->carryOut("set alt 6000"));
    // No COFS from anyone: the feed comes back by itself.
    QTRY_VERIFY_WITH_TIMEOUT(feed.hasPendingDatagrams(), 40000);
    const QByteArray datagram = feed.receiveDatagram().data();
    QVERIFY(datagram.startsWith("@0007;0002;"));
    QVERIFY(request(2).startsWith("@0007;0002;"));
    const QByteArray log = m_bridge->output().mid(logBefore.size());
    QCOMPARE(log.count("The simulator is lost"), 1);
    QCOMPARE(log.count("The simulator is back"), 1);
}

QTEST_GUILESS_MAIN(tst_E2eFsuipc)
#include "tst_e2efsuipc.moc"
