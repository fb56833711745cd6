#include "aircraftcodec.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "fakeflightgear.h"
#include "fsinterfaceflightgear.h"
#include "fsuipcconversions.h"
#include "newweather.h"
#include "radioscodec.h"
#include "timezonescope.h"
#include "wind.h"
#include "xpweather.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <climits>
#include <memory>

using namespace std::chrono_literals;

class tst_FlightGear : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectsAndIdentifies();
    void aircraftInOneRoundTrip();
    void landrateFromLastAirborneSample();
    void radiosBothWays();
    void clockAsTheOtherLinksGiveIt_data();
    void clockAsTheOtherLinksGiveIt();
    void fuelAndPayload();
    void fuelStationsOntoTanks_data();
    void fuelStationsOntoTanks();
    void textCannotInjectCommands();
    void metarAppliedOrRefused_data();
    void metarAppliedOrRefused();
    void weatherReachesTablesAtOnce_data();
    void weatherReachesTablesAtOnce();
    void faultsFailWithinTheTimeout_data();
    void faultsFailWithinTheTimeout();
    void lostMidSessionThenReconnects();

private:
    std::unique_ptr<FakeFlightGear> m_fake;
    std::unique_ptr<FsInterfaceFlightGear> m_link;
};

void tst_FlightGear::init()
{
    m_fake = std::make_unique<FakeFlightGear>();
    QVERIFY(m_fake->begin());
    m_link = std::make_unique<FsInterfaceFlightGear>(QStringLiteral("127.0.0.1"), m_fake->port());
    m_link->setTimeout(500ms);
}

void tst_FlightGear::cleanup()
{
    m_link.reset();
    m_fake.reset();
}

void tst_FlightGear::connectsAndIdentifies()
{
    int type = 0;
    QString name;
    m_link->GetFsType(type, name);
    QCOMPARE(name, QStringLiteral("FlightGear"));

    QCOMPARE(m_link->Connect(), 0);
    QCOMPARE(m_link->connected.load(), 1);
    QCOMPARE(m_link->GetFsType(type, name), 0);
    QCOMPARE(type, 20);
    QCOMPARE(name, QStringLiteral("FlightGear 2020.3.16"));
    QCOMPARE(m_link->GetInterfaceType(type, name), 0);
    QCOMPARE(type, 4);
    QCOMPARE(name, QStringLiteral("FlightGear"));
    QCOMPARE(m_fake->commands().first(), QStringLiteral("data"));

    // The feed reads through connected links only.
    QCOMPARE(m_link->Disconnect(), 0);
    QCOMPARE(m_link->connected.load(), 0);
}

void tst_FlightGear::aircraftInOneRoundTrip()
{
    const std::map<std::string, std::string> values{
        {"/position/altitude-agl-ft", "1523.9"}, {"/position/altitude-ft", "3012.7"},
        {"/fdm/jsbsim/velocities/vtrue-kts", "112.8"}, {"/velocities/airspeed-kt", "99"},
        {"/velocities/groundspeed-kt", "120.4"}, {"/orientation/heading-magnetic-deg", "271.44"},
        {"/velocities/vertical-speed-fps", "-8.5"}, {"/environment/wind-from-heading-deg", "250.5"},
        {"/environment/wind-speed-kt", "12.25"}, {"/environment/magnetic-variation-deg", "-9.72"},
        {"/environment/visibility-m", "16093.4"}, {"/position/latitude-deg", "63.985"},
        {"/position/longitude-deg", "-22.605"}, {"/gear/gear[0]/wow", "false"}, {"/gear/gear[1]/wow", "false"},
        {"/gear/gear[2]/wow", "false"}, {"/engines/engine[0]/running", "true"},
        {"/controls/lighting/landing-lights", "true"}, {"/controls/gear/brake-parking", "0"},
        {"/sim/description", "Cessna 172P Skyhawk, 1982"}, {"/sim/aircraft", "c172p"},
        {"/sim/multiplay/callsign", "TF-ABC"}, {"/sim/aircraft-operator", "NONE"},
        {"/engines/engine[0]/fuel-flow_pph", "52.5"}, {"/engines/engine[1]/fuel-flow_pph", "1.5"},
        {"/fdm/jsbsim/inertia/empty-weight-lbs", "1467"},
        {"/limits/mass-and-balance/maximum-takeoff-mass-lbs", "2400"},
        {"/fdm/jsbsim/inertia/weight-lbs", "2211.5"}, {"/sim/time/gmt", "2023-11-14T22:13:20"},
        {"/environment/temperature-degc", "-3.46"},
    };
    for (const auto &[path, value] : values)
        m_fake->setValue(path, value);
    QCOMPARE(m_link->Connect(), 0);
    m_fake->clearLog();

    const TimeZoneScope utc("UTC");
    aviation::structs::AircraftData aircraft;
    QCOMPARE(m_link->RequestAircraft(aircraft), 0);
    QCOMPARE(m_fake->arrivals(), 1);
    QCOMPARE(QString::fromStdString(aviation::FromAircraft(aircraft)),
             QStringLiteral("Height=1523:Alt=3012:TAS=112:GS=120:HDG=271.4:VS=-510:WindAcDir=250.50:WindAcSpeed=12.25:"
                            "MagVar=-9.7:Vis=16.09:Lat=63.985000:Lon=-22.605000:IsOnGround=0:IsEngineOff=0:"
                            "IsLandingLightOn=1:IsDoorOpen=0:IsParkingBrakeSet=0:Name=Cessna 172P Skyhawk. 1982:"
                            "Reg=TF-ABC:Airline=unknown:Type=c172p:FuelFlow=54.000000:EmptyWeight=1467.0:"
                            "MaxCrossWeight=2400.0:TotalWeight=2211.5:Landrate=0:FSTime=1700000000:OAT=-3.5"));

    // Another flight model has no JSBSim tree: the indicated airspeed stands in.
    m_fake->setValue("/fdm/jsbsim/velocities/vtrue-kts", "");
    QCOMPARE(m_link->RequestAircraft(aircraft), 0);
    QCOMPARE(aircraft.TAS, 99);
}

void tst_FlightGear::landrateFromLastAirborneSample()
{
    QCOMPARE(m_link->Connect(), 0);
    const struct { const char *wow; const char *fps; int landrate; } samples[] = {
        {"false", "-5", 0}, {"false", "-6", 0}, {"true", "0", -360}, {"true", "0", -360}, {"false", "10", 0},
    };
    for (const auto &sample : samples) {
        m_fake->setValue("/gear/gear[1]/wow", sample.wow);
        m_fake->setValue("/velocities/vertical-speed-fps", sample.fps);
        aviation::structs::AircraftData aircraft;
        QCOMPARE(m_link->RequestAircraft(aircraft), 0);
        QCOMPARE(aircraft.Landrate, sample.landrate);
    }
}

void tst_FlightGear::radiosBothWays()
{
    QCOMPARE(m_link->Connect(), 0);
    const std::string text = "comm1active=11830:comm1standby=12190:comm2active=12835:comm2standby=11800:"
                             "nav1active=11000:nav1standby=10850:nav2active=11360:nav2standby=10800:"
                             "adf=385:transponder=4721";
    QCOMPARE(m_link->SetAircraftRadios(aviation::ToAircraftRadios::FromString(text)), 0);
    QCOMPARE(m_fake->value("/instrumentation/comm[0]/frequencies/selected-mhz"), std::string("118.30"));
    QCOMPARE(m_fake->value("/instrumentation/nav[1]/frequencies/selected-mhz"), std::string("113.60"));
    QCOMPARE(m_fake->value("/instrumentation/transponder/id-code"), std::string("4721"));
    QCOMPARE(m_fake->value("/instrumentation/adf[0]/frequencies/selected-khz"), std::string("385"));

    // FlightGear keeps frequencies as doubles that need not come back exact.
    m_fake->setValue("/instrumentation/comm[0]/frequencies/selected-mhz", "118.2999999");
    aviation::structs::AircraftRadios radios;
    QCOMPARE(m_link->RequestAircraftRadios(radios), 0);
    QCOMPARE(aviation::FromAircraftRadios(radios), text);
}

void tst_FlightGear::clockAsTheOtherLinksGiveIt_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("gmt");     // FlightGear's /sim/time/gmt
    QTest::addColumn<QString>("fsuipc");  // the same fields as the FSUIPC link reads them

    for (const char *zone : {"Europe/Berlin", "America/New_York"}) {
        QTest::addRow("%s winter", zone) << QByteArray(zone) << "2023-01-15T22:13:20" << "15.1.2023 22:13:20";
        QTest::addRow("%s summer", zone) << QByteArray(zone) << "2023-07-04T06:05:00" << "4.7.2023 6:05:00";
    }
}

void tst_FlightGear::clockAsTheOtherLinksGiveIt()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, gmt);
    QFETCH(QString, fsuipc);
    const TimeZoneScope scope(zone);
    m_fake->setValue("/sim/time/gmt", gmt.toStdString());
    QCOMPARE(m_link->Connect(), 0);

    aviation::structs::AircraftData aircraft;
    QCOMPARE(m_link->RequestAircraft(aircraft), 0);
    QCOMPARE(aircraft.FSTime, fsuipc::fsTime(fsuipc.toStdString()));
    // Read back as local time, it gives the simulator's UTC fields.
    QCOMPARE(QDateTime::fromSecsSinceEpoch(aircraft.FSTime).toString(Qt::ISODate), gmt);
}

void tst_FlightGear::fuelAndPayload()
{
    m_fake->setValue("/consumables/fuel/tank[0]/name", "Left Tank");
    m_fake->setValue("/consumables/fuel/tank[0]/capacity-gal_us", "21.5");
    m_fake->setValue("/consumables/fuel/tank[0]/level-norm", "0.25");
    m_fake->setValue("/consumables/fuel/tank[0]/density-ppg", "6.02");
    m_fake->setValue("/consumables/fuel/tank[1]/name", "Right Tank");
    m_fake->setValue("/consumables/fuel/tank[1]/capacity-gal_us", "21.5");
    m_fake->setValue("/consumables/fuel/tank[1]/level-norm", "1");
    m_fake->setValue("/consumables/fuel/tank[1]/density-ppg", "6.02");
    m_fake->setValue("/consumables/fuel/total-fuel-lbs", "161.25");
    m_fake->setValue("/payload/weight[0]/name", "Pilot");
    m_fake->setValue("/payload/weight[0]/weight-lb", "180");
    m_fake->setValue("/payload/weight[0]/max-lb", "300");
    QCOMPARE(m_link->Connect(), 0);
    m_fake->clearLog();

    aviation::structs::AircraftFuel fuel;
    QCOMPARE(m_link->RequestAircraftFuel(fuel), 0);
    QCOMPARE(m_fake->arrivals(), 1);
    QCOMPARE(fuel.Tanks.size(), std::size_t(2));
    QCOMPARE(fuel.Tanks[1].StationID, 101);
    QVERIFY(fuel.Tanks[1].Name == L"Right Tank");
    QCOMPARE(fuel.Tanks[0].Level, 25.0);
    QCOMPARE(fuel.Tanks[0].Capacity, 21.5);
    // Pounds per gallon, not the fuel on board.
    QCOMPARE(fuel.FuelWeight, 6.02);

    // Written back as read: by 100 + tank number.
    fuel.Tanks[0].Level = 60;
    fuel.Tanks[1].Level = 150; // more than full is full
    QCOMPARE(m_link->SetAircraftFuel(fuel), 0);
    QCOMPARE(m_fake->value("/consumables/fuel/tank[0]/level-norm"), std::string("0.6"));
    QCOMPARE(m_fake->value("/consumables/fuel/tank[1]/level-norm"), std::string("1"));

    aviation::structs::AircraftPayload payload;
    QCOMPARE(m_link->RequestAircraftPayload(payload), 0);
    QCOMPARE(payload.NumOfStation, 1);
    QVERIFY(payload.Stations[0].Name == L"Pilot");
    QCOMPARE(payload.Stations[0].MaxWeight, 300.0f);
    payload.Stations[0].Weight = 210.5f;
    QCOMPARE(m_link->SetAircraftPayload(payload), 0);
    QCOMPARE(m_fake->value("/payload/weight[0]/weight-lb"), std::string("210.5"));
}

void tst_FlightGear::fuelStationsOntoTanks_data()
{
    QTest::addColumn<QStringList>("tanks");    // FlightGear's tank names, in its order
    QTest::addColumn<QList<int>>("stations");  // written, each at 80 %
    QTest::addColumn<QList<int>>("filled");    // the tanks that then hold 0.8; none when refused

    const QStringList c172p{"Left Tank", "Right Tank", "Integral Left Tank", "Integral Right Tank", "Float Chamber"};
    QTest::newRow("mains by name, first tank wins") << c172p << QList<int>{3, 7} << QList<int>{0, 1};
    QTest::newRow("100 + tank number") << c172p << QList<int>{102, 104} << QList<int>{2, 4};
    QTest::newRow("tips, aux, centres and externals in order")
        << QStringList{"Centre", "LEFT TIP", "Right-Aux", "Center 2", "External Tank", "External 2", "Left Main"}
        << QList<int>{1, 3, 4, 5, 8, 10, 11} << QList<int>{0, 1, 2, 3, 4, 5, 6};
    QTest::newRow("two unnamed tanks are the mains") << QStringList{"Tank 1", "Tank 2"} << QList<int>{3, 7}
                                                     << QList<int>{0, 1};
    QTest::newRow("one unnamed tank is the centre") << QStringList{"Main"} << QList<int>{4} << QList<int>{0};
    QTest::newRow("a standard station with no tank") << c172p << QList<int>{3, 9} << QList<int>{};
    QTest::newRow("a tank number beyond the tanks") << c172p << QList<int>{100, 105} << QList<int>{};
    QTest::newRow("neither kind of StationID") << c172p << QList<int>{12, INT_MIN} << QList<int>{};
    QTest::newRow("unnamed tanks beyond two") << QStringList{"A", "B", "C"} << QList<int>{3} << QList<int>{};
}

void tst_FlightGear::fuelStationsOntoTanks()
{
    QFETCH(QStringList, tanks);
    QFETCH(QList<int>, stations);
    QFETCH(QList<int>, filled);
    const auto levelOf = [&](int tank) {
        return m_fake->value("/consumables/fuel/tank[" + std::to_string(tank) + "]/level-norm");
    };
    for (int tank = 0; tank < tanks.size(); ++tank) {
        const std::string path = "/consumables/fuel/tank[" + std::to_string(tank) + "]/";
        m_fake->setValue(path + "name", tanks[tank].toStdString());
        m_fake->setValue(path + "capacity-gal_us", "20");
        m_fake->setValue(path + "level-norm", "0.5");
    }
    QCOMPARE(m_link->Connect(), 0);
    m_fake->clearLog();

    aviation::structs::AircraftFuel fuel;
    for (const int station : stations) {
        aviation::structs::AircraftFuelTank tank;
        tank.StationID = station;
        tank.Level = 80;
        fuel.AddTank(tank);
    }
    QSignalSpy log(m_link.get(), &FsInterfaceBase::sigDebugString);
    const int result = m_link->SetAircraftFuel(fuel);
    if (filled.isEmpty()) {
        // Refused whole: not one level is set, and the log says which station.
        QCOMPARE(result, int(FsInterfaceBase::NoSuchStation));
        QVERIFY(!m_fake->commands().join('\n').contains(QStringLiteral("set ")));
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0][0].toString().contains(QString::number(stations.last())), qPrintable(log[0][0].toString()));
    } else {
        QCOMPARE(result, 0);
    }
    for (int tank = 0; tank < tanks.size(); ++tank)
        QCOMPARE(levelOf(tank), std::string(filled.contains(tank) ? "0.8" : "0.5"));
}

void tst_FlightGear::textCannotInjectCommands()
{
    QCOMPARE(m_link->Connect(), 0);
    QCOMPARE(m_link->ShowText("Hello\r\nset /sim/freeze/master true\nrun exit", 5), 0);
    QCOMPARE(m_fake->value("/sim/screen/white"), std::string("Hello  set /sim/freeze/master true run exit"));
    QCOMPARE(m_fake->value("/sim/freeze/master"), std::string());
    for (const QString &command : m_fake->commands())
        QVERIFY2(!command.startsWith(QLatin1String("run")), qPrintable(command));
}

void tst_FlightGear::metarAppliedOrRefused_data()
{
    QTest::addColumn<QString>("metar");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("logged");

    const QString tag = QStringLiteral("(Interface FlightGear) - ");
    QTest::newRow("parsed") << "BIKF 141200Z 27012KT 9999 BKN040 05/M02 Q0998" << 0 << QStringList{};
    QTest::newRow("not parsed") << "BAD METAR" << 8 << QStringList{tag + "FlightGear cannot parse the METAR \"BAD METAR\""};
    QTest::newRow("not parsed, control characters kept off the log line")
        << "BAD\x01METAR\x1b[2K\r\n" << 8 << QStringList{tag + "FlightGear cannot parse the METAR \"BAD\\x01METAR\\x1B[2K\""};
    QTest::newRow("empty") << "" << 8 << QStringList{tag + "METAR refused: 0 characters"};
    QTest::newRow("too long for a command line") << QString(401, QLatin1Char('A')) << 8
                                                 << QStringList{tag + "METAR refused: 401 characters"};
}

void tst_FlightGear::metarAppliedOrRefused()
{
    QFETCH(QString, metar);
    QFETCH(int, result);
    QFETCH(QStringList, logged);
    QCOMPARE(m_link->Connect(), 0);
    m_fake->clearLog();

    QSignalSpy lines(m_link.get(), &FsInterfaceBase::sigDebugString);
    QCOMPARE(m_link->SetWeatherMetar(metar), result);
    QStringList texts;
    for (const QList<QVariant> &line : lines)
        texts << line.at(0).toString();
    QCOMPARE(texts, logged);
    const QStringList batches = m_fake->batches();
    if (result != 0) {
        QVERIFY(!batches.join(' ').contains(QStringLiteral("metar-updates-environment true")));
        return;
    }
    QCOMPARE(m_fake->value("/environment/metar/data"), metar.toStdString());
    // Filters stopped and started in different frames, so they take the METAR at once.
    QCOMPARE(batches.size(), 4);
    QVERIFY(batches[0].contains(QStringLiteral("metar-updates-environment false")));
    QVERIFY(batches[1].startsWith(QStringLiteral("set /environment/params/metar-updates-environment true")));
    QVERIFY(batches[2].startsWith(QStringLiteral("set /environment/config/enabled false")));
    QVERIFY(batches[3].startsWith(QStringLiteral("set /environment/config/enabled true")));
}

void tst_FlightGear::weatherReachesTablesAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("expected"); // property=value

    QTest::newRow("surface wind")
        << "wind" << QStringList{"/environment/config/boundary/entry[0]/wind-from-heading-deg=10",
                                 "/environment/config/boundary/entry[1]/wind-speed-kt=14.5",
                                 "/environment/params/metar-updates-environment=false"};
    QTest::newRow("x-plane layers")
        << "xp" << QStringList{"/environment/clouds/layer[0]/coverage=broken",
                               "/environment/clouds/layer[0]/elevation-ft=3280.84",
                               "/environment/clouds/layer[0]/thickness-ft=1640.42",
                               "/environment/clouds/layer[1]/coverage=overcast",
                               "/environment/clouds/layer[2]/coverage=cirrus",
                               "/environment/config/aloft/entry[1]/elevation-ft=16404.2",
                               "/environment/config/aloft/entry[1]/wind-from-heading-deg=280",
                               "/environment/config/aloft/entry[1]/wind-speed-kt=45",
                               "/environment/config/aloft/entry[1]/turbulence/magnitude-norm=0.3",
                               "/environment/config/aloft/entry[4]/pressure-sea-level-inhg=29.5",
                               "/environment/config/boundary/entry[0]/visibility-m=9000",
                               "/environment/config/aloft/entry[2]/temperature-sea-level-degc=8"};
    QTest::newRow("x-plane winds only")
        << "xpwind" << QStringList{"/environment/config/aloft/entry[0]/wind-from-heading-deg=90",
                                   "/environment/config/aloft/entry[0]/turbulence/magnitude-norm=1"};
    QTest::newRow("full weather record")
        << "new" << QStringList{"/environment/config/boundary/entry[1]/pressure-sea-level-inhg=29.4709115",
                                "/environment/config/boundary/entry[0]/visibility-m=8046.72",
                                "/environment/config/aloft/entry[0]/temperature-sea-level-degc=-4",
                                "/environment/config/aloft/entry[0]/dewpoint-sea-level-degc=-4",
                                "/environment/config/boundary/entry[0]/wind-from-heading-deg=90",
                                "/environment/config/boundary/entry[0]/wind-speed-kt=20",
                                "/environment/config/aloft/entry[0]/elevation-ft=9842.52",
                                "/environment/config/aloft/entry[0]/wind-from-heading-deg=180",
                                "/environment/clouds/layer[0]/coverage=scattered",
                                "/environment/clouds/layer[0]/elevation-ft=1640.42",
                                "/environment/clouds/layer[0]/thickness-ft=984.252",
                                "/environment/clouds/layer[1]/coverage=clear"};
}

void tst_FlightGear::weatherReachesTablesAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, expected);
    QCOMPARE(m_link->Connect(), 0);
    m_fake->clearLog();

    int result = -1;
    if (kind == "wind") {
        result = m_link->SetWind(Wind{370, 14.5f, 0, 0});
    } else if (kind == "xp" || kind == "xpwind") {
        XPWeather weather;
        weather.CloudLayers[0] = XPCloudLayer{3, 0, 1000, 1500};
        weather.CloudLayers[1] = XPCloudLayer{5, 0, 3000, 2000}; // tops below base: no thickness
        weather.CloudLayers[2] = XPCloudLayer{1, 0, 9000, 9500};
        XPWindLayer low;
        low.Values = {1000, 90, 10, 12, 0, 0, 0, 0, 0, 0, -100};
        XPWindLayer high;
        high.Values = {5000, 280, 45, 3, 0, 0, 0, 0, 0, 0, -100};
        weather.Winds = {low, high};
        weather.Scalars[0] = 29.5f;
        weather.Scalars[1] = 9000;
        weather.Scalars[2] = 8;
        result = kind == "xp" ? m_link->SetXPWeather(weather, 9) : m_link->SetXPWind(weather.Winds);
    } else {
        NewWeather weather;
        weather.Pressure.set(static_cast<std::uint16_t>(998 * 16));
        weather.BaseVisRange.set(500); // five statute miles
        weather.TempCount.set(1);
        weather.Temps[0].Field2.set(static_cast<std::uint16_t>(-4));
        weather.Temps[0].Field4.set(static_cast<std::uint16_t>(2)); // above the temperature: held to it
        weather.WindCount.set(2);
        weather.Winds[0].Field2.set(20);
        weather.Winds[0].Field4.set(16384); // a quarter turn
        weather.Winds[1].Field1.set(3000);
        weather.Winds[1].Field2.set(35);
        weather.Winds[1].Field4.set(32768);
        weather.CloudCount.set(1);
        weather.Clouds[0].Field1.set(800);
        weather.Clouds[0].Field2.set(500);
        weather.Clouds[0].Field4.set(4);
        result = m_link->SetNewWeather(weather);
    }
    QCOMPARE(result, 0);
    for (const QString &entry : expected) {
        const QStringList pair = entry.split(QLatin1Char('='));
        QCOMPARE(QString::fromStdString(m_fake->value(pair[0].toStdString())), pair[1]);
    }
    if (kind == "xp")
        QCOMPARE(m_fake->value("/environment/clouds/layer[1]/thickness-ft"), std::string("0"));
    const QStringList batches = m_fake->batches();
    QCOMPARE(batches.size(), 2);
    QVERIFY(batches[0].contains(QStringLiteral("set /environment/config/enabled false")));
    QVERIFY(batches[1].startsWith(QStringLiteral("set /environment/config/enabled true")));
}

void tst_FlightGear::faultsFailWithinTheTimeout_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("connects"); // Connect succeeds before the fault shows

    QTest::newRow("never answers") << int(FakeFlightGear::Silent) << false;
    QTest::newRow("answers garbage") << int(FakeFlightGear::Garbage) << false;
    QTest::newRow("answers errors") << int(FakeFlightGear::ErrorLine) << false;
    QTest::newRow("hangs up") << int(FakeFlightGear::Hangup) << false;
    QTest::newRow("answers out of step") << int(FakeFlightGear::ExtraLine) << true;
    QTest::newRow("stops answering mid-session") << int(FakeFlightGear::Silent) << true;
    QTest::newRow("starts answering garbage") << int(FakeFlightGear::Garbage) << true;
}

void tst_FlightGear::faultsFailWithinTheTimeout()
{
    QFETCH(int, mode);
    QFETCH(bool, connects);
    QSignalSpy lines(m_link.get(), &FsInterfaceBase::sigDebugString);
    if (connects)
        QCOMPARE(m_link->Connect(), 0);
    m_fake->setMode(FakeFlightGear::Mode(mode));

    QElapsedTimer clock;
    clock.start();
    if (!connects) {
        QCOMPARE(m_link->Connect(), 1);
        QCOMPARE(m_link->connected.load(), 0);
    }
    aviation::structs::AircraftData aircraft;
    aircraft.Name = L"untouched";
    QCOMPARE(m_link->RequestAircraft(aircraft), 8);
    QVERIFY(aircraft.Name == L"untouched");
    aviation::structs::AircraftRadios radios;
    QCOMPARE(m_link->RequestAircraftRadios(radios), 8);
    QVERIFY(clock.elapsed() < 2000);
    // The fault's own line; a link lost after it was up says so too.
    QVERIFY(std::any_of(lines.cbegin(), lines.cend(),
                        [](const QList<QVariant> &line) { return line.at(1).toInt() == LogLevel::Error; }));
}

void tst_FlightGear::lostMidSessionThenReconnects()
{
    QCOMPARE(m_link->Connect(), 0);
    const quint16 port = m_fake->port();
    m_fake.reset();

    aviation::structs::AircraftData aircraft;
    QCOMPARE(m_link->RequestAircraft(aircraft), 8);
    QCOMPARE(m_link->Connect(), 1);

    m_fake = std::make_unique<FakeFlightGear>();
    QVERIFY(m_fake->begin(port));
    m_fake->setValue("/sim/version/flightgear", "2024.1.1");
    QCOMPARE(m_link->Connect(), 0);
    QCOMPARE(m_link->RequestAircraft(aircraft), 0);
    int type = 0;
    QString name;
    m_link->GetFsType(type, name);
    QCOMPARE(name, QStringLiteral("FlightGear 2024.1.1"));
}

QTEST_GUILESS_MAIN(tst_FlightGear)
#include "tst_flightgear.moc"
