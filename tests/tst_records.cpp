#include "aircraftcodec.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "debugoutput.h"
#include "fuelcodec.h"
#include "payloadcodec.h"
#include "radioscodec.h"
#include "splitfields.h"

#include "debugcapture.h"
#include "protocoltexts.h"
#include "shuffledfragments.h"

#include <QtTest>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <iterator>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace aviation;
using namespace aviation::structs;

Q_DECLARE_METATYPE(aviation::structs::AircraftData)
Q_DECLARE_METATYPE(aviation::structs::AircraftRadios)
Q_DECLARE_METATYPE(aviation::structs::AircraftFuel)
Q_DECLARE_METATYPE(aviation::structs::AircraftPayload)

namespace {

template <typename F>
QByteArray outOfRangeText(F call)
{
    try {
        call();
    } catch (const std::out_of_range &error) {
        return error.what();
    }
    return "(no exception)";
}

QString number(double value)
{
    return QString::number(value, 'g', 17);
}

QString describe(const AircraftRadios &radios)
{
    QStringList values;
    for (std::uint16_t value : radios.values)
        values << QString::number(value);
    return values.join(' ');
}

QString describe(const AircraftFuel &fuel)
{
    QString text = "FuelWeight " + number(fuel.FuelWeight);
    for (const AircraftFuelTank &tank : fuel.Tanks)
        text += QString(" [%1 '%2' capacity %3 level %4]")
                    .arg(tank.StationID)
                    .arg(QString::fromStdWString(tank.Name), number(tank.Capacity), number(tank.Level));
    return text;
}

QString describe(const AircraftPayload &payload)
{
    QString text = "NumOfStation " + QString::number(payload.NumOfStation);
    for (const AircraftPayloadStation &station : payload.Stations)
        text += QString(" ['%1' type %2 max %3 weight %4]")
                    .arg(QString::fromStdWString(station.Name))
                    .arg(station.Type)
                    .arg(number(station.MaxWeight), number(station.Weight));
    return text;
}

AircraftRadios radios(std::array<std::uint16_t, AircraftRadios::Count> values)
{
    AircraftRadios result;
    result.values = values;
    return result;
}

AircraftFuel fuel(double fuelWeight, std::vector<AircraftFuelTank> tanks)
{
    AircraftFuel result;
    result.FuelWeight = fuelWeight;
    for (AircraftFuelTank &tank : tanks)
        result.AddTank(std::move(tank));
    return result;
}

AircraftPayload payload(std::vector<AircraftPayloadStation> stations)
{
    AircraftPayload result;
    for (AircraftPayloadStation &station : stations)
        result.AddStation(std::move(station));
    return result;
}

const QByteArray kFreshAircraft =
    "Height=0:Alt=0:TAS=0:GS=0:HDG=0.0:VS=0:WindAcDir=0.00:WindAcSpeed=0.00:MagVar=0.0:Vis=99999.00:"
    "Lat=0.000000:Lon=0.000000:IsOnGround=0:IsEngineOff=0:IsLandingLightOn=0:IsDoorOpen=0:"
    "IsParkingBrakeSet=0:Name=unknown:Reg=unknown:Airline=unknown:Type=unknown:FuelFlow=0.000000:"
    "EmptyWeight=0.0:MaxCrossWeight=0.0:TotalWeight=0.0:Landrate=0:FSTime=0:OAT=13.0";

QByteArray freshAircraftWith(const QByteArray &field, const QByteArray &replacement)
{
    return QByteArray(kFreshAircraft).replace(field, replacement);
}

AircraftData populatedAircraft()
{
    AircraftData a;
    a.Height = 1200;
    a.Alt = 3400;
    a.TAS = 110;
    a.GS = 105;
    a.HDG = 271.4;
    a.VS = -500;
    a.WindAcDir = 270.5f;
    a.WindAcSpeed = 12.25f;
    a.MagVar = -3.5f;
    a.Vis = 16093.4f;
    a.Position.setLatitude(47.458);
    a.Position.setLongitude(-8.548);
    a.IsOnGround = true;
    a.IsEngineOff = false;
    a.IsLandingLightOn = true;
    a.IsDoorOpen = false;
    a.IsParkingBrakeSet = true;
    a.Name = L"Trainer, blue";
    a.Reg = L"HB-ABC";
    a.Airline = L"Alpine Air";
    a.Type = L"C172";
    a.FuelFlow = 8.5f;
    a.EmptyWeight = 767;
    a.MaxCrossWeight = 1111;
    a.TotalWeight = 980.5f;
    a.Landrate = -120;
    a.FSTime = 43200;
    a.OAT = -2.5f;
    return a;
}

const QByteArray kPopulatedAircraft =
    "Height=1200:Alt=3400:TAS=110:GS=105:HDG=271.4:VS=-500:WindAcDir=270.50:WindAcSpeed=12.25:"
    "MagVar=-3.5:Vis=16093.40:Lat=47.458000:Lon=-8.548000:IsOnGround=1:IsEngineOff=0:"
    "IsLandingLightOn=1:IsDoorOpen=0:IsParkingBrakeSet=1:Name=Trainer. blue:Reg=HB-ABC:"
    "Airline=Alpine Air:Type=C172:FuelFlow=8.500000:EmptyWeight=767.0:MaxCrossWeight=1111.0:"
    "TotalWeight=980.5:Landrate=-120:FSTime=43200:OAT=-2.5";

const char *const kRadioKeys[] = {"comm1active=", "comm1standby=", "comm2active=", "comm2standby=",
                                  "nav1active=",  "nav1standby=",  "nav2active=",  "nav2standby=",
                                  "adf=",         "transponder="};

// Radio fields in wire order, as many as values are given.
QByteArray radiosText(const QList<QByteArray> &values)
{
    QList<QByteArray> fields;
    for (int i = 0; i < values.size(); ++i)
        fields << kRadioKeys[i] + values[i];
    return fields.join(':');
}

const QByteArray kDefaultRadios = "comm1active=11800:comm1standby=11800:comm2active=11800:comm2standby=11800:"
                                  "nav1active=10800:nav1standby=10800:nav2active=10800:nav2standby=10800:"
                                  "adf=384:transponder=7000";

// Every value distinct, so that a value landing at the wrong index shows.
const QList<QByteArray> kDistinctRadioValues = {"65535", "2", "3", "4", "5", "6", "7", "8", "10", "9"};
const AircraftRadios kDistinctRadios = radios({65535, 2, 3, 4, 5, 6, 7, 8, 9, 10, 384});

const QByteArray kVectorError = "\nError in Wind::ToWind - invalid vector<T> subscript\n";
const QByteArray kPositionError = "\nError in Wind::ToWind - invalid string position\n";

} // namespace

class tst_Records : public QObject
{
    Q_OBJECT

private slots:
    void splitFields_data();
    void splitFields();
    void keyDropping_data();
    void keyDropping();
    void numbersReadAsAtoiAndAtofReadThem_data();
    void numbersReadAsAtoiAndAtofReadThem();
    void keyDroppingErrors();

    void fuelTankNames_data();
    void fuelTankNames();
    void payloadStations();

    void fromAircraft_data();
    void fromAircraft();
    void fromTime_data();
    void fromTime();

    void fromAircraftRadios_data();
    void fromAircraftRadios();
    void toAircraftRadios_data();
    void toAircraftRadios();

    void fromAircraftFuel_data();
    void fromAircraftFuel();
    void toAircraftFuel_data();
    void toAircraftFuel();

    void fromAircraftPayload_data();
    void fromAircraftPayload();
    void toAircraftPayload_data();
    void toAircraftPayload();

    void textsWholeEnoughToWrite_data();
    void textsWholeEnoughToWrite();

    void roundTrips();
    void decodersSurviveGarbage_data();
    void decodersSurviveGarbage();
    void decimalCommaLocale();
};

void tst_Records::splitFields_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("fields");

    QTest::newRow("empty text") << QByteArray() << QByteArrayList();
    QTest::newRow("no separator") << QByteArray("a") << QByteArrayList{"a"};
    QTest::newRow("trailing separator") << QByteArray("a:b:") << QByteArrayList{"a", "b"};
    QTest::newRow("two separators in a row") << QByteArray("a::b") << QByteArrayList{"a", "", "b"};
    QTest::newRow("leading separator") << QByteArray(":a") << QByteArrayList{"", "a"};
    QTest::newRow("separators only") << QByteArray("::") << QByteArrayList{"", ""};
    QTest::newRow("other separators kept") << QByteArray("a|b:c") << QByteArrayList{"a|b", "c"};
}

void tst_Records::splitFields()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, fields);

    QByteArrayList actual;
    for (const std::string &field : SplitFields(text.toStdString(), ':'))
        actual << QByteArray::fromStdString(field);
    QCOMPARE(actual, fields);
}

void tst_Records::keyDropping_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("keyLength");
    QTest::addColumn<int>("asInt");
    QTest::addColumn<double>("asDouble");

    QTest::newRow("plain value") << QByteArray("Level=75") << 6 << 75 << 75.0;
    QTest::newRow("key is not compared") << QByteArray("Xyzzy=75") << 6 << 75 << 75.0;
    QTest::newRow("fraction") << QByteArray("FuelWeight=6.7") << 11 << 6 << 6.7;
    QTest::newRow("negative") << QByteArray("VS=-500.5") << 3 << -500 << -500.5;
    QTest::newRow("empty value") << QByteArray("Level=") << 6 << 0 << 0.0;
    QTest::newRow("not a number") << QByteArray("adf=abc") << 4 << 0 << 0.0;
    QTest::newRow("blanks before, junk after") << QByteArray("adf=  385x") << 4 << 385 << 385.0;
    QTest::newRow("decimal comma ends the number") << QByteArray("Level=50,5") << 6 << 50 << 50.0;
}

void tst_Records::keyDropping()
{
    QFETCH(QByteArray, field);
    QFETCH(int, keyLength);
    QFETCH(int, asInt);
    QFETCH(double, asDouble);

    const std::string text = field.toStdString();
    QCOMPARE(intAfterKey(text, keyLength), asInt);
    QCOMPARE(doubleAfterKey(text, keyLength), asDouble);
    QCOMPARE(QByteArray::fromStdString(valueAfterKey(text, keyLength)), field.mid(keyLength));
}

// The decoders read numbers from views into the message: bit for bit what atoi and atof give
// for the field alone, and never a character past the field's end.
void tst_Records::numbersReadAsAtoiAndAtofReadThem_data()
{
    QTest::addColumn<QByteArray>("value");
    for (const char *value :
         {"0", "-0", "+3.", ".25", "-.5", "  \t7.125", "0.1", "0.3", "2500.5", "29.92", "-273.15", "123456789012345",
          "1234567890123456", "0.000000000000000000001", "0.0000000000000000000000001", "3.14159265358979323846",
          "9007199254740993", "99999999999999999999", "1e3", "1E-2", "5.e1", "1e", "0x1A", "0X1p3", "inf", "-nan",
          "infinity", ".", "-", "", "1.5.5", "2147483648", "-2147483649", "7abc", "12,5"}) {
        QTest::newRow(value) << QByteArray(value);
    }
}

void tst_Records::numbersReadAsAtoiAndAtofReadThem()
{
    QFETCH(QByteArray, value);
    const std::string field = "Key=" + value.toStdString();
    // What follows the field in the message must not continue its number.
    const std::string message = field + "789e5";
    const std::string_view view = std::string_view(message).substr(0, field.size());

    const double expected = std::atof(value.constData());
    const double actual = doubleAfterKey(view, 4);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&actual), sizeof actual),
             QByteArray(reinterpret_cast<const char *>(&expected), sizeof expected));
    QCOMPARE(intAfterKey(view, 4), std::atoi(value.constData()));
}

void tst_Records::keyDroppingErrors()
{
    const QByteArray position = "invalid string position";
    QCOMPARE(outOfRangeText([] { intAfterKey("Level", 6); }), position);
    QCOMPARE(outOfRangeText([] { doubleAfterKey("", 1); }), position);
    QCOMPARE(outOfRangeText([] { valueAfterKey("Name", 5); }), position);

    const std::vector<std::string> fields{"a", "b"};
    QCOMPARE(QByteArray::fromStdString(fieldAt(fields, 1)), QByteArray("b"));
    QCOMPARE(outOfRangeText([&] { fieldAt(fields, 2); }), QByteArray("invalid vector<T> subscript"));
    QCOMPARE(outOfRangeText([] { fieldAt({}, 0); }), QByteArray("invalid vector<T> subscript"));
}

void tst_Records::fuelTankNames_data()
{
    QTest::addColumn<int>("stationId");
    QTest::addColumn<QString>("name");

    QTest::newRow("station 0 keeps its name") << 0 << "Aux";
    QTest::newRow("station 1") << 1 << "Left Tip";
    QTest::newRow("station 4") << 4 << "Center";
    QTest::newRow("station 5") << 5 << "Center2";
    QTest::newRow("station 7") << 7 << "Right Main";
    QTest::newRow("station 10") << 10 << "External1";
    QTest::newRow("station 11") << 11 << "External2";
    QTest::newRow("station 12 keeps its name") << 12 << "Aux";
    QTest::newRow("negative station keeps its name") << -1 << "Aux";
}

void tst_Records::fuelTankNames()
{
    QFETCH(int, stationId);
    QFETCH(QString, name);

    AircraftFuel fuel;
    fuel.AddTank({L"Reserve", 2, 10, 20});
    fuel.AddTank({L"Aux", stationId, 75, 120});
    QCOMPARE(fuel.Tanks.size(), size_t(2));
    QCOMPARE(QString::fromStdWString(fuel.Tanks[0].Name), QString("Left Aux"));
    const AircraftFuelTank &tank = fuel.Tanks[1];
    QCOMPARE(QString::fromStdWString(tank.Name), name);
    QCOMPARE(tank.StationID, stationId);
    QCOMPARE(tank.Level, 75.0);
    QCOMPARE(tank.Capacity, 120.0);
}

void tst_Records::payloadStations()
{
    const std::vector<std::wstring> typeNames{L"Unknown", L"Pilot",  L"Passenger", L"Economy Class",
                                              L"Buisness Class", L"Cargo", L"Baggage"};
    QVERIFY(AircraftPayloadStation().PayloadTypeNames == typeNames);

    const AircraftPayloadStation pilot(L"Pilot seat", 1, 170, 250);
    QVERIFY(pilot.PayloadTypeNames == typeNames);
    QCOMPARE(pilot.Weight, 170.0f);
    QCOMPARE(pilot.MaxWeight, 250.0f);

    AircraftPayload payload;
    payload.AddStation(pilot);
    payload.AddStation(AircraftPayloadStation(L"Hold", 5, 40, 300));
    QCOMPARE(payload.NumOfStation, 2);
    QCOMPARE(QString::fromStdWString(payload.Stations[1].Name), QString("Hold"));
}

void tst_Records::fromAircraft_data()
{
    QTest::addColumn<AircraftData>("aircraft");
    QTest::addColumn<QByteArray>("text");

    const AircraftData fresh;
    QTest::newRow("fresh record") << fresh << kFreshAircraft;
    QTest::newRow("every field set") << populatedAircraft() << kPopulatedAircraft;

    AircraftData commas;
    commas.Name = L"Trainer, blue";
    commas.Airline = L"A,B,C";
    QTest::newRow("commas in names")
        << commas << freshAircraftWith("Name=unknown", "Name=Trainer. blue").replace("Airline=unknown", "Airline=A.B.C");

    AircraftData nonAscii;
    nonAscii.Name = L"Z\u00FCrich \u2708\U0001F6E9";
    QTest::newRow("non-ASCII title as UTF-8")
        << nonAscii << freshAircraftWith("Name=unknown", "Name=Z\xC3\xBCrich \xE2\x9C\x88\xF0\x9F\x9B\xA9");

    // Ties, signs and values that are no numbers come out as printf wrote them in the C locale.
    AircraftData edges;
    edges.Height = std::numeric_limits<std::int32_t>::min();
    edges.Alt = std::numeric_limits<std::int32_t>::max();
    edges.HDG = 0.25;
    edges.VS = -1;
    edges.WindAcDir = 0.125f;
    edges.WindAcSpeed = -0.005f;
    edges.MagVar = -0.0f;
    edges.Vis = std::numeric_limits<float>::max();
    edges.Position.setLatitude(std::numeric_limits<double>::quiet_NaN());
    edges.Position.setLongitude(-std::numeric_limits<double>::infinity());
    edges.FuelFlow = 1e-7f;
    edges.EmptyWeight = 0.05f;
    edges.MaxCrossWeight = 2.5f;
    edges.TotalWeight = -std::numeric_limits<float>::quiet_NaN();
    edges.OAT = std::numeric_limits<float>::infinity();
    QTest::newRow("numbers at their edges") << edges
        << QByteArray("Height=-2147483648:Alt=2147483647:TAS=0:GS=0:HDG=0.2:VS=-1:WindAcDir=0.12:WindAcSpeed=-0.00:"
                      "MagVar=-0.0:Vis=340282346638528859811704183484516925440.00:Lat=nan:Lon=-inf:IsOnGround=0:"
                      "IsEngineOff=0:IsLandingLightOn=0:IsDoorOpen=0:IsParkingBrakeSet=0:Name=unknown:Reg=unknown:"
                      "Airline=unknown:Type=unknown:FuelFlow=0.000000:EmptyWeight=0.1:MaxCrossWeight=2.5:"
                      "TotalWeight=-nan:Landrate=0:FSTime=0:OAT=inf");

    // Longer than the formatting buffer, with a comma past it.
    AircraftData longTitle;
    longTitle.Name = std::wstring(1990, L'x') + L", end";
    QTest::newRow("2000-char title comes out whole")
        << longTitle << freshAircraftWith("Name=unknown", "Name=" + QByteArray(1990, 'x') + ". end");
}

void tst_Records::fromAircraft()
{
    QFETCH(AircraftData, aircraft);
    QFETCH(QByteArray, text);

    QCOMPARE(QByteArray::fromStdString(FromAircraft(aircraft)), text);
}

void tst_Records::fromTime_data()
{
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("epoch seconds") << qint64(1700000000) << QByteArray("time=1700000000");
    QTest::newRow("zero") << qint64(0) << QByteArray("time=0");
    QTest::newRow("negative") << qint64(-1) << QByteArray("time=-1");
    QTest::newRow("beyond 32 bits") << std::numeric_limits<qint64>::max() << QByteArray("time=9223372036854775807");
    QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << QByteArray("time=-9223372036854775808");
}

void tst_Records::fromTime()
{
    QFETCH(qint64, time);
    QFETCH(QByteArray, text);

    QCOMPARE(QByteArray::fromStdString(FromTime(time)), text);
}

void tst_Records::fromAircraftRadios_data()
{
    QTest::addColumn<AircraftRadios>("radios");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("defaults") << AircraftRadios() << kDefaultRadios;
    QTest::newRow("distinct values, adf before transponder") << kDistinctRadios << radiosText(kDistinctRadioValues);
}

void tst_Records::fromAircraftRadios()
{
    QFETCH(AircraftRadios, radios);
    QFETCH(QByteArray, text);

    QCOMPARE(QByteArray::fromStdString(FromAircraftRadios(radios)), text);
}

void tst_Records::toAircraftRadios_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<AircraftRadios>("radios");
    QTest::addColumn<QByteArray>("debug");

    const AircraftRadios defaults;
    QTest::newRow("default text") << kDefaultRadios << defaults << QByteArray();
    QTest::newRow("distinct values") << radiosText(kDistinctRadioValues) << kDistinctRadios << QByteArray();
    QTest::newRow("nine fields give defaults") << radiosText(kDistinctRadioValues.mid(0, 9)) << defaults
                                               << QByteArray();
    QTest::newRow("fields past ten ignored") << radiosText(kDistinctRadioValues) + ":comm3=1:x" << kDistinctRadios
                                             << QByteArray();
    QTest::newRow("misspelt keys of the right length") << radiosText(kDistinctRadioValues).toUpper()
                                                       << kDistinctRadios << QByteArray();
    QTest::newRow("empty text") << QByteArray() << defaults << QByteArray();

    QList<QByteArray> values = kDistinctRadioValues;
    values[8] = "abc";
    QTest::newRow("adf not a number") << radiosText(values)
                                      << radios({65535, 2, 3, 4, 5, 6, 7, 8, 9, 0, 384}) << QByteArray();
    values[8] = "  385x";
    QTest::newRow("adf with blanks and junk") << radiosText(values)
                                              << radios({65535, 2, 3, 4, 5, 6, 7, 8, 9, 385, 384}) << QByteArray();
    values[8] = "";
    QTest::newRow("adf with empty value") << radiosText(values)
                                          << radios({65535, 2, 3, 4, 5, 6, 7, 8, 9, 0, 384}) << QByteArray();

    values = kDistinctRadioValues;
    values[0] = "65537";
    values[1] = "-1";
    QTest::newRow("values keep their low 16 bits")
        << radiosText(values) << radios({1, 65535, 3, 4, 5, 6, 7, 8, 9, 10, 384}) << QByteArray();

    QByteArray shortField = radiosText(kDistinctRadioValues).replace("comm2active=3", "comm2");
    QTest::newRow("field shorter than its key keeps what came before")
        << shortField << radios({65535, 2, 11800, 11800, 10800, 10800, 10800, 10800, 7000, 384, 384})
        << QByteArray("\nError in ToAircraftRadios::FromString - invalid string position\n");
}

void tst_Records::toAircraftRadios()
{
    QFETCH(QByteArray, text);
    QFETCH(AircraftRadios, radios);
    QFETCH(QByteArray, debug);

    DebugCapture capture;
    QCOMPARE(describe(ToAircraftRadios::FromString(text.toStdString())), describe(radios));
    QCOMPARE(capture.text(), debug);
}

// What a write checks before the decoders' lenient reading (defaults, atoi's 0, quiet stops)
// could reach the aircraft; an empty reason is a text that may be written.
void tst_Records::textsWholeEnoughToWrite_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("why");

    auto radiosWith = [](int index, const QByteArray &value) {
        QList<QByteArray> values = {"11800", "13699", "12250", "11800", "10800", "11795", "11030", "10800", "384", "7000"};
        values[index] = value;
        return radiosText(values);
    };
    QTest::newRow("radios, default text") << "radios" << kDefaultRadios << "";
    QTest::newRow("radios, band edges") << "radios" << radiosText({"13699", "11800", "11800", "11800", "11795", "10800",
                                                                   "10800", "10800", "9999", "7777"})
                                        << "";
    QTest::newRow("radios, lowest adf and squawk")
        << "radios" << radiosText({"11800", "11800", "11800", "11800", "10800", "10800", "10800", "10800", "0", "0"}) << "";
    QTest::newRow("radios, misspelt keys") << "radios" << kDefaultRadios.toUpper() << "";
    QTest::newRow("radios, one field") << "radios" << QByteArray("comm1active=12345") << "the text has 1 of the ten radio fields";
    QTest::newRow("radios, a word") << "radios" << QByteArray("x") << "the text has 1 of the ten radio fields";
    QTest::newRow("radios, nine fields") << "radios" << radiosText(kDistinctRadioValues.mid(0, 9))
                                         << "the text has 9 of the ten radio fields";
    QTest::newRow("radios, letters") << "radios" << radiosWith(2, "12x50")
                                     << "field 3 (comm2active) does not hold a whole number";
    QTest::newRow("radios, empty value") << "radios" << radiosWith(8, "")
                                         << "field 9 (adf) does not hold a whole number";
    QTest::newRow("radios, blank before") << "radios" << radiosWith(0, " 11800")
                                          << "field 1 (comm1active) does not hold a whole number";
    QTest::newRow("radios, negative") << "radios" << radiosWith(1, "-1")
                                      << "field 2 (comm1standby) does not hold a whole number";
    QTest::newRow("radios, decimal MHz") << "radios" << radiosWith(4, "110.30")
                                         << "field 5 (nav1active) does not hold a whole number";
    QTest::newRow("radios, com below") << "radios" << radiosWith(3, "11799")
                                       << "comm2standby 11799 is outside 11800-13699 (118.00-136.99 MHz)";
    QTest::newRow("radios, com above") << "radios" << radiosWith(0, "13700")
                                       << "comm1active 13700 is outside 11800-13699 (118.00-136.99 MHz)";
    QTest::newRow("radios, nav above") << "radios" << radiosWith(7, "11800")
                                       << "nav2standby 11800 is outside 10800-11795 (108.00-117.95 MHz)";
    QTest::newRow("radios, nav below") << "radios" << radiosWith(6, "10799")
                                       << "nav2active 10799 is outside 10800-11795 (108.00-117.95 MHz)";
    QTest::newRow("radios, wraps in 16 bits") << "radios" << radiosWith(0, "77336")
                                              << "comm1active 77336 is outside 11800-13699 (118.00-136.99 MHz)";
    QTest::newRow("radios, adf past four digits") << "radios" << radiosWith(8, "10000")
                                                  << "adf 10000 is outside 0-9999 (kHz)";
    QTest::newRow("radios, squawk digit 8") << "radios" << radiosWith(9, "7008")
                                            << "transponder 7008 is outside 0000-7777 (four octal digits)";
    QTest::newRow("radios, squawk of five digits") << "radios" << radiosWith(9, "17000")
                                                   << "transponder 17000 is outside 0000-7777 (four octal digits)";

    const QByteArray tank = "StationID=4|Name=C|Capacity=20|Level=75";
    QTest::newRow("fuel, one tank") << "fuel" << QByteArray(protocoltexts::kOneTank) << "";
    QTest::newRow("fuel, no tank announced") << "fuel" << QByteArray("NumOfStation=0:FuelWeight=6.7") << "";
    QTest::newRow("fuel, a word") << "fuel" << QByteArray("x") << "the text does not begin with NumOfStation and FuelWeight";
    QTest::newRow("fuel, count alone") << "fuel" << QByteArray("NumOfStation=1")
                                       << "the text does not begin with NumOfStation and FuelWeight";
    QTest::newRow("fuel, count not a number") << "fuel" << "NumOfStation=one:FuelWeight=6.7:" + tank
                                              << "NumOfStation does not hold a whole number";
    QTest::newRow("fuel, negative count") << "fuel" << "NumOfStation=-1:FuelWeight=6.7:" + tank
                                          << "NumOfStation does not hold a whole number";
    QTest::newRow("fuel, fewer tanks than announced") << "fuel" << "NumOfStation=3:FuelWeight=6.7:" + tank
                                                      << "NumOfStation=3 but 1 tank field follows";
    QTest::newRow("fuel, a tank of three parts")
        << "fuel" << "NumOfStation=2:FuelWeight=6.7:" + tank + ":StationID=5|Name=D|Level=75"
        << "tank field 2 has 3 parts, not StationID|Name|Capacity|Level";

    const QByteArray station = "StationName=Pilot|Type=1|MaxWeight=250|Weight=170";
    QTest::newRow("payload, one station") << "payload" << "NumOfStation=1:" + station << "";
    QTest::newRow("payload, maximum weight 0") << "payload" << QByteArray("NumOfStation=1:StationName=A|Type=0|MaxWeight=0|Weight=9")
                                               << "";
    QTest::newRow("payload, count not a number") << "payload" << QByteArray("x") << "NumOfStation does not hold a whole number";
    QTest::newRow("payload, fewer stations than announced") << "payload" << "NumOfStation=2:" + station
                                                            << "NumOfStation=2 but 1 station field follows";
    QTest::newRow("payload, nothing after the count") << "payload" << QByteArray("NumOfStation=2")
                                                      << "NumOfStation=2 but 0 station fields follow";
    QTest::newRow("payload, a station of five parts")
        << "payload" << "NumOfStation=1:" + station + "|Extra=1"
        << "station field 1 has 5 parts, not StationName|Type|MaxWeight|Weight";
}

void tst_Records::textsWholeEnoughToWrite()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, text);
    QFETCH(QString, why);

    const std::string input = text.toStdString();
    const std::string actual = kind == "radios" ? ToAircraftRadios::whyNotWritable(input)
                               : kind == "fuel" ? ToAircraftFuel::whyNotWritable(input)
                                                : ToAircraftPayload::whyNotWritable(input);
    QCOMPARE(QString::fromStdString(actual), why);
}

void tst_Records::fromAircraftFuel_data()
{
    QTest::addColumn<AircraftFuel>("fuel");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("no tanks") << AircraftFuel() << QByteArray("NumOfStation=0:FuelWeight=0.000000");
    QTest::newRow("one standard tank")
        << fuel(6.7, {{L"Centre", 4, 50, 100}})
        << QByteArray("NumOfStation=1:FuelWeight=6.700000:StationID=4|Name=Center|Capacity=100.000000|Level=50.000000");
    QTest::newRow("two tanks, comma and non-ASCII names")
        << fuel(1234.5, {{L"Aux, left", 12, 75.25, 20.5}, {L"R\u00E9serve \u2708", 0, 10, 5}})
        << QByteArray("NumOfStation=2:FuelWeight=1234.500000"
                      ":StationID=12|Name=Aux. left|Capacity=20.500000|Level=75.250000"
                      ":StationID=0|Name=R\xC3\xA9serve \xE2\x9C\x88|Capacity=5.000000|Level=10.000000");
    QTest::newRow("name longer than the buffer")
        << fuel(0, {{std::wstring(1500, L'n') + L",", 20, 1, 2}})
        << "NumOfStation=1:FuelWeight=0.000000:StationID=20|Name=" + QByteArray(1500, 'n') +
               ".|Capacity=2.000000|Level=1.000000";
}

void tst_Records::fromAircraftFuel()
{
    QFETCH(AircraftFuel, fuel);
    QFETCH(QByteArray, text);

    DebugCapture capture;
    QCOMPARE(QByteArray::fromStdString(FromAircraftFuel(fuel)), text);
    QCOMPARE(capture.text(), QByteArray());
}

void tst_Records::toAircraftFuel_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<AircraftFuel>("fuel");
    QTest::addColumn<QByteArray>("debug");

    const QByteArray tank = ":StationID=4|Name=C|Capacity=20|Level=75";
    const AircraftFuel oneTank = fuel(6.7, {{L"Center", 4, 75, 20}});

    QTest::newRow("standard station takes the standard name")
        << QByteArray("NumOfStation=1:FuelWeight=6.7:StationID=10|Name=Aux|Capacity=20|Level=75")
        << fuel(6.7, {{L"External1", 10, 75, 20}}) << QByteArray();
    QTest::newRow("other station keeps its name")
        << QByteArray("NumOfStation=1:FuelWeight=6.7:StationID=12|Name=Aux|Capacity=20|Level=75")
        << fuel(6.7, {{L"Aux", 12, 75, 20}}) << QByteArray();
    QTest::newRow("fewer tanks than announced") << "NumOfStation=2:FuelWeight=6.7" + tank << oneTank << kVectorError;
    QTest::newRow("huge count ends at the last field")
        << "NumOfStation=2000000000:FuelWeight=6.7" + tank << oneTank << kVectorError;
    QTest::newRow("fields after the tanks ignored")
        << "NumOfStation=1:FuelWeight=6.7" + tank + tank + ":junk" << oneTank << QByteArray();
    QTest::newRow("tank of three parts ends reading quietly")
        << "NumOfStation=2:FuelWeight=6.7" + tank + ":StationID=5|Name=D|Capacity=20" << oneTank << QByteArray();
    QTest::newRow("tank of five parts ends reading quietly")
        << "NumOfStation=2:FuelWeight=6.7" + tank + tank + "|x" << oneTank << QByteArray();
    QTest::newRow("empty tank field ends reading quietly")
        << "NumOfStation=2:FuelWeight=6.7" + tank + "::" + tank << oneTank << QByteArray();
    QTest::newRow("zero count reads no tanks")
        << "NumOfStation=0:FuelWeight=6.7" + tank << fuel(6.7, {}) << QByteArray();
    QTest::newRow("negative count reads no tanks")
        << "NumOfStation=-3:FuelWeight=6.7" + tank << fuel(6.7, {}) << QByteArray();
    QTest::newRow("count alone") << QByteArray("NumOfStation=0") << AircraftFuel() << QByteArray();
    QTest::newRow("empty text") << QByteArray() << AircraftFuel() << QByteArray();
    QTest::newRow("decimal comma ends the number")
        << QByteArray("NumOfStation=1:FuelWeight=6.7:StationID=4|Name=C|Capacity=20,5|Level=50,5")
        << fuel(6.7, {{L"Center", 4, 50, 20}}) << QByteArray();
    QTest::newRow("short FuelWeight field") << QByteArray("NumOfStation=1:Fuel") << AircraftFuel()
                                            << kPositionError;
    QTest::newRow("short part keeps FuelWeight and earlier tanks")
        << "NumOfStation=2:FuelWeight=6.7" + tank + ":StationID=5|Nam|Capacity=20|Level=75" << oneTank
        << kPositionError;
}

void tst_Records::toAircraftFuel()
{
    QFETCH(QByteArray, text);
    QFETCH(AircraftFuel, fuel);
    QFETCH(QByteArray, debug);

    DebugCapture capture;
    QCOMPARE(describe(ToAircraftFuel::FromString(text.toStdString())), describe(fuel));
    QCOMPARE(capture.text(), debug);
}

void tst_Records::fromAircraftPayload_data()
{
    QTest::addColumn<AircraftPayload>("payload");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("no stations") << AircraftPayload() << QByteArray("NumOfStation=0");
    QTest::newRow("comma in name")
        << payload({{L"Seat 1, left", 2, 80, 120.5f}})
        << QByteArray("NumOfStation=1:StationName=Seat 1. left|Type=2|MaxWeight=120.500000|Weight=80.000000");

    AircraftPayload stale = payload({{L"Hold", 5, 40, 300}, {L"P\u00E4ckli", 6, 12.5f, 50}});
    stale.NumOfStation = 7;
    QTest::newRow("count field, not the list size")
        << stale
        << QByteArray("NumOfStation=7:StationName=Hold|Type=5|MaxWeight=300.000000|Weight=40.000000"
                      ":StationName=P\xC3\xA4" "ckli|Type=6|MaxWeight=50.000000|Weight=12.500000");
}

void tst_Records::fromAircraftPayload()
{
    QFETCH(AircraftPayload, payload);
    QFETCH(QByteArray, text);

    QCOMPARE(QByteArray::fromStdString(FromAircraftPayload(payload)), text);
}

void tst_Records::toAircraftPayload_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<AircraftPayload>("payload");
    QTest::addColumn<QByteArray>("debug");

    const QByteArray pilotField = ":StationName=Pilot seat|Type=1|MaxWeight=250|Weight=170";
    const AircraftPayload pilot = payload({{L"Pilot seat", 1, 170, 250}});

    QTest::newRow("one station") << "NumOfStation=1" + pilotField << pilot << QByteArray();
    QTest::newRow("UTF-8 name")
        << QByteArray("NumOfStation=1:StationName=Fr\xC3\xBChst\xC3\xBC" "ck \xE2\x9C\x88|Type=6|MaxWeight=9.5|Weight=2")
        << payload({{L"Fr\u00FChst\u00FCck \u2708", 6, 2, 9.5f}}) << QByteArray();
    QTest::newRow("fewer stations than announced") << "NumOfStation=5" + pilotField << pilot << kVectorError;
    QTest::newRow("station of three parts ends reading quietly")
        << "NumOfStation=2" + pilotField + ":StationName=Hold|Type=5|MaxWeight=300" << pilot << QByteArray();
    QTest::newRow("station of five parts ends reading quietly")
        << "NumOfStation=2" + pilotField + pilotField + "|Extra=1" << pilot << QByteArray();
    QTest::newRow("short part keeps earlier stations")
        << "NumOfStation=2" + pilotField + ":StationName=Hold|Typ|MaxWeight=300|Weight=40" << pilot
        << kPositionError;
    QTest::newRow("count alone, announcing stations") << QByteArray("NumOfStation=2") << AircraftPayload()
                                                      << kVectorError;
    QTest::newRow("zero count") << "NumOfStation=0" + pilotField << AircraftPayload() << QByteArray();
    QTest::newRow("short count field") << QByteArray("Num") << AircraftPayload() << kPositionError;
    QTest::newRow("empty text") << QByteArray() << AircraftPayload() << QByteArray();
}

void tst_Records::toAircraftPayload()
{
    QFETCH(QByteArray, text);
    QFETCH(AircraftPayload, payload);
    QFETCH(QByteArray, debug);

    DebugCapture capture;
    const AircraftPayload decoded = ToAircraftPayload::FromString(text.toStdString());
    QCOMPARE(describe(decoded), describe(payload));
    QCOMPARE(capture.text(), debug);
}

void tst_Records::roundTrips()
{
    DebugCapture capture;

    const AircraftFuel tanks = fuel(1234.5, {{L"ignored", 3, 87.5, 26},
                                             {L"R\u00E9serve \u2708 \U0001F6E9", 12, 0.125, 4.75},
                                             {L"Ballast", 0, 100, 0}});
    QCOMPARE(describe(ToAircraftFuel::FromString(FromAircraftFuel(tanks))), describe(tanks));

    const AircraftPayload stations = payload({{L"Pilot", 1, 82.5f, 120},
                                              {L"Fr\u00FChst\u00FCck \u2708", 6, 3.25f, 10},
                                              {L"Hold", 5, 0, 400}});
    QCOMPARE(describe(ToAircraftPayload::FromString(FromAircraftPayload(stations))), describe(stations));

    QCOMPARE(describe(ToAircraftRadios::FromString(FromAircraftRadios(kDistinctRadios))), describe(kDistinctRadios));
    QCOMPARE(describe(ToAircraftRadios::FromString(FromAircraftRadios(AircraftRadios()))),
             describe(AircraftRadios()));

    QCOMPARE(capture.text(), QByteArray());
}

void tst_Records::decodersSurviveGarbage_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty") << QByteArray();
    static const char binary[] = "\0\x01\xFF:\0|=\x80:NumOfStation=\0:\0|\0";
    QTest::newRow("binary with NULs") << QByteArray(binary, sizeof binary - 1);
    QTest::newRow("separators only") << QByteArray(":::|||:::===");
    QTest::newRow("invalid UTF-8 names")
        << QByteArray("NumOfStation=1:StationName=\xFF\xC3|Type=1|MaxWeight=1|Weight=1:Name=\xE2\x9C|x|y|z");
    QTest::newRow("numbers out of range")
        << QByteArray("NumOfStation=99999999999999999999:FuelWeight=1e999:StationID=-99999999999|Name=a|"
                      "Capacity=-1e400|Level=nan");
    QTest::newRow("float overflow") << QByteArray("NumOfStation=1:StationName=a|Type=1|MaxWeight=1e300|Weight=-1e300");

    // Fragments of real texts shuffled together, the way a torn or interleaved stream looks.
    addShuffledFragmentRows({"NumOfStation=", "FuelWeight=", "StationID=", "Name=", "Capacity=", "Level=",
                                 "StationName=", "Type=", "MaxWeight=", "Weight=", "adf=", ":", "|", "=",
                                 "3", "-1", "2000000000", "6,7", "\xC3", QByteArray(1, '\0')},
                            20240611, 60, 40);
}

void tst_Records::decodersSurviveGarbage()
{
    QFETCH(QByteArray, text);
    const std::string input = text.toStdString();

    DebugCapture capture;
    const AircraftRadios radios = ToAircraftRadios::FromString(input);
    const AircraftFuel fuel = ToAircraftFuel::FromString(input);
    const AircraftPayload payload = ToAircraftPayload::FromString(input);

    QCOMPARE(radios[AircraftRadios::Spare], std::uint16_t(384));
    QVERIFY(fuel.Tanks.size() <= SplitFields(input, ':').size());
    QCOMPARE(size_t(payload.NumOfStation), payload.Stations.size());
}

void tst_Records::decimalCommaLocale()
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        QSKIP("the de_DE.UTF-8 locale is not installed (locale-gen de_DE.UTF-8)");
    struct Restore
    {
        std::string locale;
        ~Restore() { std::setlocale(LC_ALL, locale.c_str()); }
    } restore{previous};

    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    QCOMPARE(QByteArray(probe), QByteArray("1,5"));

    const AircraftFuel tanks = ToAircraftFuel::FromString(
        "NumOfStation=1:FuelWeight=6.7:StationID=12|Name=Aux|Capacity=20.5|Level=75.25");
    QCOMPARE(describe(tanks), describe(fuel(6.7, {{L"Aux", 12, 75.25, 20.5}})));

    const AircraftPayload stations =
        ToAircraftPayload::FromString("NumOfStation=1:StationName=Pilot|Type=1|MaxWeight=250.5|Weight=170.25");
    QCOMPARE(describe(stations), describe(payload({{L"Pilot", 1, 170.25f, 250.5f}})));

    QCOMPARE(QByteArray::fromStdString(FromAircraft(populatedAircraft())), kPopulatedAircraft);
    QCOMPARE(QByteArray::fromStdString(FromAircraftFuel(tanks)),
             QByteArray("NumOfStation=1:FuelWeight=6.700000:StationID=12|Name=Aux|Capacity=20.500000|Level=75.250000"));

    // The codecs borrow the C locale only for their own work.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    QCOMPARE(QByteArray(probe), QByteArray("1,5"));
}

QTEST_APPLESS_MAIN(tst_Records)

#include "tst_records.moc"
