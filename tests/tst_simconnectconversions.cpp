#include "aircraftdata.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"
#include "fakesimconnect.h"
#include "fsuipcconversions.h"

#include <QtTest>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

// The conversions between SimConnect's data blocks and the bridge's records.

class tst_SimConnectConversions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void aircraftNumbers_data();
    void aircraftNumbers();
    void aircraftFlags_data();
    void aircraftFlags();
    void aircraftTextsStayInsideTheirFields();
    void landrateHoldsTheLastAirborneSpeed();
    void fsTime_data();
    void fsTime();
    void fsTimeReadsTheFieldsAsLocalTimeOfTheirDate_data();
    void fsTimeReadsTheFieldsAsLocalTimeOfTheirDate();
    void fuelTanksInDefinitionOrder_data();
    void fuelTanksInDefinitionOrder();
    void fuelWithOnlyMainTanks();
    void fuelWritePositions_data();
    void fuelWritePositions();
    void payloadStations_data();
    void payloadStations();
    void radios();
    void fsType_data();
    void fsType();
    void exceptionNames_data();
    void exceptionNames();
    void metarBytes_data();
    void metarBytes();
    void textBufferCutsAt1023();
    void radioChannelsAgreeAcrossLinks();

private:
    std::optional<SimConnectSuiteScope> m_scope;
};

void tst_SimConnectConversions::initTestCase()
{
    m_scope.emplace();
}

void tst_SimConnectConversions::cleanupTestCase()
{
    m_scope.reset();
}

void tst_SimConnectConversions::aircraftNumbers_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("raw");
    QTest::addColumn<double>("expected");

    QTest::newRow("VS -8.5 ft/s") << "VS" << -8.5 << -510.0;
    QTest::newRow("VS truncated") << "VS" << 0.99 << 59.0;
    QTest::newRow("Alt truncated") << "Alt" << 1234.9 << 1234.0;
    QTest::newRow("Alt toward zero") << "Alt" << -10.7 << -10.0;
    QTest::newRow("Height") << "Height" << 35.5 << 35.0;
    QTest::newRow("TAS") << "TAS" << 250.99 << 250.0;
    QTest::newRow("GS") << "GS" << 12.5 << 12.0;
    QTest::newRow("GS NaN") << "GS" << std::nan("") << 0.0;
    QTest::newRow("Vis 9999 m") << "Vis" << 9999.0 << 9.0;
    QTest::newRow("Vis under a km") << "Vis" << 999.0 << 0.0;
    QTest::newRow("HDG pi") << "HDG" << 3.14159265 << 180.0;
    QTest::newRow("OAT as float") << "OAT" << -56.3 << double(-56.3f);
}

void tst_SimConnectConversions::aircraftNumbers()
{
    QFETCH(QString, field);
    QFETCH(double, raw);
    QFETCH(double, expected);

    AircraftBlock block = groundBlock();
    if (field == "VS")
        block.verticalSpeed.set(raw);
    else if (field == "Alt")
        block.altitude.set(raw);
    else if (field == "Height")
        block.altitudeAboveGround.set(raw);
    else if (field == "TAS")
        block.trueAirspeed.set(raw);
    else if (field == "GS")
        block.groundSpeed.set(raw);
    else if (field == "Vis")
        block.visibility.set(raw);
    else if (field == "HDG")
        block.headingMagnetic.set(raw);
    else if (field == "OAT")
        block.temperature.set(raw);

    AircraftData aircraft;
    double lastAirborneVs = 0;
    toAircraft(block, 0, lastAirborneVs, aircraft);

    const QHash<QString, double> actual = {
        {"VS", double(aircraft.VS)},   {"Alt", double(aircraft.Alt)}, {"Height", double(aircraft.Height)},
        {"TAS", double(aircraft.TAS)}, {"GS", double(aircraft.GS)},   {"Vis", double(aircraft.Vis)},
        {"HDG", aircraft.HDG},         {"OAT", double(aircraft.OAT)},
    };
    if (field == "HDG")
        QVERIFY2(std::fabs(actual[field] - expected) < 1e-6, qPrintable(QString::number(actual[field], 'g', 17)));
    else
        QCOMPARE(actual[field], expected);
}

void tst_SimConnectConversions::aircraftFlags_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<double>("raw");
    QTest::addColumn<bool>("expected");

    const double nan = std::nan("");
    QTest::newRow("brake released") << "IsParkingBrakeSet" << 0.0 << false;
    QTest::newRow("brake partly set") << "IsParkingBrakeSet" << 0.25 << true;
    QTest::newRow("brake NaN") << "IsParkingBrakeSet" << nan << true;
    QTest::newRow("engine running") << "IsEngineOff" << 1.0 << false;
    QTest::newRow("engine stopped") << "IsEngineOff" << 0.0 << true;
    QTest::newRow("engine NaN") << "IsEngineOff" << nan << false;
    QTest::newRow("light off") << "IsLandingLightOn" << 0.0 << false;
    QTest::newRow("light NaN") << "IsLandingLightOn" << nan << true;
    QTest::newRow("doors shut") << "IsDoorOpen" << 0.0 << false;
    QTest::newRow("last door ajar") << "IsDoorOpen" << 0.01 << true;
    QTest::newRow("on ground low byte") << "IsOnGround" << double(0x101) << true;
    QTest::newRow("on ground high byte only") << "IsOnGround" << double(0x100) << false;
}

void tst_SimConnectConversions::aircraftFlags()
{
    QFETCH(QString, flag);
    QFETCH(double, raw);
    QFETCH(bool, expected);

    AircraftBlock block = groundBlock();
    block.engineCombustion.set(1);
    if (flag == "IsParkingBrakeSet")
        block.parkingBrake.set(raw);
    else if (flag == "IsEngineOff")
        block.engineCombustion.set(raw);
    else if (flag == "IsLandingLightOn")
        block.landingLight.set(raw);
    else if (flag == "IsDoorOpen")
        block.exitOpen[5].set(raw);
    else if (flag == "IsOnGround")
        block.onGround.set(std::int32_t(raw));

    AircraftData aircraft;
    aircraft.IsDoorOpen = true;
    double lastAirborneVs = 0;
    toAircraft(block, 0, lastAirborneVs, aircraft);

    const QHash<QString, bool> actual = {
        {"IsParkingBrakeSet", aircraft.IsParkingBrakeSet}, {"IsEngineOff", aircraft.IsEngineOff},
        {"IsLandingLightOn", aircraft.IsLandingLightOn},   {"IsDoorOpen", aircraft.IsDoorOpen},
        {"IsOnGround", aircraft.IsOnGround},
    };
    QCOMPARE(actual[flag], expected);
}

void tst_SimConnectConversions::aircraftTextsStayInsideTheirFields()
{
    AircraftBlock block = groundBlock();
    block.title.fill('T'); // no terminator: the text ends with its field
    std::memcpy(block.atcId.data(), "D-EHAL", 6);
    block.atcType.fill('Y');

    AircraftData aircraft;
    double lastAirborneVs = 0;
    toAircraft(block, 0, lastAirborneVs, aircraft);

    QCOMPARE(QString::fromStdWString(aircraft.Name), QString(256, 'T'));
    QCOMPARE(QString::fromStdWString(aircraft.Type), QString(32, 'Y'));
    QCOMPARE(QString::fromStdWString(aircraft.Reg), QString("D-EHAL"));
    QCOMPARE(QString::fromStdWString(aircraft.Model), QString());
}

void tst_SimConnectConversions::landrateHoldsTheLastAirborneSpeed()
{
    AircraftData aircraft;
    double lastAirborneVs = 0;

    toAircraft(airborneBlock(-5.0), 0, lastAirborneVs, aircraft);
    QCOMPARE(aircraft.VS, -300);
    QCOMPARE(aircraft.Landrate, 0);
    QCOMPARE(lastAirborneVs, -300.0);

    toAircraft(groundBlock(), 0, lastAirborneVs, aircraft);
    QCOMPARE(aircraft.Landrate, -300);
    QCOMPARE(lastAirborneVs, 0.0);

    toAircraft(groundBlock(), 0, lastAirborneVs, aircraft);
    QCOMPARE(aircraft.Landrate, -300);

    toAircraft(airborneBlock(2.0), 0, lastAirborneVs, aircraft);
    QCOMPARE(aircraft.Landrate, 0);
    QCOMPARE(lastAirborneVs, 120.0);
}

void tst_SimConnectConversions::fsTime_data()
{
    QTest::addColumn<qint64>("zulu");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("year");
    QTest::addColumn<qint32>("expected");

    QTest::newRow("new year midnight") << qint64(0) << 1 << 1 << 2024 << qint32(1704067200);
    QTest::newRow("mid June afternoon") << qint64(45000) << 15 << 6 << 2024 << qint32(1718409600 + 45000);
    QTest::newRow("beyond 32 bits cut") << qint64(0) << 1 << 1 << 2040 << qint32(2208988800LL - (1LL << 32));
}

void tst_SimConnectConversions::fsTime()
{
    QFETCH(qint64, zulu);
    QFETCH(int, day);
    QFETCH(int, month);
    QFETCH(int, year);
    QFETCH(qint32, expected);

    // The host clock's date must not leak into the result; only its zone does.
    QCOMPARE(simconnectdata::fsTime(zulu, day, month, year, 1000000000), expected);
    QCOMPARE(simconnectdata::fsTime(zulu, day, month, year, 1600000000), expected);
}

void tst_SimConnectConversions::fsTimeReadsTheFieldsAsLocalTimeOfTheirDate_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("zulu");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");
    QTest::addColumn<qint64>("now"); // the host's clock, in the other season than the date or the same
    QTest::addColumn<int>("utcOffset"); // the zone's offset on the simulated date, seconds east

    constexpr qint64 winterNow = 1705320000; // 15 January 2024
    constexpr qint64 summerNow = 1721044800; // 15 July 2024
    const qint64 noon = 12 * 3600 + 34 * 60 + 56;
    const qint64 lastSecond = 24 * 3600 - 1;
    struct Zone
    {
        QByteArray zone;
        int winter;
        int summer;
    };
    for (const auto &[zone, winter, summer] :
         {Zone{"Europe/Berlin", 3600, 7200}, Zone{"America/New_York", -18000, -14400}}) {
        for (const qint64 now : {winterNow, summerNow}) {
            const char *season = now == winterNow ? "winter host" : "summer host";
            QTest::addRow("%s, January noon, %s", zone.constData(), season) << zone << noon << 15 << 1 << now << winter;
            QTest::addRow("%s, July noon, %s", zone.constData(), season) << zone << noon << 15 << 7 << now << summer;
            QTest::addRow("%s, July last second, %s", zone.constData(), season)
                << zone << lastSecond << 15 << 7 << now << summer;
            QTest::addRow("%s, December midnight, %s", zone.constData(), season)
                << zone << qint64(0) << 1 << 12 << now << winter;
        }
    }
}

void tst_SimConnectConversions::fsTimeReadsTheFieldsAsLocalTimeOfTheirDate()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, zulu);
    QFETCH(int, day);
    QFETCH(int, month);
    QFETCH(qint64, now);
    QFETCH(int, utcOffset);

    const TimeZoneScope scope(zone);
    const QDateTime fields(QDate(2024, month, day), QTime(0, 0).addSecs(int(zulu)), Qt::UTC);
    const qint32 simConnect = simconnectdata::fsTime(zulu, day, month, 2024, std::time_t(now));
    // The simulator's UTC fields stored as if they were the host's local time on that date.
    QCOMPARE(qint64(simConnect), fields.toSecsSinceEpoch() - utcOffset);
    // One meaning on both links: FSUIPC's text of the same fields gives the same number.
    const QString text = QStringLiteral("%1.%2.2024 %3").arg(day).arg(month).arg(fields.time().toString(QStringLiteral("H:m:s")));
    QCOMPARE(simConnect, fsuipc::fsTime(text.toStdString()));
}

void tst_SimConnectConversions::fuelTanksInDefinitionOrder_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("stationId");
    QTest::addColumn<QString>("name");

    const char *names[] = {"Center",   "Center2",   "Center3",   "Left Main", "Left Aux",  "Left Tip",
                           "Right Main", "Right Aux", "Right Tip", "External1", "External2"};
    const int stations[] = {4, 5, 6, 3, 2, 1, 7, 8, 9, 10, 11};
    for (int i = 0; i < 11; ++i)
        QTest::addRow("%s", kFuelTankNames[std::size_t(i)]) << i << stations[i] << QString(names[i]);
}

void tst_SimConnectConversions::fuelTanksInDefinitionOrder()
{
    QFETCH(int, position);
    QFETCH(int, stationId);
    QFETCH(QString, name);

    FuelBlock block;
    block.tanks[std::size_t(position)].capacity.set(20.0);
    block.tanks[std::size_t(position)].level.set(0.25);
    block.weightPerGallon.set(6.7);

    const AircraftFuel fuel = toFuel(block);
    QCOMPARE(int(fuel.Tanks.size()), 1);
    QCOMPARE(fuel.Tanks[0].StationID, stationId);
    QCOMPARE(QString::fromStdWString(fuel.Tanks[0].Name), name);
    QCOMPARE(fuel.Tanks[0].Level, 25.0);
    QCOMPARE(fuel.Tanks[0].Capacity, 20.0);
    QCOMPARE(fuel.FuelWeight, 6.7);
    QCOMPARE(fuelWritePosition(stationId), std::optional<std::size_t>(std::size_t(position)));
}

void tst_SimConnectConversions::fuelWithOnlyMainTanks()
{
    FuelBlock block;
    for (auto &tank : block.tanks)
        tank.capacity.set(-1.0); // a capacity must be above 0 to count
    block.tanks[3].capacity.set(100.0); // LEFT MAIN
    block.tanks[3].level.set(0.5);
    block.tanks[6].capacity.set(100.0); // RIGHT MAIN
    block.tanks[6].level.set(1.0);

    const AircraftFuel fuel = toFuel(block);
    QCOMPARE(int(fuel.Tanks.size()), 2);
    QCOMPARE(QString::fromStdWString(fuel.Tanks[0].Name), QString("Left Main"));
    QCOMPARE(fuel.Tanks[0].StationID, 3);
    QCOMPARE(fuel.Tanks[0].Level, 50.0);
    QCOMPARE(QString::fromStdWString(fuel.Tanks[1].Name), QString("Right Main"));
    QCOMPARE(fuel.Tanks[1].StationID, 7);
}

void tst_SimConnectConversions::fuelWritePositions_data()
{
    QTest::addColumn<QVector<int>>("stationIds");
    QTest::addColumn<QVector<double>>("capacities");
    QTest::addColumn<QVector<double>>("levels"); // percent
    QTest::addColumn<QVector<double>>("expected"); // the eleven fractions in definition order

    const QVector<double> empty(11, 0.0);
    QVector<double> leftMain = empty;
    leftMain[3] = 0.5;
    QTest::newRow("only StationID 3 at 50") << QVector<int>{3} << QVector<double>{80} << QVector<double>{50} << leftMain;
    QTest::newRow("capacity 0 written empty") << QVector<int>{3} << QVector<double>{0} << QVector<double>{50} << empty;
    QTest::newRow("first of a repeated StationID")
        << QVector<int>{3, 3} << QVector<double>{80, 80} << QVector<double>{50, 90} << leftMain;
    QTest::newRow("unknown StationIDs dropped")
        << QVector<int>{0, 12} << QVector<double>{80, 80} << QVector<double>{50, 50} << empty;
    QVector<double> ends = empty;
    ends[5] = 0.25;
    ends[10] = 1.0;
    QTest::newRow("left tip and external2")
        << QVector<int>{11, 1} << QVector<double>{80, 80} << QVector<double>{100, 25} << ends;
}

void tst_SimConnectConversions::fuelWritePositions()
{
    QFETCH(QVector<int>, stationIds);
    QFETCH(QVector<double>, capacities);
    QFETCH(QVector<double>, levels);
    QFETCH(QVector<double>, expected);

    AircraftFuel fuel;
    for (int i = 0; i < stationIds.size(); ++i) {
        AircraftFuelTank tank;
        tank.StationID = stationIds[i];
        tank.Capacity = capacities[i];
        tank.Level = levels[i];
        fuel.Tanks.push_back(tank);
    }

    const std::array<double, kFuelTankCount> written = fuelLevels(fuel);
    QCOMPARE(QVector<double>(written.begin(), written.end()), expected);
}

void tst_SimConnectConversions::payloadStations_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("stationsPresent");
    QTest::addColumn<int>("expected");

    QTest::newRow("count 0") << 0 << 50 << 0;
    QTest::newRow("count 3") << 3 << 50 << 3;
    QTest::newRow("negative count") << -4 << 50 << 0;
    QTest::newRow("count beyond 50") << 51 << 50 << 50;
    QTest::newRow("data shorter than the count") << 3 << 2 << 2;
    QTest::newRow("count only") << 3 << 0 << 0;
}

void tst_SimConnectConversions::payloadStations()
{
    QFETCH(int, count);
    QFETCH(int, stationsPresent);
    QFETCH(int, expected);

    const QByteArray bytes = payloadBytes(count, stationsPresent);
    const AircraftPayload payload =
        toPayload(reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size()));

    QCOMPARE(payload.NumOfStation, expected);
    QCOMPARE(int(payload.Stations.size()), expected);
    for (int i = 0; i < expected; ++i) {
        const AircraftPayloadStation &station = payload.Stations[std::size_t(i)];
        QCOMPARE(QString::fromStdWString(station.Name), QString("Seat %1").arg(i + 1));
        QCOMPARE(station.Weight, float(100 + i));
        QCOMPARE(station.MaxWeight, 0.0f);
        QCOMPARE(station.Type, 0);
    }
}

void tst_SimConnectConversions::radios()
{
    RadioBlock block;
    const float mhz[] = {118.05f, 121.5f, 122.8f, 136.975f, 108.15f, 117.95f, 110.3f, 0.0f};
    for (std::size_t i = 0; i < 8; ++i)
        block.frequenciesMHz[i].set(mhz[i]);
    block.adfHz.set(384500.0f);
    block.transponder.set(0x7FFF1200);

    AircraftRadios radios;
    radios[AircraftRadios::Spare] = 999;
    toRadios(block, radios);

    const std::array<std::uint16_t, 11> expected{11805, 12150, 12280, 13697, 10815, 11795, 11030, 0,
                                                 0x1200, 384, 999};
    QCOMPARE(radios.values, expected);
}

void tst_SimConnectConversions::fsType_data()
{
    QTest::addColumn<QString>("appVersionText");
    QTest::addColumn<int>("expected");

    QTest::newRow("10.0.61472.0") << "AppVersion=10.0.61472.0" << 3;
    QTest::newRow("2") << "AppVersion=2.0.0.0" << 4;
    QTest::newRow("3") << "AppVersion=3.1.0.0" << 5;
    QTest::newRow("4") << "AppVersion=4.5.12.30" << 6;
    QTest::newRow("5") << "AppVersion=5.0.0.0" << 10;
    QTest::newRow("6") << "AppVersion=6.0.0.0" << 10;
    QTest::newRow("11") << "AppVersion=11.0.0.0" << 12;
    QTest::newRow("7 unknown") << "AppVersion=7.0.0.0" << -1;
    QTest::newRow("no open message yet") << "" << -1;
}

void tst_SimConnectConversions::fsType()
{
    QFETCH(QString, appVersionText);
    QFETCH(int, expected);

    const std::optional<int> type = fsTypeOf(appVersionText.toStdWString());
    QCOMPARE(type.value_or(-1), expected);
}

void tst_SimConnectConversions::exceptionNames_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("name");

    QTest::newRow("0") << uint(SIMCONNECT_EXCEPTION_NONE) << "SIMCONNECT_EXCEPTION_NONE";
    QTest::newRow("1") << uint(SIMCONNECT_EXCEPTION_ERROR) << "SIMCONNECT_EXCEPTION_ERROR";
    QTest::newRow("7") << uint(SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED) << "SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED";
    QTest::newRow("14") << uint(SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR) << "SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR";
    QTest::newRow("23") << uint(SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED) << "SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED";
    QTest::newRow("24 OJBECT") << uint(SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OBJECT_TYPE)
                               << "SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OJBECT_TYPE";
    QTest::newRow("25") << uint(SIMCONNECT_EXCEPTION_ILLEGAL_OPERATION) << "SIMCONNECT_EXCEPTION_ILLEGAL_OPERATION";
    QTest::newRow("33") << uint(SIMCONNECT_EXCEPTION_OBJECT_OUTSIDE_REALITY_BUBBLE)
                        << "SIMCONNECT_EXCEPTION_OBJECT_OUTSIDE_REALITY_BUBBLE";
    QTest::newRow("37") << uint(SIMCONNECT_EXCEPTION_OBJECT_SCHEDULE) << "SIMCONNECT_EXCEPTION_OBJECT_SCHEDULE";
    QTest::newRow("38 unknown") << 38u << "SIMCONNECT_EXCEPTION_UNKNOWN38";
    QTest::newRow("largest unknown") << 0xFFFFFFFFu << "SIMCONNECT_EXCEPTION_UNKNOWN4294967295";
}

void tst_SimConnectConversions::exceptionNames()
{
    QFETCH(uint, code);
    QFETCH(QString, name);

    QCOMPARE(QString::fromStdWString(exceptionName(code)), name);
}

void tst_SimConnectConversions::metarBytes_data()
{
    QTest::addColumn<QString>("metar");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("sent");

    const QByteArray plain = "EDDF 121220Z 25012KT 9999 FEW030 08/02 Q1015";
    QTest::newRow("44 plain characters") << QString::fromLatin1(plain) << plain << true;
    QTest::newRow("Latin-1 kept") << QString::fromUtf8("EDDF \xc3\xa9") << QByteArray("EDDF \xe9") << true;
    QTest::newRow("above U+00FF low byte") << QString::fromUtf8("EDDF \xc5\x81") << QByteArray("EDDF A") << true;
    QTest::newRow("1023 characters") << QString(1023, 'M') << QByteArray(1023, 'M') << true;
    QTest::newRow("1024 characters refused") << QString(1024, 'M') << QByteArray() << false;
}

void tst_SimConnectConversions::metarBytes()
{
    QFETCH(QString, metar);
    QFETCH(QByteArray, expected);
    QFETCH(bool, sent);

    const std::optional<std::string> bytes = simconnectdata::metarBytes(metar);
    QCOMPARE(bytes.has_value(), sent);
    if (sent)
        QCOMPARE(QByteArray::fromStdString(*bytes), expected);
}

void tst_SimConnectConversions::textBufferCutsAt1023()
{
    const auto kept = textBuffer(std::string(1023, 'x'));
    QCOMPARE(QByteArray(kept.data()), QByteArray(1023, 'x'));

    const auto cut = textBuffer(std::string(1500, 'y'));
    QCOMPARE(QByteArray(cut.data(), int(cut.size())), QByteArray(1023, 'y') + '\0');
}

// Every channel of the band reads the same over both links: FSUIPC's BCD word and SimConnect's
// float in MHz, as the simulator gives the nearest float to the frequency.
void tst_SimConnectConversions::radioChannelsAgreeAcrossLinks()
{
    int checked = 0;
    for (int channel = 10800; channel <= 13699; ++channel) {
        RadioBlock block;
        for (auto &frequency : block.frequenciesMHz)
            frequency.set(float(channel / 100.0));
        AircraftRadios overSimConnect;
        simconnectdata::toRadios(block, overSimConnect);

        fsuipc::RadioWords words = fsuipc::radioStartWords();
        for (std::size_t i = 0; i < 8; ++i)
            words[i].set(std::uint16_t(FsInterfaceBase::IntToBcd(channel - 10000)));
        AircraftRadios overFsuipc;
        fsuipc::toRadios(words, overFsuipc);

        for (std::size_t i = 0; i < 8; ++i) {
            if (overSimConnect[i] != channel || overFsuipc[i] != channel)
                QFAIL(qPrintable(QString("channel %1: SimConnect %2, FSUIPC %3")
                                     .arg(channel).arg(overSimConnect[i]).arg(overFsuipc[i])));
        }
        ++checked;
    }
    QCOMPARE(checked, 2900);
}

QTEST_GUILESS_MAIN(tst_SimConnectConversions)
#include "tst_simconnectconversions.moc"
