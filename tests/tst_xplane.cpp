#include "aircraftdata.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"
#include "fsinterfacexplane.h"
#include "linkfactory.h"
#include "newweather.h"
#include "testsimprocess.h"
#include "xplanedatarefs.h"
#include "xplanepackets.h"
#include "wind.h"
#include "xpweather.h"

#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

// The X-Plane link against the stand-in's X-Plane side.
class tst_XPlane : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectsAndIdentifies_data();
    void connectsAndIdentifies();
    void aircraftAsTheModelHasIt();
    void fuelPayloadAndRadios();
    void noXPlaneFailsTheConnect();
    void foundByItsBeacon_data();
    void foundByItsBeacon();
    void lostThenBackByItself();
    void restartedXPlaneIsSubscribedAgain();
    void radiosWrittenAndConfirmed();
    void fuelWrites_data();
    void fuelWrites();
    void payloadAsOneFigure();
    void notWritableAnswersTheError();
    void weatherWrites_data();
    void weatherWrites();
    void cloudsOfTwelveShowAtItsUpdate();
    void weatherNotWritable_data();
    void weatherNotWritable();
    void twelveKeepsOldWeatherReadOnly_data();
    void twelveKeepsOldWeatherReadOnly();
    void writesXPlaneDoesNotTake_data();
    void writesXPlaneDoesNotTake();
    void foreignPacketsAreNotTaken_data();
    void foreignPacketsAreNotTaken();
    void factoryKinds_data();
    void factoryKinds();

private:
    // The stand-in's value of a dataref now.
    double simValue(const QString &path);
    bool startSim(const QStringList &options = {});
    std::unique_ptr<FsInterfaceXPlane> makeLink(quint16 port);
    // Connects a link to a stand-in of that version whose weather updates every `updateMs`.
    bool connectTo(const QString &version, int updateMs);
    // Writes the weather message of that kind (6, 7, 9, 13 or 28) through the link.
    int writeWeather(int kind);

    std::unique_ptr<QTemporaryDir> m_session;
    std::unique_ptr<TestSimProcess> m_sim;
    std::unique_ptr<FsInterfaceXPlane> m_link;
    quint16 m_localPort = 0;
};

namespace {

const FsInterfaceXPlane::Timing kTestTiming{300ms, 600ms, 700ms, 2500ms};

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    return probe.localPort();
}

// Whether a datagram sent to X-Plane's beacon group comes back to this machine: not where the
// network has no multicast route.
bool multicastLoopsBack()
{
    QUdpSocket listener;
    if (!listener.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::ShareAddress)
        || !listener.joinMulticastGroup(QHostAddress(QString::fromLatin1(xplane::kBeaconGroup))))
        return false;
    QUdpSocket sender;
    sender.writeDatagram("probe", QHostAddress(QString::fromLatin1(xplane::kBeaconGroup)), listener.localPort());
    return listener.waitForReadyRead(1000);
}

QByteArray beaconPacket(int version, quint16 port)
{
    QByteArray packet("BECN\0\1\2", 7);
    const auto append = [&packet](auto value) {
        char bytes[sizeof value];
        qToLittleEndian(value, bytes);
        packet.append(bytes, sizeof value);
    };
    append(qint32(1));
    append(qint32(version));
    append(quint32(1));
    append(quint16(port));
    return packet + "test host" + '\0';
}

} // namespace

void tst_XPlane::initTestCase()
{
    // No FSUIPC window or SimConnect endpoint of another suite for "Auto" to find.
    m_session = std::make_unique<QTemporaryDir>();
    QVERIFY(m_session->isValid());
    qputenv("HALVANE_DESKTOP", QFile::encodeName(m_session->path()));
}

void tst_XPlane::init()
{
    m_sim = std::make_unique<TestSimProcess>();
    m_localPort = freeUdpPort();
}

void tst_XPlane::cleanup()
{
    m_link.reset();
    m_sim.reset();
}

bool tst_XPlane::startSim(const QStringList &options)
{
    return m_sim->start(QStringList{"--no-fsuipc", "--no-simconnect", "--xplane-port", "0"} + options);
}

std::unique_ptr<FsInterfaceXPlane> tst_XPlane::makeLink(quint16 port)
{
    auto link = std::make_unique<FsInterfaceXPlane>(QStringLiteral("127.0.0.1"), port, m_localPort);
    link->setTiming(kTestTiming);
    return link;
}

void tst_XPlane::connectsAndIdentifies_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("name");

    QTest::newRow("X-Plane 11") << "115501" << "X-Plane 11.55";
    QTest::newRow("X-Plane 12") << "120105" << "X-Plane 12.01";
}

void tst_XPlane::connectsAndIdentifies()
{
    QFETCH(QString, version);
    QFETCH(QString, name);
    QVERIFY(startSim({"--xplane-version", version}));
    m_link = makeLink(static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt()));
    QSignalSpy lines(m_link.get(), &FsInterfaceBase::sigDebugString);
    QCOMPARE(m_link->Connect(), 0);
    int fsType = 0;
    QString fsName;
    QCOMPARE(m_link->GetFsType(fsType, fsName), 0);
    QCOMPARE(fsType, FsInterfaceXPlane::kFsType);
    QCOMPARE(fsName, name);
    int kind = 0;
    QString kindName;
    QCOMPARE(m_link->GetInterfaceType(kind, kindName), 0);
    QCOMPARE(kind, LinkKind::XPlane);
    QCOMPARE(kindName, QStringLiteral("X-Plane"));
    QVERIFY(!lines.isEmpty());
    QVERIFY(lines.last().at(0).toString().contains(QStringLiteral("Connected to X-Plane ") + name.mid(8)));
}

void tst_XPlane::aircraftAsTheModelHasIt()
{
    QVERIFY(startSim());
    for (const char *line : {"sim stop", "set zulu 2026-01-15T22:13:20", "set heading 100", "set magvar 4",
                             "set alt 5000", "set on-ground 0", "set tas 250", "set vs -700", "set engine-off 0",
                             "set landing-light 1", "set vis 8000", "set atc-model B738", "set atc-id N123AB"})
        QVERIFY2(m_sim->ok(QString::fromLatin1(line)), line);
    m_link = makeLink(static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt()));
    QCOMPARE(m_link->Connect(), 0);
    aviation::structs::AircraftData aircraft;
    QCOMPARE(m_link->RequestAircraft(aircraft), 0);
    QCOMPARE(aircraft.Type, std::wstring(L"B738"));
    QCOMPARE(aircraft.Reg, std::wstring(L"N123AB"));
    QCOMPARE(qRound(aircraft.HDG), 96);
    QVERIFY2(qAbs(aircraft.Alt - 5000) <= 1, qPrintable(QString::number(aircraft.Alt)));
    QVERIFY2(qAbs(aircraft.TAS - 250) <= 1, qPrintable(QString::number(aircraft.TAS)));
    QCOMPARE(aircraft.VS, -700);
    QVERIFY(!aircraft.IsOnGround);
    QVERIFY(!aircraft.IsEngineOff);
    QVERIFY(aircraft.IsLandingLightOn);
    QCOMPARE(aircraft.Vis, 8.0f);
    QCOMPARE(QDateTime::fromSecsSinceEpoch(aircraft.FSTime).toString(Qt::ISODate), QStringLiteral("2026-01-15T22:13:20"));
}

void tst_XPlane::fuelPayloadAndRadios()
{
    QVERIFY(startSim());
    QVERIFY(m_sim->ok(QStringLiteral("set com1-standby 13201")));
    m_link = makeLink(static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt()));
    QCOMPARE(m_link->Connect(), 0);

    aviation::structs::AircraftFuel fuel;
    QCOMPARE(m_link->RequestAircraftFuel(fuel), 0);
    // The stand-in's tanks with a capacity: left main, center, right main.
    QCOMPARE(static_cast<int>(fuel.Tanks.size()), 3);
    QCOMPARE(qRound(fuel.Tanks[0].Capacity), 1850);
    QCOMPARE(qRound(fuel.Tanks[0].Level), 60);
    QCOMPARE(qRound(fuel.Tanks[1].Capacity), 2200);
    QCOMPARE(qRound(fuel.Tanks[1].Level), 0);

    aviation::structs::AircraftPayload payload;
    QCOMPARE(m_link->RequestAircraftPayload(payload), 0);
    QCOMPARE(static_cast<int>(payload.Stations.size()), 1);
    QCOMPARE(qRound(payload.Stations[0].Weight), 9470);
    QCOMPARE(qRound(payload.Stations[0].MaxWeight), 174000 - 93000);

    using Radios = aviation::structs::AircraftRadios;
    Radios radios;
    QCOMPARE(m_link->RequestAircraftRadios(radios), 0);
    QCOMPARE(static_cast<int>(radios[Radios::Comm1Active]), 12180);
    QCOMPARE(static_cast<int>(radios[Radios::Comm1Standby]), 13201);
    QCOMPARE(static_cast<int>(radios[Radios::Nav1Active]), 11030);
    QCOMPARE(static_cast<int>(radios[Radios::Transponder]), 2000);
    QCOMPARE(static_cast<int>(radios[Radios::Adf]), 384);
}

void tst_XPlane::noXPlaneFailsTheConnect()
{
    m_link = makeLink(freeUdpPort());
    QSignalSpy lines(m_link.get(), &FsInterfaceBase::sigDebugString);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(m_link->Connect(), 1);
    QVERIFY(timer.elapsed() < 3000);
    QVERIFY(lines.last().at(0).toString().startsWith(QStringLiteral("(Interface X-Plane) - Could not connect to X-Plane")));
    aviation::structs::AircraftRadios radios;
    QCOMPARE(m_link->RequestAircraftRadios(radios), static_cast<int>(FsInterfaceBase::LinkError));
}

void tst_XPlane::foundByItsBeacon_data()
{
    QTest::addColumn<bool>("unicast");

    QTest::newRow("the stand-in's multicast beacon") << false;
    // The receive path alone, where multicast goes nowhere.
    QTest::newRow("a beacon sent to the beacon port") << true;
}

void tst_XPlane::foundByItsBeacon()
{
    QFETCH(bool, unicast);
    if (!unicast && !multicastLoopsBack())
        QSKIP("this machine's network has no multicast route");
    QVERIFY(startSim({"--xplane-version", "114321"}));
    const auto port = static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt());
    // Every stand-in on this machine beacons, another suite's maybe heard first: a new link then
    // tries again, as the first beacon heard keeps its place.
    const QString wanted = (unicast ? QStringLiteral("at 127.0.0.1:%1") : QStringLiteral(":%1")).arg(port);
    QString connectedLine;
    for (int attempt = 0; attempt < 5 && !connectedLine.endsWith(wanted); ++attempt) {
        m_link = std::make_unique<FsInterfaceXPlane>(QString(), FsInterfaceXPlane::kDefaultPort, m_localPort);
        m_link->setTiming({300ms, 2500ms, 3000ms});
        QSignalSpy lines(m_link.get(), &FsInterfaceBase::sigDebugString);
        std::atomic<bool> connecting{true};
        std::thread beacons;
        if (unicast) {
            beacons = std::thread([&connecting, port] {
                QUdpSocket sender;
                while (connecting) {
                    sender.writeDatagram(beaconPacket(114321, port), QHostAddress::LocalHost, xplane::kBeaconPort);
                    std::this_thread::sleep_for(20ms);
                }
            });
        }
        const int result = m_link->Connect();
        connecting = false;
        if (beacons.joinable())
            beacons.join();
        QCOMPARE(result, 0);
        connectedLine = lines.last().at(0).toString();
    }
    QVERIFY2(connectedLine.endsWith(wanted), qPrintable(connectedLine));
    int fsType = 0;
    QString fsName;
    QCOMPARE(m_link->GetFsType(fsType, fsName), 0);
    QCOMPARE(fsName, QStringLiteral("X-Plane 11.43"));
    aviation::structs::AircraftRadios radios;
    QCOMPARE(m_link->RequestAircraftRadios(radios), 0);
    QCOMPARE(static_cast<int>(radios[aviation::structs::AircraftRadios::Comm1Active]), 12180);
}

void tst_XPlane::lostThenBackByItself()
{
    QVERIFY(startSim());
    m_link = makeLink(static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt()));
    QCOMPARE(m_link->Connect(), 0);
    QVERIFY(m_sim->ok(QStringLiteral("xplane silent")));
    aviation::structs::AircraftRadios radios;
    QTRY_VERIFY_WITH_TIMEOUT(m_link->RequestAircraftRadios(radios) != 0 && m_link->isLost(), 5000);
    QCOMPARE(m_link->connected.load(), 0);
    // Answered at once while lost.
    QCOMPARE(m_link->RequestAircraftRadios(radios), static_cast<int>(FsInterfaceBase::LinkError));
    QVERIFY(m_sim->ok(QStringLiteral("xplane answer")));
    QTRY_VERIFY_WITH_TIMEOUT(!m_link->isLost() && m_link->connected.load() == 1, 10000);
    QCOMPARE(m_link->RequestAircraftRadios(radios), 0);
}

void tst_XPlane::restartedXPlaneIsSubscribedAgain()
{
    QVERIFY(startSim());
    m_link = makeLink(static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt()));
    QCOMPARE(m_link->Connect(), 0);
    // The subscriptions go out a burst at a time: the radios' have arrived once they are read.
    aviation::structs::AircraftRadios radios;
    QCOMPARE(m_link->RequestAircraftRadios(radios), 0);
    QVERIFY(m_sim->ok(QStringLiteral("xplane restart")));
    QTRY_VERIFY_WITH_TIMEOUT(m_link->RequestAircraftRadios(radios) != 0, 2000);
    // The next refresh of the subscriptions brings the values back, without a Connect.
    QTRY_COMPARE_WITH_TIMEOUT(m_link->RequestAircraftRadios(radios), 0, 6000);
    QVERIFY(!m_link->isLost());
}

double tst_XPlane::simValue(const QString &path)
{
    return m_sim->xplaneValue(path);
}

void tst_XPlane::radiosWrittenAndConfirmed()
{
    QVERIFY(startSim());
    m_link = makeLink(static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt()));
    QCOMPARE(m_link->Connect(), 0);
    aviation::structs::AircraftRadios radios;
    radios.values = {12190, 13201, 11800, 11805, 11170, 10800, 11375, 10800, 7421, 512, 384};
    QCOMPARE(m_link->SetAircraftRadios(radios), 0);
    // Confirmed means the subscription showed it, so the simulator has it now.
    QCOMPARE(simValue("sim/cockpit2/radios/actuators/com1_frequency_hz_833"), 121900.0);
    QCOMPARE(simValue("sim/cockpit2/radios/actuators/com1_standby_frequency_hz_833"), 132010.0);
    QCOMPARE(simValue("sim/cockpit2/radios/actuators/nav1_frequency_hz"), 11170.0);
    QCOMPARE(simValue("sim/cockpit2/radios/actuators/transponder_code"), 7421.0);
    QCOMPARE(simValue("sim/cockpit2/radios/actuators/adf1_frequency_hz"), 512.0);
    aviation::structs::AircraftRadios back;
    QCOMPARE(m_link->RequestAircraftRadios(back), 0);
    radios[aviation::structs::AircraftRadios::Spare] = back[aviation::structs::AircraftRadios::Spare];
    QCOMPARE(back, radios);
}

void tst_XPlane::fuelWrites_data()
{
    QTest::addColumn<int>("station");
    QTest::addColumn<QString>("dataref"); // the tank that takes it; empty: none does
    QTest::addColumn<int>("result");

    // The stand-in's aircraft has three tanks: left main, center, right main.
    QTest::newRow("tank 0 by number") << 100 << "sim/flightmodel/weight/m_fuel[0]" << 0;
    QTest::newRow("center by place") << 4 << "sim/flightmodel/weight/m_fuel[1]" << 0;
    QTest::newRow("right main by place") << 7 << "sim/flightmodel/weight/m_fuel[2]" << 0;
    QTest::newRow("beyond the tanks") << 103 << "" << static_cast<int>(FsInterfaceBase::NoSuchStation);
    QTest::newRow("left tip") << 1 << "" << static_cast<int>(FsInterfaceBase::NoSuchStation);
}

void tst_XPlane::fuelWrites()
{
    QFETCH(int, station);
    QFETCH(QString, dataref);
    QFETCH(int, result);
    QVERIFY(startSim());
    m_link = makeLink(static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt()));
    QCOMPARE(m_link->Connect(), 0);
    aviation::structs::AircraftFuel fuel;
    aviation::structs::AircraftFuelTank tank;
    tank.StationID = station;
    tank.Level = 25;
    fuel.Tanks.push_back(tank);
    QCOMPARE(m_link->SetAircraftFuel(fuel), result);
    if (dataref.isEmpty()) {
        QVERIFY(!m_sim->pendingNames().contains("dref"));
        return;
    }
    const QJsonObject taken = m_sim->take("dref");
    QCOMPARE(taken.value("path").toString(), dataref);
    aviation::structs::AircraftFuel back;
    QCOMPARE(m_link->RequestAircraftFuel(back), 0);
    QCOMPARE(qRound(back.Tanks[static_cast<std::size_t>(dataref.at(dataref.size() - 2).digitValue())].Level), 25);
}

void tst_XPlane::payloadAsOneFigure()
{
    QVERIFY(startSim());
    m_link = makeLink(static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt()));
    QCOMPARE(m_link->Connect(), 0);
    aviation::structs::AircraftPayload payload;
    payload.AddStation({L"Front", 0, 3000, 0});
    payload.AddStation({L"Back", 0, 1409.24f, 0});
    QCOMPARE(m_link->SetAircraftPayload(payload), 0);
    QCOMPARE(qRound(simValue("sim/flightmodel/weight/m_fixed")), 2000);
}

void tst_XPlane::notWritableAnswersTheError()
{
    QVERIFY(startSim());
    m_link = makeLink(static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt()));
    QCOMPARE(m_link->Connect(), 0);
    QVERIFY(m_sim->ok("xplane readonly sim/cockpit2/radios/actuators/transponder_code"));
    QSignalSpy lines(m_link.get(), &FsInterfaceBase::sigDebugString);
    aviation::structs::AircraftRadios radios;
    radios[aviation::structs::AircraftRadios::Transponder] = 7700;
    QCOMPARE(m_link->SetAircraftRadios(radios), static_cast<int>(FsInterfaceBase::LinkError));
    QCOMPARE(m_sim->take("dref-ignored").value("path").toString(),
             QStringLiteral("sim/cockpit2/radios/actuators/transponder_code"));
    QVERIFY(lines.last().at(0).toString().contains("did not take the radios"));
    QVERIFY(!m_link->isLost());
}

bool tst_XPlane::connectTo(const QString &version, int updateMs)
{
    if (!startSim({"--xplane-version", version, "--xplane-weather-update", QString::number(updateMs)}))
        return false;
    m_link = makeLink(static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt()));
    return m_link->Connect() == 0;
}

int tst_XPlane::writeWeather(int kind)
{
    if (kind == 6) {
        Wind wind;
        wind.Direction = 630; // 270 once wrapped
        wind.Speed = 15.5f;
        return m_link->SetWind(wind);
    }
    XPWeather weather;
    XPWindLayer low;
    low.Values[0] = 1000; // m above sea level, direction, knots, turbulence 0..10
    low.Values[1] = 250;
    low.Values[2] = 20;
    low.Values[3] = 3;
    XPWindLayer high = low;
    high.Values[0] = 3000;
    high.Values[1] = -80;
    high.Values[2] = 40;
    high.Values[3] = 0;
    weather.Winds = {low, high};
    if (kind == 13)
        return m_link->SetXPWind(weather.Winds);
    if (kind == 9 || kind == 28) {
        weather.CloudLayers[0] = {3, 0, 800, 1500}; // broken
        weather.CloudLayers[1] = {1, 0, 8000, 7000}; // cirrus, tops below the base
        weather.Scalars[0] = 29.5f;                  // inHg
        weather.Scalars[1] = 9000;                   // m
        weather.Scalars[2] = 12;                     // temperature
        weather.Scalars[6] = 8;                      // dew point
        return m_link->SetXPWeather(weather, kind == 9 ? 9 : 13);
    }
    NewWeather full;
    full.Pressure.set(1000 * 16);
    full.BaseVisRange.set(500); // 5 statute miles
    full.TempCount.set(1);
    full.Temps[0].Field2.set(20);
    full.Temps[0].Field4.set(25); // above the temperature: taken as it
    full.WindCount.set(2);
    full.Winds[0].Field2.set(10);
    full.Winds[0].Field4.set(16384); // 90 degrees
    full.Winds[1].Field1.set(2000);
    full.Winds[1].Field2.set(30);
    full.Winds[1].Field4.set(32768);
    full.Winds[1].Field5.set(51); // turbulence 2 of 10
    full.CloudCount.set(1);
    full.Clouds[0].Field1.set(1200);
    full.Clouds[0].Field2.set(600);
    full.Clouds[0].Field4.set(6); // oktas
    return m_link->SetNewWeather(full);
}

void tst_XPlane::weatherWrites_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("shown"); // "dataref=value" as the stand-in shows them after

    const QString v11 = "115501";
    const QString v12 = "120105";
    const QString w = "sim/weather/";
    const QString r = "sim/weather/region/";
    QTest::newRow("11, surface wind") << v11 << 6
        << QStringList{w + "use_real_weather_bool=0", w + "wind_direction_degt[0]=270", w + "wind_speed_kt[0]=15.5",
                       w + "wind_altitude_msl_m[0]=0"};
    QTest::newRow("12, surface wind") << v12 << 6
        << QStringList{r + "change_mode=3", r + "update_immediately=1", r + "wind_direction_degt[0]=270",
                       r + "wind_speed_msc[0]=7.974"};
    QTest::newRow("11, wind layers") << v11 << 13
        << QStringList{w + "wind_altitude_msl_m[0]=1000", w + "wind_direction_degt[0]=250", w + "wind_speed_kt[0]=20",
                       w + "turbulence[0]=3", w + "wind_altitude_msl_m[1]=3000", w + "wind_direction_degt[1]=280",
                       w + "wind_speed_kt[1]=40"};
    QTest::newRow("12, wind layers") << v12 << 13
        << QStringList{r + "wind_altitude_msl_m[0]=1000", r + "wind_direction_degt[0]=250", r + "wind_speed_msc[0]=10.289",
                       r + "turbulence[0]=3", r + "wind_altitude_msl_m[1]=3000", r + "wind_speed_msc[1]=20.578",
                       r + "wind_speed_msc[2]=0"};
    const QStringList xp11{w + "cloud_type[0]=3", w + "cloud_base_msl_m[0]=800", w + "cloud_tops_msl_m[0]=1500",
                           w + "cloud_type[1]=1", w + "cloud_tops_msl_m[1]=8000", w + "cloud_type[2]=0",
                           w + "barometer_sealevel_inhg=29.5", w + "visibility_reported_m=9000",
                           w + "temperature_sealevel_c=12", w + "dewpoi_sealevel_c=8", w + "wind_speed_kt[1]=40"};
    const QStringList xp12{r + "cloud_type[0]=2", r + "cloud_coverage_percent[0]=0.75", r + "cloud_base_msl_m[0]=800",
                           r + "cloud_tops_msl_m[0]=1500", r + "cloud_type[1]=0", r + "cloud_coverage_percent[1]=0.5",
                           r + "sealevel_pressure_pas=99898.5", r + "visibility_reported_sm=5.592",
                           r + "sealevel_temperature_c=12", r + "wind_speed_msc[1]=20.578"};
    QTest::newRow("11, weather (9)") << v11 << 9 << xp11;
    QTest::newRow("11, weather (28)") << v11 << 28 << xp11;
    QTest::newRow("12, weather (9)") << v12 << 9 << xp12;
    QTest::newRow("12, weather (28)") << v12 << 28 << xp12;
    QTest::newRow("11, full weather") << v11 << 7
        << QStringList{w + "barometer_sealevel_inhg=29.53", w + "visibility_reported_m=8046.72",
                       w + "temperature_sealevel_c=20", w + "dewpoi_sealevel_c=20", w + "wind_altitude_msl_m[0]=0",
                       w + "wind_direction_degt[0]=90", w + "wind_speed_kt[0]=10", w + "wind_altitude_msl_m[1]=2000",
                       w + "wind_direction_degt[1]=180", w + "wind_speed_kt[1]=30", w + "turbulence[1]=2",
                       w + "cloud_type[0]=3", w + "cloud_base_msl_m[0]=600", w + "cloud_tops_msl_m[0]=1200",
                       w + "cloud_type[1]=0"};
    QTest::newRow("12, full weather") << v12 << 7
        << QStringList{r + "sealevel_pressure_pas=100000", r + "visibility_reported_sm=5",
                       r + "sealevel_temperature_c=20", r + "wind_direction_degt[0]=90", r + "wind_speed_msc[0]=5.144",
                       r + "wind_altitude_msl_m[1]=2000", r + "wind_speed_msc[1]=15.433", r + "turbulence[1]=2",
                       r + "cloud_type[0]=2", r + "cloud_coverage_percent[0]=0.75", r + "cloud_base_msl_m[0]=600",
                       r + "cloud_tops_msl_m[0]=1200", r + "cloud_coverage_percent[1]=0"};
}

void tst_XPlane::weatherWrites()
{
    QFETCH(QString, version);
    QFETCH(int, kind);
    QFETCH(QStringList, shown);
    QVERIFY(connectTo(version, 500));
    QSignalSpy lines(m_link.get(), &FsInterfaceBase::sigDebugString);
    QCOMPARE(writeWeather(kind), 0);
    // X-Plane 12's clouds show at its next weather update, the rest at once.
    QTest::qWait(700);
    for (const QString &each : shown) {
        const QString path = each.section('=', 0, 0);
        const double expected = each.section('=', 1).toDouble();
        const double value = simValue(path);
        QVERIFY2(qAbs(value - expected) <= 0.001 + qAbs(expected) * 1e-4,
                 qPrintable(QStringLiteral("%1 is %2").arg(path).arg(value)));
    }
    // The clouds seen by then: no error at the next operation.
    aviation::structs::AircraftRadios radios;
    QCOMPARE(m_link->RequestAircraftRadios(radios), 0);
    for (const QList<QVariant> &line : lines)
        QVERIFY2(!line.at(0).toString().contains("did not take"), qPrintable(line.at(0).toString()));
}

void tst_XPlane::cloudsOfTwelveShowAtItsUpdate()
{
    QVERIFY(connectTo("120105", 1500));
    QSignalSpy lines(m_link.get(), &FsInterfaceBase::sigDebugString);
    QCOMPARE(writeWeather(9), 0);
    // Answered before X-Plane's update: the rest shows, the clouds not yet.
    QCOMPARE(qRound(simValue("sim/weather/region/sealevel_pressure_pas")), 99899);
    QCOMPARE(simValue("sim/weather/region/cloud_base_msl_m[0]"), 0.0);
    QTRY_COMPARE_WITH_TIMEOUT(simValue("sim/weather/region/cloud_base_msl_m[0]"), 800.0, 3000);
    aviation::structs::AircraftRadios radios;
    QCOMPARE(m_link->RequestAircraftRadios(radios), 0);

    // Clouds that never show are the error, once their wait is over: layer 1 (cirrus, 0.5) is
    // to be cleared.
    QVERIFY(m_sim->ok("xplane readonly sim/weather/region/cloud_coverage_percent[1]"));
    QCOMPARE(writeWeather(7), 0);
    QCOMPARE(m_link->RequestAircraftRadios(radios), 0);
    QVERIFY(lines.isEmpty() || !lines.last().at(0).toString().contains("clouds"));
    QTest::qWait(2600);
    QCOMPARE(m_link->RequestAircraftRadios(radios), 0);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last().at(0).toString(),
             QStringLiteral("(Interface X-Plane) - X-Plane at %1 did not take the clouds within 2500 ms (a dataref not "
                            "writable, or X-Plane gone)")
                 .arg(QStringLiteral("127.0.0.1:%1").arg(m_sim->readyEvent().value("xplane-port").toInt())));
}

void tst_XPlane::weatherNotWritable_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("readOnly");

    QTest::newRow("11's pressure") << "115501" << "sim/weather/barometer_sealevel_inhg";
    QTest::newRow("12's pressure") << "120105" << "sim/weather/region/sealevel_pressure_pas";

}

void tst_XPlane::weatherNotWritable()
{
    QFETCH(QString, version);
    QFETCH(QString, readOnly);
    QVERIFY(connectTo(version, 500));
    QVERIFY(m_sim->ok("xplane readonly " + readOnly));
    QSignalSpy lines(m_link.get(), &FsInterfaceBase::sigDebugString);
    QCOMPARE(writeWeather(7), static_cast<int>(FsInterfaceBase::LinkError));
    QVERIFY(lines.last().at(0).toString().contains("did not take the weather"));
    QVERIFY(!m_link->isLost());
}

void tst_XPlane::twelveKeepsOldWeatherReadOnly_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("event");

    QTest::newRow("X-Plane 11") << "115501" << "dref";
    QTest::newRow("X-Plane 12") << "120105" << "dref-ignored";
}

void tst_XPlane::twelveKeepsOldWeatherReadOnly()
{
    QFETCH(QString, version);
    QFETCH(QString, event);
    QVERIFY(startSim({"--xplane-version", version}));
    const QString path = "sim/weather/barometer_sealevel_inhg";
    QUdpSocket sender;
    sender.writeDatagram(xplane::drefPacket(28.5f, path.toLatin1()), QHostAddress::LocalHost,
                         static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt()));
    QCOMPARE(m_sim->take(event).value("path").toString(), path);
    QCOMPARE(static_cast<float>(simValue(path)), event == "dref" ? 28.5f : 29.92f);
}

void tst_XPlane::writesXPlaneDoesNotTake_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("warning"); // the one level-2 line it gives; empty: none

    QTest::newRow("METAR (WRIT 8)") << "metar" << "METAR not written: X-Plane takes no METAR over its UDP interface";
    QTest::newRow("text (WRIT 20)") << "text" << "";
    QTest::newRow("theme (WRIT 10, 11)") << "theme" << "";
    QTest::newRow("custom weather (WRIT 22)") << "custom" << "";
}

void tst_XPlane::writesXPlaneDoesNotTake()
{
    QFETCH(QString, write);
    QFETCH(QString, warning);
    QVERIFY(startSim());
    m_link = makeLink(static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt()));
    QCOMPARE(m_link->Connect(), 0);
    QSignalSpy lines(m_link.get(), &FsInterfaceBase::sigDebugString);
    int result = -1;
    if (write == "metar")
        result = m_link->SetWeatherMetar(QStringLiteral("EDDF 121250Z 27015KT 9999 FEW030 12/05 Q1019"));
    else if (write == "text")
        result = m_link->ShowText("Cleared for takeoff", 5);
    else if (write == "theme")
        result = m_link->SetWeatherTheme("Weather/themes/halvane_bridge.WTB");
    else if (write == "custom")
        result = m_link->SetWeatherModeCustom();
    QCOMPARE(result, static_cast<int>(FsInterfaceBase::NotSupported));

    QStringList said;
    for (const QList<QVariant> &line : qAsConst(lines)) {
        if (line.at(1).toInt() >= LogLevel::Warning)
            said << line.at(1).toString() + ' ' + line.at(0).toString();
    }
    QCOMPARE(said, warning.isEmpty() ? QStringList() : QStringList{"2 (Interface X-Plane) - " + warning});
    // Nothing reached X-Plane, and the link stays up.
    QVERIFY(simValue("sim/version/xplane_internal_version") > 0);
    QVERIFY2(!m_sim->pendingNames().contains("dref"), qPrintable(m_sim->pendingNames().join(',')));
    aviation::structs::AircraftRadios radios;
    QCOMPARE(m_link->RequestAircraftRadios(radios), 0);
}

void tst_XPlane::foreignPacketsAreNotTaken_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("extraBytes");

    // Answers for every radio dataref, fresh, each time a read looks.
    QTest::newRow("another address") << "127.0.0.2" << 0;
    QTest::newRow("too long") << "127.0.0.1" << 1;
    QTest::newRow("pair cut short") << "127.0.0.1" << -1;
}

void tst_XPlane::foreignPacketsAreNotTaken()
{
    QFETCH(QString, from);
    QFETCH(int, extraBytes);
    QVERIFY(startSim());
    m_link = makeLink(static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt()));
    QCOMPARE(m_link->Connect(), 0);
    QVERIFY(m_sim->ok(QStringLiteral("xplane silent")));

    QByteArray packet("RREF", 5);
    for (const int index : xplane::radioIndices()) {
        QByteArray pair(8, '\0');
        qToLittleEndian<qint32>(index, pair.data());
        qToLittleEndian<float>(1234.0f, pair.data() + 4);
        packet += pair;
    }
    packet = extraBytes < 0 ? packet.chopped(1) : packet + QByteArray(extraBytes, '\x7f');
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(from), 0));
    QTimer flood;
    QObject::connect(&flood, &QTimer::timeout, [&] { sender.writeDatagram(packet, QHostAddress::LocalHost, m_localPort); });
    flood.start(20);
    QTest::qWait(400);
    aviation::structs::AircraftRadios radios;
    const int result = m_link->RequestAircraftRadios(radios);
    flood.stop();
    QCOMPARE(result, static_cast<int>(FsInterfaceBase::LinkError));
    QVERIFY(radios[aviation::structs::AircraftRadios::Transponder] != 1234);
}

void tst_XPlane::factoryKinds_data()
{
    QTest::addColumn<int>("kind");

    QTest::newRow("X-Plane") << LinkKind::XPlane;
    // After FSUIPC, SimConnect and FlightGear, none of them there.
    QTest::newRow("Auto") << LinkKind::Auto;
}

void tst_XPlane::factoryKinds()
{
    QFETCH(int, kind);
    QVERIFY(startSim());
    const auto port = static_cast<quint16>(m_sim->readyEvent().value("xplane-port").toInt());
    QObject owner;
    FsInterfaceBase *link = links::createInterface(kind, &owner, {QStringLiteral("127.0.0.1"), freeUdpPort()},
                                                   {QStringLiteral("127.0.0.1"), port, m_localPort});
    QVERIFY(link);
    QCOMPARE(link->Connect(), 0);
    int type = 0;
    QString name;
    QCOMPARE(link->GetInterfaceType(type, name), 0);
    QCOMPARE(QStringLiteral("%1 %2").arg(type).arg(name), QStringLiteral("5 X-Plane"));
    aviation::structs::AircraftRadios radios;
    QCOMPARE(link->RequestAircraftRadios(radios), 0);
    QCOMPARE(static_cast<int>(radios[aviation::structs::AircraftRadios::Comm1Active]), 12180);
}

QTEST_GUILESS_MAIN(tst_XPlane)
#include "tst_xplane.moc"
