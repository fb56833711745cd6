#include "timezonescope.h"
#include "xplanedatarefs.h"
#include "xplanepackets.h"

#include <QDateTime>
#include <QSet>
#include <QtTest>

using xplane::Ref;

class tst_XPlanePackets : public QObject
{
    Q_OBJECT

private slots:
    void rrefRequestBytes_data();
    void rrefRequestBytes();
    void drefBytes_data();
    void drefBytes();
    void rrefAnswers_data();
    void rrefAnswers();
    void beacons_data();
    void beacons();

    void subscriptionSetFitsRref();
    void aircraftUnits();
    void zuluClockFromLocalDate_data();
    void zuluClockFromLocalDate();
    void tanksFromRatiosAndKilograms();
    void radiosIn833Channels_data();
    void radiosIn833Channels();
    void versionNames_data();
    void versionNames();
};

namespace {

QByteArray zeros(int count)
{
    return QByteArray(count, '\0');
}

QString pairsText(const std::vector<xplane::RrefValue> &pairs)
{
    QStringList parts;
    for (const xplane::RrefValue &pair : pairs)
        parts << QStringLiteral("%1=%2").arg(pair.index).arg(static_cast<double>(pair.value));
    return parts.join(QLatin1Char(';'));
}

// Values for the datarefs the conversions read, by subscription index.
std::vector<float> valuesWith(std::initializer_list<std::pair<int, float>> set)
{
    std::vector<float> values(xplane::subscriptionPaths().size(), 0.0f);
    for (const auto &[index, value] : set)
        values[static_cast<std::size_t>(index)] = value;
    return values;
}

int at(Ref ref, int element = 0)
{
    return xplane::indexOf(ref, element);
}

} // namespace

void tst_XPlanePackets::rrefRequestBytes_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray zulu("sim/time/zulu_time_sec");
    QTest::newRow("subscribe at 10 Hz") << 10 << 3 << zulu
        << QByteArray::fromHex("52524546000a00000003000000") + zulu + zeros(400 - zulu.size());
    QTest::newRow("end, index above 255") << 0 << 300 << zulu
        << QByteArray::fromHex("5252454600000000002c010000") + zulu + zeros(400 - zulu.size());
    const QByteArray longest(399, 'a');
    QTest::newRow("399 bytes keep their NUL") << 1 << 0 << longest
        << QByteArray::fromHex("52524546000100000000000000") + longest + zeros(1);
    QTest::newRow("400 bytes leave none") << 1 << 0 << QByteArray(400, 'a') << QByteArray();
    QTest::newRow("empty path") << 1 << 0 << QByteArray() << QByteArray();
    QTest::newRow("NUL inside") << 1 << 0 << QByteArray("sim/a\0b", 7) << QByteArray();
}

void tst_XPlanePackets::rrefRequestBytes()
{
    QFETCH(int, frequency);
    QFETCH(int, index);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, expected);
    const QByteArray packet = xplane::rrefRequest(frequency, index, path);
    QCOMPARE(packet.toHex(), expected.toHex());
    if (!expected.isEmpty())
        QCOMPARE(packet.size(), xplane::kRrefRequestBytes);
}

void tst_XPlanePackets::drefBytes_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray lights("sim/cockpit/electrical/night_vision_on");
    QTest::newRow("one") << 1.0f << lights << QByteArray::fromHex("44524546000000803f") + lights + zeros(500 - lights.size());
    const QByteArray element("sim/flightmodel/weight/m_fuel[2]");
    QTest::newRow("negative, array element") << -2.5f << element
        << QByteArray::fromHex("4452454600000020c0") + element + zeros(500 - element.size());
    const QByteArray longest(499, 'b');
    QTest::newRow("499 bytes") << 0.0f << longest << QByteArray::fromHex("445245460000000000") + longest + zeros(1);
    QTest::newRow("500 bytes") << 0.0f << QByteArray(500, 'b') << QByteArray();
}

void tst_XPlanePackets::drefBytes()
{
    QFETCH(float, value);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, expected);
    const QByteArray packet = xplane::drefPacket(value, path);
    QCOMPARE(packet.toHex(), expected.toHex());
    if (!expected.isEmpty())
        QCOMPARE(packet.size(), xplane::kDrefBytes);
}

void tst_XPlanePackets::rrefAnswers_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("pairs");

    QTest::newRow("one pair") << QByteArray::fromHex("52524546000300000000 00c03f") << true << "3=1.5";
    QTest::newRow("two pairs, comma") << QByteArray::fromHex("525245462c0000000000 00803f 01000000000000c0") << true << "0=1;1=-2";
    QTest::newRow("index the link never sent") << QByteArray::fromHex("5252454600ffffffff 00000000") << true << "-1=0";
    QTest::newRow("header alone") << QByteArray::fromHex("5252454600") << false << "";
    QTest::newRow("pair cut short") << QByteArray::fromHex("52524546000300000000 00c03f 01") << false << "";
    QTest::newRow("another kind") << QByteArray::fromHex("52504f5300 0300000000 00c03f") << false << "";
    QTest::newRow("empty") << QByteArray() << false << "";
}

void tst_XPlanePackets::rrefAnswers()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, valid);
    QFETCH(QString, pairs);
    const auto decoded = xplane::decodeRref(packet);
    QCOMPARE(decoded.has_value(), valid);
    if (decoded)
        QCOMPARE(pairsText(*decoded), pairs);
}

void tst_XPlanePackets::beacons_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");

    // "BECN\0", layout 1.2, host 1, version, role 1, port, name, then the raknet port.
    const QByteArray fixed12 = QByteArray::fromHex("4245434e00 0102 01000000 cbd40100 01000000 68bf");
    QTest::newRow("X-Plane 12") << fixed12 + "sim-pc" + QByteArray::fromHex("00 b5be") << true << 120011 << 49000 << "sim-pc";
    QTest::newRow("no name") << fixed12 << true << 120011 << 49000 << "";
    QTest::newRow("one byte short") << fixed12.left(fixed12.size() - 1) << false << 0 << 0 << "";
    QTest::newRow("unknown layout") << QByteArray::fromHex("4245434e00 0202 01000000 cbd40100 01000000 68bf") << false << 0 << 0 << "";
    QTest::newRow("port 0") << QByteArray::fromHex("4245434e00 0102 01000000 cbd40100 01000000 0000") << false << 0 << 0 << "";
    QTest::newRow("no NUL after the letters") << QByteArray::fromHex("4245434e01 0102 01000000 cbd40100 01000000 68bf") << false << 0 << 0 << "";
}

void tst_XPlanePackets::beacons()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, valid);
    QFETCH(int, version);
    QFETCH(int, port);
    QFETCH(QString, name);
    const auto beacon = xplane::decodeBeacon(packet);
    QCOMPARE(beacon.has_value(), valid);
    if (!beacon)
        return;
    QCOMPARE(beacon->hostId, xplane::kBeaconHostXPlane);
    QCOMPARE(beacon->version, version);
    QCOMPARE(static_cast<int>(beacon->port), port);
    QCOMPARE(beacon->computerName, name);
}

void tst_XPlanePackets::subscriptionSetFitsRref()
{
    const std::vector<QByteArray> paths = xplane::subscriptionPaths();
    QSet<QByteArray> seen;
    for (const QByteArray &path : paths) {
        QVERIFY2(!xplane::rrefRequest(1, 0, path).isEmpty(), path.constData());
        QVERIFY2(!seen.contains(path), path.constData());
        seen.insert(path);
    }
    // Indices follow the order of the set, array elements one by one.
    QCOMPARE(paths[static_cast<std::size_t>(at(Ref::Icao, 2))], QByteArray("sim/aircraft/view/acf_ICAO[2]"));
    QCOMPARE(paths[static_cast<std::size_t>(at(Ref::EngineRunning))], QByteArray("sim/flightmodel/engine/ENGN_running[0]"));
    QCOMPARE(paths[static_cast<std::size_t>(at(Ref::Adf1))], QByteArray("sim/cockpit2/radios/actuators/adf1_frequency_hz"));
    QCOMPARE(paths[static_cast<std::size_t>(at(Ref::WindSpeed12, 12))], QByteArray("sim/weather/region/wind_speed_msc[12]"));
    QCOMPARE(static_cast<int>(paths.size()), at(Ref::Temperature12) + 1);
}

void tst_XPlanePackets::aircraftUnits()
{
    std::vector<float> values = valuesWith({
        {at(Ref::Latitude), 64.13f}, {at(Ref::Longitude), -21.94f}, {at(Ref::Elevation), 1000.0f},
        {at(Ref::Agl), 300.0f}, {at(Ref::TrueAirspeed), 100.0f}, {at(Ref::GroundSpeed), 51.444f},
        {at(Ref::MagneticHeading), 271.5f}, {at(Ref::VerticalSpeed), -640.0f}, {at(Ref::ParkingBrake), 1.0f},
        {at(Ref::EngineRunning), 1.0f}, {at(Ref::Visibility), 9000.0f}, {at(Ref::Temperature), -3.5f},
        {at(Ref::FuelFlow, 0), 0.25f}, {at(Ref::FuelFlow, 1), 0.25f}, {at(Ref::EmptyWeight), 1000.0f},
        {at(Ref::Icao, 0), 'C'}, {at(Ref::Icao, 1), '1'}, {at(Ref::Icao, 2), '7'}, {at(Ref::Icao, 3), '2'},
        {at(Ref::TailNumber, 0), 'N'}, {at(Ref::TailNumber, 1), '1'}, {at(Ref::TailNumber, 2), 0},
        {at(Ref::TailNumber, 3), 'X'},
    });
    const auto aircraft = xplane::aircraftFromValues(values, 2024);
    QCOMPARE(aircraft.Alt, 3280);
    QCOMPARE(aircraft.Height, 984);
    QCOMPARE(aircraft.TAS, 194);
    QCOMPARE(aircraft.GS, 99);
    QCOMPARE(aircraft.HDG, 271.5);
    QCOMPARE(aircraft.VS, -640);
    QVERIFY(aircraft.IsParkingBrakeSet);
    QVERIFY(!aircraft.IsEngineOff);
    QVERIFY(!aircraft.IsOnGround);
    QCOMPARE(aircraft.Vis, 9.0f);
    QCOMPARE(aircraft.OAT, -3.5f);
    QCOMPARE(qRound(aircraft.FuelFlow), 3968);
    QCOMPARE(qRound(aircraft.EmptyWeight), 2205);
    QCOMPARE(aircraft.Type, std::wstring(L"C172"));
    // A byte array ends at its first NUL.
    QCOMPARE(aircraft.Reg, std::wstring(L"N1"));
    QCOMPARE(aircraft.Model, std::wstring(L"unknown"));
}

void tst_XPlanePackets::zuluClockFromLocalDate_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<int>("days");     // local_date_days, from 1 January
    QTest::addColumn<float>("local");  // local_time_sec
    QTest::addColumn<float>("zulu");   // zulu_time_sec
    QTest::addColumn<QString>("utc");

    for (const char *zone : {"Europe/Berlin", "America/New_York"}) {
        QTest::addRow("%s same day", zone) << QByteArray(zone) << 14 << 50000.0f << 46400.0f << "2023-01-15T12:53:20";
        QTest::addRow("%s local ahead past midnight", zone) << QByteArray(zone) << 185 << 3600.0f << 79200.0f << "2023-07-04T22:00:00";
        QTest::addRow("%s local behind before midnight", zone) << QByteArray(zone) << 0 << 82800.0f << 3600.0f << "2023-01-02T01:00:00";
    }
}

void tst_XPlanePackets::zuluClockFromLocalDate()
{
    QFETCH(QByteArray, zone);
    QFETCH(int, days);
    QFETCH(float, local);
    QFETCH(float, zulu);
    QFETCH(QString, utc);
    const TimeZoneScope scope(zone);
    const auto values = valuesWith({{at(Ref::LocalDays), static_cast<float>(days)}, {at(Ref::LocalTime), local},
                                    {at(Ref::ZuluTime), zulu}});
    const auto aircraft = xplane::aircraftFromValues(values, 2023);
    // Read back as the machine's local time, it gives the simulator's UTC fields.
    QCOMPARE(QDateTime::fromSecsSinceEpoch(aircraft.FSTime).toString(Qt::ISODate), utc);
}

void tst_XPlanePackets::tanksFromRatiosAndKilograms()
{
    const auto values = valuesWith({{at(Ref::TankCount), 3.0f}, {at(Ref::FuelCapacity), 300.0f},
                                    {at(Ref::TankRatio, 0), 0.5f}, {at(Ref::TankRatio, 1), 0.5f},
                                    {at(Ref::TankFuel, 0), 75.0f}, {at(Ref::TankFuel, 1), 150.0f},
                                    {at(Ref::TankRatio, 3), 1.0f}});
    const auto fuel = xplane::fuelFromValues(values);
    QCOMPARE(fuel.FuelWeight, xplane::kFuelPoundsPerGallon);
    QCOMPARE(static_cast<int>(fuel.Tanks.size()), 3);
    QCOMPARE(fuel.Tanks[0].StationID, 100);
    QCOMPARE(fuel.Tanks[0].Level, 50.0);
    QCOMPARE(fuel.Tanks[1].Level, 100.0);
    QCOMPARE(qRound(fuel.Tanks[1].Capacity * 10), 494);
    // A tank of no capacity is there, empty; one past the count is not.
    QCOMPARE(fuel.Tanks[2].Capacity, 0.0);
    QCOMPARE(fuel.Tanks[2].Level, 0.0);
}

void tst_XPlanePackets::radiosIn833Channels_data()
{
    QTest::addColumn<float>("com");
    QTest::addColumn<int>("record");

    QTest::newRow("25 kHz channel") << 118000.0f << 11800;
    QTest::newRow("8.33 channel 118.005") << 118005.0f << 11800;
    QTest::newRow("8.33 channel 132.015") << 132015.0f << 13201;
    QTest::newRow("8.33 channel 136.990") << 136990.0f << 13699;
}

void tst_XPlanePackets::radiosIn833Channels()
{
    QFETCH(float, com);
    QFETCH(int, record);
    using Radios = aviation::structs::AircraftRadios;
    const auto values = valuesWith({{at(Ref::Com2Standby), com}, {at(Ref::Nav1), 11030.0f},
                                    {at(Ref::Transponder), 7421.0f}, {at(Ref::Adf1), 384.0f}});
    const Radios radios = xplane::radiosFromValues(values);
    QCOMPARE(static_cast<int>(radios[Radios::Comm2Standby]), record);
    QCOMPARE(static_cast<int>(radios[Radios::Nav1Active]), 11030);
    QCOMPARE(static_cast<int>(radios[Radios::Transponder]), 7421);
    QCOMPARE(static_cast<int>(radios[Radios::Adf]), 384);
}

void tst_XPlanePackets::versionNames_data()
{
    QTest::addColumn<int>("internal");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("major");

    QTest::newRow("11.55") << 115501 << "11.55" << 11;
    QTest::newRow("12.01") << 120105 << "12.01" << 12;
    QTest::newRow("none") << 0 << "" << 0;
}

void tst_XPlanePackets::versionNames()
{
    QFETCH(int, internal);
    QFETCH(QString, name);
    QFETCH(int, major);
    QCOMPARE(xplane::versionName(internal), name);
    QCOMPARE(xplane::majorVersion(internal), major);
}

QTEST_GUILESS_MAIN(tst_XPlanePackets)
#include "tst_xplanepackets.moc"
