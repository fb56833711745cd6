// The bridge with link kind 5, and "Auto", against the stand-in's X-Plane side, both as real
// processes: what a client sees through the console bridge, read back from the stand-in.
#include "e2eprocesses.h"
#include "testclient.h"

#include <QNetworkDatagram>
#include <QTcpServer>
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

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// X-Plane sends its elevation in metres as a 32-bit float: the feet may come out one below.
bool altitudeIs(const QByteArray &aircraft, int feet)
{
    return aircraft.startsWith("@0007;0002;") && qAbs(fieldsOf(aircraft.mid(20)).value(QStringLiteral("Alt")).toInt() - feet) <= 1;
}

// Waits until a datagram of the feed carries the altitude; `last` is the last one read.
bool feedShows(QUdpSocket &feed, int feet, int timeoutMs, QByteArray &last)
{
    return QTest::qWaitFor([&] {
        while (feed.hasPendingDatagrams()) {
            last = feed.receiveDatagram().data();
            if (altitudeIs(last, feet))
                return true;
        }
        return false;
    }, timeoutMs);
}

} // namespace

class tst_E2eXPlane : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void statusNamesTheLink();
    void requestsAreRead();
    void writesReadBack_data();
    void writesReadBack();
    void writesXPlaneDoesNotTake();
    void surfaceWindReachesTheVersionsDatarefs();
    void feedCarriesTheModel();
    void feedResumesWhenXPlaneComesBack();

private:
    bool startSim(quint16 port);
    QByteArray exchange(quint8 command, quint8 id, const QByteArray &payload = QByteArray());
    // The stand-in's value of a dataref now; -1 when it has none.
    double simValue(const QString &path);

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TestSimProcess> m_sim;
    std::unique_ptr<BridgeProcess> m_bridge;
    std::unique_ptr<Client> m_client;
    QString m_simFolder;
    QString m_desktop;
    quint16 m_xplanePort = 0;
};

void tst_E2eXPlane::initTestCase_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("version"); // sim/version/xplane_internal_version
    QTest::addColumn<QString>("fsName");

    QTest::newRow("X-Plane 12") << 5 << "120105" << "X-Plane 12.01";
    // FSUIPC, SimConnect and FlightGear are tried first, none of them there.
    QTest::newRow("X-Plane 11 by Auto") << 0 << "115501" << "X-Plane 11.55";
}

bool tst_E2eXPlane::startSim(quint16 port)
{
    QFETCH_GLOBAL(QString, version);
    m_sim = std::make_unique<TestSimProcess>();
    if (!m_sim->start({"--no-fsuipc", "--no-simconnect", "--xplane-port", QString::number(port), "--xplane-version", version},
                      m_desktop))
        return false;
    m_xplanePort = static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt());
    return m_xplanePort != 0;
}

void tst_E2eXPlane::init()
{
    QFETCH_GLOBAL(int, kind);
    m_folder = std::make_unique<QTemporaryDir>();
    m_desktop = m_folder->filePath(QStringLiteral("desktop"));
    m_simFolder = m_folder->filePath(QStringLiteral("sim"));
    QVERIFY(QDir().mkpath(m_desktop));
    QVERIFY(QDir().mkpath(m_simFolder + QStringLiteral("/Weather/themes")));
    QVERIFY(startSim(0));
    // No FlightGear for "Auto" to find before X-Plane.
    const QByteArray ini = QStringLiteral("[flightgear]\nhost=127.0.0.1\nport=%1\n[xplane]\nhost=127.0.0.1\nport=%2\n")
                               .arg(freeTcpPort())
                               .arg(m_xplanePort)
                               .toUtf8();
    m_bridge = std::make_unique<BridgeProcess>();
    QVERIFY(m_bridge->start(m_folder->path(), m_desktop, kind, freeUdpPort(), m_simFolder, ini));
    m_client = std::make_unique<Client>();
    QVERIFY(m_client->connectTo(m_bridge->port()));
}

void tst_E2eXPlane::cleanup()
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

QByteArray tst_E2eXPlane::exchange(quint8 command, quint8 id, const QByteArray &payload)
{
    return m_client->exchange(command, id, payload);
}

double tst_E2eXPlane::simValue(const QString &path)
{
    return m_sim->xplaneValue(path);
}

void tst_E2eXPlane::statusNamesTheLink()
{
    QFETCH_GLOBAL(QString, fsName);
    const QByteArray answer = exchange(FsbMessage::COFS, 0);
    QVERIFY2(answer.startsWith("@0002;0081;"), answer.constData());
    QCOMPARE(answer.mid(20), "CONNECTED;FSTYPE=21;FSNAME=" + fsName.toUtf8() + ";INTERFACETYPE=5;INTERFACENAME=X-Plane");
}

void tst_E2eXPlane::requestsAreRead()
{
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QVERIFY(m_sim->carryOut("set alt 9000"));
    QVERIFY(m_sim->carryOut("set atc-model C172"));
    QVERIFY(m_sim->carryOut("set com1 12250"));
    // The newest values are at most 1 s old: a read right after a change may see the one before.
    QByteArray aircraft;
    QTRY_VERIFY2(altitudeIs(aircraft = exchange(FsbMessage::REQUEST, 2), 9000), aircraft.constData());
    QCOMPARE(fieldsOf(aircraft.mid(20)).value(QStringLiteral("Type")), QStringLiteral("C172"));
    const QByteArray fuel = exchange(FsbMessage::REQUEST, 3);
    QVERIFY2(fuel.startsWith("@0007;0003;") && fuel.contains("StationID=100|Name=Tank 1|"), fuel.constData());
    const QByteArray payload = exchange(FsbMessage::REQUEST, 4);
    QVERIFY2(payload.startsWith("@0007;0004;") && payload.contains("StationName=Payload|"), payload.constData());
    const QByteArray radios = exchange(FsbMessage::REQUEST, 18);
    QVERIFY2(radios.startsWith("@0007;0018;") && radios.contains("comm1active=12250:"), radios.constData());
}

void tst_E2eXPlane::writesReadBack_data()
{
    QTest::addColumn<quint8>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("dataref");
    QTest::addColumn<double>("value"); // what the stand-in then holds there
    QTest::addColumn<QByteArray>("readBack"); // what the REQUEST of the same id then says

    QTest::newRow("radios") << quint8(18)
                            << QByteArray("comm1active=12190:comm1standby=11830:comm2active=12835:comm2standby=11800:"
                                          "nav1active=11000:nav1standby=10850:nav2active=11360:nav2standby=10800:"
                                          "adf=385:transponder=4721")
                            << "sim/cockpit2/radios/actuators/transponder_code" << 4721.0
                            << QByteArray("comm1active=12190:comm1standby=11830:comm2active=12835:comm2standby=11800:"
                                          "nav1active=11000:nav1standby=10850:nav2active=11360:nav2standby=10800:"
                                          "adf=385:transponder=4721");
    // The stand-in's center tank takes 2200 US gallons, of 6.7 lb each.
    QTest::newRow("fuel") << quint8(3)
                          << QByteArray("NumOfStation=1:FuelWeight=0:StationID=101|Name=Tank 2|Capacity=0|Level=25")
                          << "sim/flightmodel/weight/m_fuel[1]" << 2200 * 6.7 * 0.45359237 / 4 << QByteArray("StationID=101|Name=Tank 2|");
}

void tst_E2eXPlane::writesReadBack()
{
    QFETCH(quint8, id);
    QFETCH(QByteArray, payload);
    QFETCH(QString, dataref);
    QFETCH(double, value);
    QFETCH(QByteArray, readBack);
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QCOMPARE(exchange(FsbMessage::WRIT, id, payload), ok(id));
    QVERIFY2(qAbs(simValue(dataref) - value) < 0.5, qPrintable(QString::number(simValue(dataref))));
    const QByteArray read = exchange(FsbMessage::REQUEST, id);
    QVERIFY2(read.startsWith("@0007;") && read.contains(readBack), read.constData());
    if (id == 3) {
        const QRegularExpressionMatch tank =
            QRegularExpression(QStringLiteral("StationID=101\\|Name=Tank 2\\|Capacity=[\\d.]+\\|Level=([\\d.]+)")).match(QString::fromUtf8(read));
        QVERIFY2(tank.hasMatch() && qAbs(tank.captured(1).toDouble() - 25) < 0.01, read.constData());
    }
}

// X-Plane 12 keeps the old weather datarefs read-only: the wind must go to its region arrays.
void tst_E2eXPlane::surfaceWindReachesTheVersionsDatarefs()
{
    QFETCH_GLOBAL(QString, version);
    const QString weather = version.startsWith("12") ? "sim/weather/region/" : "sim/weather/";
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QCOMPARE(exchange(FsbMessage::WRIT, 6, "dir=230:speed=17:gust=25"), ok(6));
    QCOMPARE(simValue(weather + "wind_direction_degt[0]"), 230.0);
}

void tst_E2eXPlane::writesXPlaneDoesNotTake()
{
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    const int logBefore = m_bridge->output().size();
    QCOMPARE(exchange(FsbMessage::WRIT, 8, "EDDF 121250Z 27015KT 9999 FEW030 12/05 Q1019"), error(8));
    QCOMPARE(exchange(FsbMessage::WRIT, 10, "Stormy"), error(10));
    QCOMPARE(exchange(FsbMessage::WRIT, 22), error(22));
    // The theme files are written; loading them is what X-Plane does not take.
    QCOMPARE(exchange(FsbMessage::WRIT, 11, QByteArray("theme\0bytes", 11)), ok(11));
    QVERIFY(QFile::exists(m_simFolder + QStringLiteral("/Weather/themes/halvane_bridge.WTB")));
    // The bridge answers a text as shown whatever the link does with it.
    QCOMPARE(exchange(FsbMessage::WRIT, 20, "Cleared for takeoff"), ok(20));

    QVERIFY(m_sim->carryOut("set lat 1")); // every DREF sent before is taken before this answer
    QVERIFY2(!m_sim->pendingNames().contains(QStringLiteral("dref")), qPrintable(m_sim->pendingNames().join(',')));
    const QList<QByteArray> said = m_bridge->output().mid(logBefore).split('\n');
    const auto metarLines = std::count_if(said.begin(), said.end(), [](const QByteArray &line) {
        return line.contains(" 2 (Interface X-Plane) - METAR not written: X-Plane takes no METAR over its UDP interface");
    });
    QCOMPARE(int(metarLines), 1);
    QVERIFY(exchange(FsbMessage::REQUEST, 18).startsWith("@0007;0018;"));
}

void tst_E2eXPlane::feedCarriesTheModel()
{
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    QVERIFY(m_sim->carryOut("set alt 7000"));
    const quint16 port = exchange(FsbMessage::REQUEST, 25, "127.0.0.1").mid(20).toUShort();
    QVERIFY(port != 0);
    QUdpSocket feed;
    QVERIFY(feed.bind(QHostAddress(QHostAddress::LocalHost), port));
    // Until the subscription shows the new altitude, datagrams may carry the one before.
    QByteArray datagram;
    QVERIFY2(feedShows(feed, 7000, 5000, datagram), datagram.constData());
}

// A feed-only client never sends COFS again: the link must come back by itself.
void tst_E2eXPlane::feedResumesWhenXPlaneComesBack()
{
    QVERIFY(exchange(FsbMessage::COFS, 0).startsWith("@0002;0081;"));
    const quint16 port = exchange(FsbMessage::REQUEST, 25, "127.0.0.1").mid(20).toUShort();
    QVERIFY(port != 0);
    QUdpSocket feed;
    QVERIFY(feed.bind(QHostAddress(QHostAddress::LocalHost), port));
    QTRY_VERIFY_WITH_TIMEOUT(feed.hasPendingDatagrams(), 5000);

    const int logBefore = m_bridge->output().size();
    const quint16 xplanePort = m_xplanePort;
    m_sim->kill();
    QTRY_VERIFY_WITH_TIMEOUT(m_bridge->output().mid(logBefore).contains("The simulator is lost"), 15000);
    QCOMPARE(exchange(FsbMessage::REQUEST, 2), error(2));
    while (feed.hasPendingDatagrams())
        feed.receiveDatagram();

    // X-Plane again where the bridge was told it is, knowing none of the old subscriptions.
    QVERIFY(startSim(xplanePort));
    QVERIFY(m_sim->carryOut("set alt 6000"));
    QByteArray datagram;
    QVERIFY2(feedShows(feed, 6000, 40000, datagram), datagram.constData());
    QVERIFY(exchange(FsbMessage::REQUEST, 2).startsWith("@0007;0002;"));
    const QByteArray log = m_bridge->output().mid(logBefore);
    QCOMPARE(log.count("The simulator is lost"), 1);
    QCOMPARE(log.count("The simulator is back"), 1);
}

QTEST_GUILESS_MAIN(tst_E2eXPlane)
#include "tst_e2explane.moc"
