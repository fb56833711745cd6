#include "aircraftdata.h"
#include "aircraftradios.h"
#include "fsuipcconversions.h"
#include "timezonescope.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace aviation::structs;

namespace {

// FSUIPC's offset space as the tests lay it out; serves reads and takes writes byte for byte.
class OffsetSpace
{
public:
    OffsetSpace()
        : m_bytes(0x10000, '\0')
    {
    }

    void put(quint32 offset, const QByteArray &bytes) { m_bytes.replace(int(offset), bytes.size(), bytes); }
    QByteArray at(quint32 offset, int size) const { return m_bytes.mid(int(offset), size); }

    template <std::size_t N>
    void serve(const std::array<fsuipc::Read, N> &reads) const
    {
        for (const fsuipc::Read &read : reads)
            std::memcpy(read.destination, m_bytes.constData() + read.offset, read.size);
    }

    template <std::size_t N>
    void take(const std::array<fsuipc::Write, N> &writes)
    {
        for (const fsuipc::Write &write : writes)
            put(write.offset, QByteArray(static_cast<const char *>(write.source), int(write.size)));
    }

private:
    QByteArray m_bytes;
};

template <typename T>
QByteArray le(T value)
{
    aviation::LittleEndian<T> bytes;
    bytes.set(value);
    return QByteArray(reinterpret_cast<const char *>(&bytes), int(sizeof bytes));
}

double asFloat(double value)
{
    return static_cast<float>(value);
}

QString exact(double value)
{
    return QString::number(value, 'g', 17);
}

// The record's fields by name, with floats widened exactly.
QVariant fieldOf(const AircraftData &a, const QString &name)
{
    static const QHash<QString, std::function<QVariant(const AircraftData &)>> fields = {
        {"latitude", [](const AircraftData &a) { return QVariant(a.Position.latitude()); }},
        {"longitude", [](const AircraftData &a) { return QVariant(a.Position.longitude()); }},
        {"VS", [](const AircraftData &a) { return QVariant(a.VS); }},
        {"Landrate", [](const AircraftData &a) { return QVariant(a.Landrate); }},
        {"Height", [](const AircraftData &a) { return QVariant(a.Height); }},
        {"Alt", [](const AircraftData &a) { return QVariant(a.Alt); }},
        {"GS", [](const AircraftData &a) { return QVariant(a.GS); }},
        {"TAS", [](const AircraftData &a) { return QVariant(a.TAS); }},
        {"HDG", [](const AircraftData &a) { return QVariant(a.HDG); }},
        {"WindAcDir", [](const AircraftData &a) { return QVariant(double(a.WindAcDir)); }},
        {"WindAcSpeed", [](const AircraftData &a) { return QVariant(double(a.WindAcSpeed)); }},
        {"OAT", [](const AircraftData &a) { return QVariant(double(a.OAT)); }},
        {"IsOnGround", [](const AircraftData &a) { return QVariant(a.IsOnGround); }},
        {"MagVar", [](const AircraftData &a) { return QVariant(double(a.MagVar)); }},
        {"Vis", [](const AircraftData &a) { return QVariant(double(a.Vis)); }},
        {"IsParkingBrakeSet", [](const AircraftData &a) { return QVariant(a.IsParkingBrakeSet); }},
        {"IsEngineOff", [](const AircraftData &a) { return QVariant(a.IsEngineOff); }},
        {"IsLandingLightOn", [](const AircraftData &a) { return QVariant(a.IsLandingLightOn); }},
        {"IsDoorOpen", [](const AircraftData &a) { return QVariant(a.IsDoorOpen); }},
        {"Name", [](const AircraftData &a) { return QVariant(QString::fromStdWString(a.Name)); }},
        {"Reg", [](const AircraftData &a) { return QVariant(QString::fromStdWString(a.Reg)); }},
        {"Airline", [](const AircraftData &a) { return QVariant(QString::fromStdWString(a.Airline)); }},
        {"Type", [](const AircraftData &a) { return QVariant(QString::fromStdWString(a.Type)); }},
        {"FuelFlow", [](const AircraftData &a) { return QVariant(double(a.FuelFlow)); }},
        {"EmptyWeight", [](const AircraftData &a) { return QVariant(double(a.EmptyWeight)); }},
        {"MaxCrossWeight", [](const AircraftData &a) { return QVariant(double(a.MaxCrossWeight)); }},
        {"TotalWeight", [](const AircraftData &a) { return QVariant(double(a.TotalWeight)); }},
    };
    return fields.value(name)(a);
}

// Exact comparison: QCOMPARE on doubles is fuzzy.
bool sameValue(const QVariant &actual, const QVariant &expected, QString &message)
{
    bool same = false;
    if (expected.type() == QVariant::Double) {
        same = actual.toDouble() == expected.toDouble();
        message = exact(actual.toDouble()) + " != " + exact(expected.toDouble());
    } else {
        same = actual == expected;
        message = actual.toString() + " != " + expected.toString();
    }
    return same;
}

constexpr qint64 kTwoTo32 = qint64(1) << 32;

} // namespace

class tst_FsuipcConversions : public QObject
{
    Q_OBJECT

private slots:
    void operationResult_data();
    void operationResult();
    void simulatorOf_data();
    void simulatorOf();
    void refinedSimulatorName_data();
    void refinedSimulatorName();

    void aircraftReadsInBatchOrder();
    void aircraftReadsFillEveryFieldOnce();
    void aircraftField_data();
    void aircraftField();
    void aircraftFieldsOutsideTheBatchKeepTheirValues();
    void dateTimeText_data();
    void dateTimeText();
    void fsTime_data();
    void fsTime();

    void fuelTankOffsets_data();
    void fuelTankOffsets();
    void fuelLevelPercent_data();
    void fuelLevelPercent();
    void fuelLevelRaw_data();
    void fuelLevelRaw();
    void fuelWeightPerGallon();
    void payloadOffsets_data();
    void payloadOffsets();

    void radiosRead_data();
    void radiosRead();
    void radiosStartWordsAreNotBcd();
    void radiosWrite_data();
    void radiosWrite();
    void radiosRoundTrip();

    void windIsWritten_data();
    void windIsWritten();
    void messageField_data();
    void messageField();
    void widened_data();
    void widened();
};

void tst_FsuipcConversions::operationResult_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<int>("result");
    QTest::newRow("okay") << 0u << 0;
    QTest::newRow("already open counts as success") << 1u << 0;
    QTest::newRow("not connected") << 2u << 1;
    QTest::newRow("link not open") << 9u << 1;
    QTest::newRow("bad data") << 13u << 1;
}

void tst_FsuipcConversions::operationResult()
{
    QFETCH(uint, code);
    QFETCH(int, result);
    QCOMPARE(fsuipc::operationResult(code), result);
}

void tst_FsuipcConversions::simulatorOf_data()
{
    QTest::addColumn<uint>("simVersion");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::newRow("0 is not a simulator") << 0u << false << QString() << 0;
    QTest::newRow("FS98") << 1u << true << "FS98" << 1;
    QTest::newRow("FS2000") << 2u << true << "FS2000" << 1;
    QTest::newRow("CFS2") << 3u << true << "CFS2" << 1;
    QTest::newRow("CFS1") << 4u << true << "CFS1" << 1;
    QTest::newRow("Fly!") << 5u << true << "Fly!" << 1;
    QTest::newRow("FS2002") << 6u << true << "FS2002" << 1;
    QTest::newRow("FS2004") << 7u << true << "FS2004" << 2;
    QTest::newRow("FSX") << 8u << true << "FSX" << 3;
    QTest::newRow("ESP") << 9u << true << "ESP" << 3;
    QTest::newRow("P3Dv2") << 10u << true << "P3Dv2" << 4;
    QTest::newRow("P3Dv3 is type 3") << 11u << true << "P3Dv3" << 3;
    QTest::newRow("P3Dv4") << 12u << true << "P3Dv4" << 6;
    QTest::newRow("P3Dv5") << 13u << true << "P3Dv5" << 12;
    QTest::newRow("14 is past the table") << 14u << false << QString() << 0;
    QTest::newRow("all ones") << 0xFFFFFFFFu << false << QString() << 0;
}

void tst_FsuipcConversions::simulatorOf()
{
    QFETCH(uint, simVersion);
    QFETCH(bool, known);
    QFETCH(QString, name);
    QFETCH(int, type);
    const std::optional<fsuipc::Simulator> simulator = fsuipc::simulatorOf(simVersion);
    QCOMPARE(simulator.has_value(), known);
    if (known) {
        QCOMPARE(simulator->name, name);
        QCOMPARE(simulator->type, type);
    }
}

void tst_FsuipcConversions::refinedSimulatorName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("build");
    QTest::addColumn<QString>("refined");
    QTest::newRow("3 is FSX") << "ESP" << 3 << "FSX";
    QTest::newRow("45 is P3D v4.5") << "P3Dv4" << 45 << "P3D v4.5";
    QTest::newRow("5 has no digit before the point") << "P3Dv4" << 5 << "P3D v.5";
    QTest::newRow("109 is the last P3D") << "P3Dv5" << 109 << "P3D v10.9";
    QTest::newRow("110 is FS2020") << "P3Dv5" << 110 << "FS2020";
    QTest::newRow("0 keeps the name") << "FSX" << 0 << "FSX";
    QTest::newRow("4 keeps the name") << "FSX" << 4 << "FSX";
    QTest::newRow("111 keeps the name") << "P3Dv5" << 111 << "P3Dv5";
    QTest::newRow("255 keeps the name") << "P3Dv5" << 255 << "P3Dv5";
}

void tst_FsuipcConversions::refinedSimulatorName()
{
    QFETCH(QString, name);
    QFETCH(int, build);
    QFETCH(QString, refined);
    QCOMPARE(fsuipc::refinedSimulatorName(name, static_cast<std::uint8_t>(build)), refined);
}

void tst_FsuipcConversions::aircraftReadsInBatchOrder()
{
    const QVector<quint32> expected = {
        0x0560, 0x0568, 0x02C8, 0x030C, 0x31E4, 0x0570, 0x02B4, 0x02B8, 0x0580, 0x2DE0, 0x2DE8,
        0x34A8, 0x0366, 0x02A0, 0x2DF0, 0x0E8A, 0x0BC8, 0x0894, 0x028C, 0x3367, 0x3D00, 0x313C,
        0x3148, 0x3160, 0x1270, 0x1330, 0x1334, 0x30C0, 0x023A, 0x023D, 0x0240, 0x0242,
    };
    fsuipc::AircraftRaw raw;
    QVector<quint32> offsets;
    for (const fsuipc::Read &read : fsuipc::aircraftReads(raw))
        offsets << read.offset;
    QCOMPARE(offsets, expected);
}

void tst_FsuipcConversions::aircraftReadsFillEveryFieldOnce()
{
    fsuipc::AircraftRaw raw;
    const auto *begin = reinterpret_cast<const unsigned char *>(&raw);
    QVector<int> writtenBy(int(sizeof raw), 0);
    for (const fsuipc::Read &read : fsuipc::aircraftReads(raw)) {
        const auto *destination = static_cast<const unsigned char *>(read.destination);
        QVERIFY(destination >= begin && destination + read.size <= begin + sizeof raw);
        for (quint32 i = 0; i < read.size; ++i)
            ++writtenBy[int(destination - begin + i)];
    }
    QCOMPARE(writtenBy.count(1), int(sizeof raw));
}

void tst_FsuipcConversions::aircraftField_data()
{
    QTest::addColumn<quint32>("offset");
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("simType");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("latitude 10001750 * 2^32 is exactly 90")
        << 0x0560u << le<qint64>(10001750 * kTwoTo32) << 3 << "latitude" << QVariant(90.0);
    QTest::newRow("latitude south") << 0x0560u << le<qint64>(-10001750 * kTwoTo32 / 2) << 3 << "latitude"
                                    << QVariant(-45.0);
    QTest::newRow("longitude 2^62 is 90") << 0x0568u << le<qint64>(qint64(1) << 62) << 3 << "longitude"
                                          << QVariant(90.0);
    QTest::newRow("longitude -2^62 is -90") << 0x0568u << le<qint64>(-(qint64(1) << 62)) << 3 << "longitude"
                                            << QVariant(-90.0);
    QTest::newRow("vertical speed 1 m/s truncates") << 0x02C8u << le<qint32>(256) << 3 << "VS" << QVariant(196);
    QTest::newRow("vertical speed truncates toward zero") << 0x02C8u << le<qint32>(-256) << 3 << "VS"
                                                          << QVariant(-196);
    QTest::newRow("landing rate") << 0x030Cu << le<qint32>(-512) << 3 << "Landrate" << QVariant(-393);
    QTest::newRow("height 1 m") << 0x31E4u << le<qint32>(65536) << 3 << "Height" << QVariant(3);
    QTest::newRow("height 1000 m") << 0x31E4u << le<qint32>(1000 * 65536) << 3 << "Height" << QVariant(3280);
    QTest::newRow("altitude 1000 m") << 0x0570u << le<qint64>(1000 * kTwoTo32) << 3 << "Alt" << QVariant(3280);
    QTest::newRow("altitude rounds to single precision first")
        << 0x0570u << le<qint64>((qint64(1) << 54) + (qint64(1) << 30) - 1) << 3 << "Alt" << QVariant(13760840);
    QTest::newRow("altitude beyond the field keeps its largest value")
        << 0x0570u << le<qint64>(std::numeric_limits<qint64>::max()) << 3 << "Alt"
        << QVariant(std::numeric_limits<qint32>::max());
    QTest::newRow("ground speed 33715 is 1 kt") << 0x02B4u << le<qint32>(33715) << 3 << "GS" << QVariant(1);
    QTest::newRow("ground speed 33714 truncates to 0") << 0x02B4u << le<qint32>(33714) << 3 << "GS" << QVariant(0);
    QTest::newRow("true airspeed") << 0x02B8u << le<qint32>(250 * 128) << 3 << "TAS" << QVariant(250);
    QTest::newRow("true airspeed truncates") << 0x02B8u << le<qint32>(255) << 3 << "TAS" << QVariant(1);
    QTest::newRow("true airspeed truncates toward zero") << 0x02B8u << le<qint32>(-255) << 3 << "TAS"
                                                         << QVariant(-1);
    QTest::newRow("heading half turn") << 0x0580u << le<quint32>(0x80000000u) << 3 << "HDG" << QVariant(180.0);
    QTest::newRow("heading is unsigned") << 0x0580u << le<quint32>(0xFFFFFFFFu) << 3 << "HDG"
                                         << QVariant(359.99999991618097);
    QTest::newRow("wind direction") << 0x2DE0u << le<double>(270.5) << 3 << "WindAcDir" << QVariant(270.5);
    QTest::newRow("wind speed rounds to float") << 0x2DE8u << le<double>(12.1) << 3 << "WindAcSpeed"
                                                << QVariant(asFloat(12.1));
    QTest::newRow("outside air temperature") << 0x34A8u << le<double>(-56.5) << 3 << "OAT" << QVariant(-56.5);
    QTest::newRow("on ground 1") << 0x0366u << le<quint16>(1) << 3 << "IsOnGround" << QVariant(true);
    QTest::newRow("on ground 2 is not on ground") << 0x0366u << le<quint16>(2) << 3 << "IsOnGround"
                                                  << QVariant(false);
    QTest::newRow("in the air") << 0x0366u << le<quint16>(0) << 3 << "IsOnGround" << QVariant(false);
    QTest::newRow("magnetic variation west") << 0x02A0u << le<qint16>(-1820) << 3 << "MagVar"
                                             << QVariant(-9.99755859375);
    QTest::newRow("visibility in metres for type 3") << 0x2DF0u << le<double>(16093.44) << 3 << "Vis"
                                                     << QVariant(asFloat(16.09344));
    QTest::newRow("visibility in metres for type 4") << 0x2DF0u << le<double>(5000.0) << 4 << "Vis"
                                                     << QVariant(5.0);
    QTest::newRow("visibility in metres for type 5") << 0x2DF0u << le<double>(5000.0) << 5 << "Vis"
                                                     << QVariant(5.0);
    QTest::newRow("type 6 ignores the metres") << 0x2DF0u << le<double>(5000.0) << 6 << "Vis" << QVariant(0.0);
    QTest::newRow("visibility in miles for type 6") << 0x0E8Au << le<qint16>(1000) << 6 << "Vis"
                                                    << QVariant(asFloat(16.09344));
    QTest::newRow("miles keep their hundredths") << 0x0E8Au << le<qint16>(150) << 12 << "Vis"
                                                 << QVariant(asFloat(1.5 * 1.609344));
    QTest::newRow("type 3 ignores the miles") << 0x0E8Au << le<qint16>(1000) << 3 << "Vis" << QVariant(0.0);
    QTest::newRow("parking brake set") << 0x0BC8u << le<quint16>(32767) << 3 << "IsParkingBrakeSet"
                                       << QVariant(true);
    QTest::newRow("parking brake off") << 0x0BC8u << le<quint16>(0) << 3 << "IsParkingBrakeSet" << QVariant(false);
    QTest::newRow("engine off") << 0x0894u << le<quint16>(0) << 3 << "IsEngineOff" << QVariant(true);
    QTest::newRow("engine running") << 0x0894u << le<quint16>(1) << 3 << "IsEngineOff" << QVariant(false);
    QTest::newRow("landing lights on") << 0x028Cu << le<quint16>(1) << 3 << "IsLandingLightOn" << QVariant(true);
    QTest::newRow("landing lights off") << 0x028Cu << le<quint16>(0) << 3 << "IsLandingLightOn" << QVariant(false);
    QTest::newRow("a door open") << 0x3367u << QByteArray("\x04", 1) << 3 << "IsDoorOpen" << QVariant(true);
    QTest::newRow("doors closed") << 0x3367u << QByteArray("\x00", 1) << 3 << "IsDoorOpen" << QVariant(false);
    QTest::newRow("title") << 0x3D00u << QByteArray("Cessna Skyhawk\0junk", 19) << 3 << "Name"
                           << QVariant("Cessna Skyhawk");
    QTest::newRow("title bytes widen as Latin-1") << 0x3D00u << QByteArray("Caf\xe9 \xc4", 7) << 3 << "Name"
                                                  << QVariant(QString::fromLatin1("Caf\xe9 \xc4"));
    QTest::newRow("title filling its field") << 0x3D00u << QByteArray(256, 'T') << 3 << "Name"
                                             << QVariant(QString(256, 'T'));
    QTest::newRow("registration filling its field stops before the airline")
        << 0x313Cu << QByteArray("ABCDEFGHIJKLLufthansa") << 3 << "Reg" << QVariant("ABCDEFGHIJKL");
    QTest::newRow("airline after a full registration")
        << 0x313Cu << QByteArray("ABCDEFGHIJKLLufthansa") << 3 << "Airline" << QVariant("Lufthansa");
    QTest::newRow("type") << 0x3160u << QByteArray("C172") << 3 << "Type" << QVariant("C172");
    QTest::newRow("empty type") << 0x3160u << QByteArray() << 3 << "Type" << QVariant(QString());
    QTest::newRow("fuel flow is not scaled") << 0x1270u << le<qint32>(1234) << 3 << "FuelFlow" << QVariant(1234.0);
    QTest::newRow("empty weight in 1/256 lb") << 0x1330u << le<qint32>(1500 * 256 + 128) << 3 << "EmptyWeight"
                                              << QVariant(1500.5);
    QTest::newRow("max gross weight in 1/256 lb") << 0x1334u << le<qint32>(2550 * 256 + 64) << 3
                                                  << "MaxCrossWeight" << QVariant(2550.25);
    QTest::newRow("total weight rounds to float") << 0x30C0u << le<double>(2100.1) << 3 << "TotalWeight"
                                                  << QVariant(asFloat(2100.1));
}

void tst_FsuipcConversions::aircraftField()
{
    QFETCH(quint32, offset);
    QFETCH(QByteArray, raw);
    QFETCH(int, simType);
    QFETCH(QString, field);
    QFETCH(QVariant, value);

    OffsetSpace space;
    space.put(offset, raw);
    fsuipc::AircraftRaw aircraftRaw;
    space.serve(fsuipc::aircraftReads(aircraftRaw));
    AircraftData aircraft;
    fsuipc::toAircraft(aircraftRaw, simType, aircraft);

    QString message;
    QVERIFY2(sameValue(fieldOf(aircraft, field), value, message), qPrintable(message));
}

void tst_FsuipcConversions::aircraftFieldsOutsideTheBatchKeepTheirValues()
{
    fsuipc::AircraftRaw raw;
    AircraftData aircraft;
    aircraft.Model = L"Skyhawk model";
    aircraft.FSTime = 77;
    aircraft.Name = L"before";
    fsuipc::toAircraft(raw, 3, aircraft);
    QCOMPARE(QString::fromStdWString(aircraft.Model), QStringLiteral("Skyhawk model"));
    QCOMPARE(aircraft.FSTime, 77);
    QCOMPARE(QString::fromStdWString(aircraft.Name), QString());
}

void tst_FsuipcConversions::dateTimeText_data()
{
    QTest::addColumn<QByteArray>("secondHourMinute");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("year");
    QTest::addColumn<QString>("text");
    QTest::newRow("no leading zeros") << QByteArray("\x00\x09\x05", 3) << 4 << 12 << 2026 << "4.12.2026 9:5:0";
    QTest::newRow("last second of a year") << QByteArray("\x3b\x17\x3b", 3) << 31 << 12 << 1999
                                           << "31.12.1999 23:59:59";
    QTest::newRow("time bytes are signed") << QByteArray("\xff\xfe\x00", 3) << 1 << 1 << 2000 << "1.1.2000 -2:0:-1";
    QTest::newRow("day and month are unsigned") << QByteArray("\x00\x00\x00", 3) << 200 << 255 << 65535
                                                << "200.255.65535 0:0:0";
}

void tst_FsuipcConversions::dateTimeText()
{
    QFETCH(QByteArray, secondHourMinute);
    QFETCH(int, day);
    QFETCH(int, month);
    QFETCH(int, year);
    QFETCH(QString, text);

    OffsetSpace space;
    space.put(0x023A, secondHourMinute);
    space.put(0x023D, le<quint8>(quint8(day)));
    space.put(0x0240, le<quint16>(quint16(year)));
    space.put(0x0242, le<quint8>(quint8(month)));
    fsuipc::AircraftRaw raw;
    space.serve(fsuipc::aircraftReads(raw));
    QCOMPARE(QString::fromStdString(fsuipc::dateTimeText(raw)), text);
}

void tst_FsuipcConversions::fsTime_data()
{
    QTest::addColumn<QByteArray>("timeZone");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds");
    QTest::newRow("UTC host") << QByteArray("UTC0") << "4.12.2026 9:5:0" << 1796375100;
    QTest::newRow("host two hours east of UTC") << QByteArray("XXX-2") << "4.12.2026 9:5:0" << 1796375100 - 7200;
    QTest::newRow("epoch") << QByteArray("UTC0") << "1.1.1970 0:0:0" << 0;
    QTest::newRow("nothing read yet") << QByteArray("UTC0") << "" << -1;
    QTest::newRow("not a date") << QByteArray("UTC0") << "garbage" << -1;
    QTest::newRow("no 31 February") << QByteArray("UTC0") << "31.2.2026 0:0:0" << -1;
    QTest::newRow("negative hour") << QByteArray("UTC0") << "1.1.2000 -2:0:-1" << -1;
    QTest::newRow("hour 24") << QByteArray("UTC0") << "4.12.2026 24:0:0" << -1;
}

void tst_FsuipcConversions::fsTime()
{
    QFETCH(QByteArray, timeZone);
    QFETCH(QString, text);
    QFETCH(int, seconds);

    std::int32_t actual;
    {
        const TimeZoneScope zone(timeZone);
        actual = fsuipc::fsTime(text.toStdString());
    }
    QCOMPARE(actual, seconds);
}

void tst_FsuipcConversions::fuelTankOffsets_data()
{
    QTest::addColumn<int>("tank");
    QTest::addColumn<quint32>("level");
    QTest::addColumn<quint32>("capacity");
    QTest::newRow("1 left tip") << 1 << 0x0B8Cu << 0x0B90u;
    QTest::newRow("2 left aux") << 2 << 0x0B84u << 0x0B88u;
    QTest::newRow("3 left main") << 3 << 0x0B7Cu << 0x0B80u;
    QTest::newRow("4 center") << 4 << 0x0B74u << 0x0B78u;
    QTest::newRow("5 center 2") << 5 << 0x1244u << 0x1248u;
    QTest::newRow("6 center 3") << 6 << 0x124Cu << 0x1250u;
    QTest::newRow("7 right main") << 7 << 0x0B94u << 0x0B98u;
    QTest::newRow("8 right aux") << 8 << 0x0B9Cu << 0x0BA0u;
    QTest::newRow("9 right tip") << 9 << 0x0BA4u << 0x0BA8u;
    QTest::newRow("10 external 1") << 10 << 0x1254u << 0x1258u;
    QTest::newRow("11 external 2") << 11 << 0x125Cu << 0x1260u;
}

void tst_FsuipcConversions::fuelTankOffsets()
{
    QFETCH(int, tank);
    QFETCH(quint32, level);
    QFETCH(quint32, capacity);
    QCOMPARE(fsuipc::fuelTankOffsets(tank).level, level);
    QCOMPARE(fsuipc::fuelTankOffsets(tank).capacity, capacity);
}

void tst_FsuipcConversions::fuelLevelPercent_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<double>("percent");
    QTest::newRow("empty") << 0 << 0.0;
    QTest::newRow("2^23 is full") << 8388608 << 100.0;
    QTest::newRow("half") << 4194304 << 50.0;
    QTest::newRow("smallest step") << 1 << 100.0 / 8388608.0;
    QTest::newRow("the product wraps at 32 bits") << 21474837 << -2147483596.0 / 8388608.0;
}

void tst_FsuipcConversions::fuelLevelPercent()
{
    QFETCH(int, raw);
    QFETCH(double, percent);
    const double actual = fsuipc::fuelLevelPercent(raw);
    QVERIFY2(actual == percent, qPrintable(exact(actual)));
}

void tst_FsuipcConversions::fuelLevelRaw_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("raw");
    QTest::newRow("half") << 50.0 << 4194304;
    QTest::newRow("full") << 100.0 << 8388608;
    QTest::newRow("truncates") << 33.3 << 2793406;
    QTest::newRow("truncates toward zero") << -10.0 << -838860;
    QTest::newRow("beyond the raw range") << 1e300 << std::numeric_limits<int>::max();
    QTest::newRow("below the raw range") << -1e300 << std::numeric_limits<int>::min();
    QTest::newRow("not a number") << std::nan("") << 0;
}

void tst_FsuipcConversions::fuelLevelRaw()
{
    QFETCH(double, percent);
    QFETCH(int, raw);
    QCOMPARE(fsuipc::fuelLevelRaw(percent), raw);
}

void tst_FsuipcConversions::fuelWeightPerGallon()
{
    QCOMPARE(fsuipc::fuelWeightPerGallon(1715), 1715 / 256.0);
    QCOMPARE(fsuipc::fuelWeightPerGallon(-256), -1.0);
}

void tst_FsuipcConversions::payloadOffsets_data()
{
    QTest::addColumn<uint>("station");
    QTest::addColumn<quint32>("weight");
    QTest::addColumn<quint32>("name");
    QTest::newRow("first") << 0u << 0x1400u << 0x1420u;
    QTest::newRow("second") << 1u << 0x1430u << 0x1450u;
    QTest::newRow("eleventh") << 10u << 0x15E0u << 0x1600u;
}

void tst_FsuipcConversions::payloadOffsets()
{
    QFETCH(uint, station);
    QFETCH(quint32, weight);
    QFETCH(quint32, name);
    QCOMPARE(fsuipc::payloadWeightOffset(station), weight);
    QCOMPARE(fsuipc::payloadNameOffset(station), name);
}

void tst_FsuipcConversions::radiosRead_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<quint32>("offset");
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("value");
    QTest::newRow("COM1 active") << int(AircraftRadios::Comm1Active) << 0x034Eu << 0x2345 << 12345;
    QTest::newRow("COM1 standby") << int(AircraftRadios::Comm1Standby) << 0x311Au << 0x1800 << 11800;
    QTest::newRow("COM2 active") << int(AircraftRadios::Comm2Active) << 0x3118u << 0x3697 << 13697;
    QTest::newRow("COM2 standby") << int(AircraftRadios::Comm2Standby) << 0x311Cu << 0x2150 << 12150;
    QTest::newRow("NAV1 active") << int(AircraftRadios::Nav1Active) << 0x0350u << 0x1080 << 11080;
    QTest::newRow("NAV1 standby") << int(AircraftRadios::Nav1Standby) << 0x311Eu << 0x0800 << 10800;
    QTest::newRow("NAV2 active") << int(AircraftRadios::Nav2Active) << 0x0352u << 0x1795 << 11795;
    QTest::newRow("NAV2 standby") << int(AircraftRadios::Nav2Standby) << 0x3120u << 0x1110 << 11110;
    QTest::newRow("transponder has no base") << int(AircraftRadios::Transponder) << 0x0354u << 0x7000 << 7000;
    QTest::newRow("ADF has no base") << int(AircraftRadios::Adf) << 0x034Cu << 0x0384 << 384;
    QTest::newRow("a hex digit ends the number") << int(AircraftRadios::Comm1Active) << 0x034Eu << 0x12A4
                                                 << 10012;
}

void tst_FsuipcConversions::radiosRead()
{
    QFETCH(int, index);
    QFETCH(quint32, offset);
    QFETCH(int, word);
    QFETCH(int, value);

    OffsetSpace space;
    space.put(offset, le<quint16>(quint16(word)));
    fsuipc::RadioWords words = fsuipc::radioStartWords();
    space.serve(fsuipc::radioReads(words));
    AircraftRadios radios;
    radios[AircraftRadios::Spare] = 999;
    fsuipc::toRadios(words, radios);
    QCOMPARE(int(radios[std::size_t(index)]), value);
    QCOMPARE(int(radios[AircraftRadios::Spare]), 999);
}

void tst_FsuipcConversions::radiosStartWordsAreNotBcd()
{
    AircraftRadios radios;
    fsuipc::toRadios(fsuipc::radioStartWords(), radios);
    const std::array<std::uint16_t, AircraftRadios::Count> expected{
        10002, 10002, 10002, 10002, 10002, 10002, 10002, 10002, 1, 180, 384};
    QCOMPARE(radios.values, expected);
}

void tst_FsuipcConversions::radiosWrite_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    QTest::addColumn<quint32>("offset");
    QTest::addColumn<int>("word");
    QTest::newRow("COM1 active 123.45") << int(AircraftRadios::Comm1Active) << 12345 << 0x034Eu << 0x2345;
    QTest::newRow("COM2 standby") << int(AircraftRadios::Comm2Standby) << 12150 << 0x311Cu << 0x2150;
    QTest::newRow("NAV2 standby 108.00") << int(AircraftRadios::Nav2Standby) << 10800 << 0x3120u << 0x0800;
    QTest::newRow("transponder 7000") << int(AircraftRadios::Transponder) << 7000 << 0x0354u << 0x7000;
    QTest::newRow("ADF 384") << int(AircraftRadios::Adf) << 384 << 0x034Cu << 0x0384;
    QTest::newRow("ADF keeps its last four digits") << int(AircraftRadios::Adf) << 12345 << 0x034Cu << 0x2345;
    QTest::newRow("COM below the base wraps") << int(AircraftRadios::Comm1Active) << 9000 << 0x034Eu << 0x4536;
}

void tst_FsuipcConversions::radiosWrite()
{
    QFETCH(int, index);
    QFETCH(int, value);
    QFETCH(quint32, offset);
    QFETCH(int, word);

    AircraftRadios radios;
    radios[std::size_t(index)] = quint16(value);
    const fsuipc::RadioWords words = fsuipc::radioWords(radios);
    OffsetSpace space;
    space.take(fsuipc::radioWrites(words));
    QCOMPARE(space.at(offset, 2), le<quint16>(quint16(word)));
}

void tst_FsuipcConversions::radiosRoundTrip()
{
    AircraftRadios radios;
    radios.values = {12345, 11800, 13697, 12150, 11080, 10800, 11795, 11110, 2763, 1750, 555};
    OffsetSpace space;
    const fsuipc::RadioWords written = fsuipc::radioWords(radios);
    space.take(fsuipc::radioWrites(written));
    fsuipc::RadioWords read = fsuipc::radioStartWords();
    space.serve(fsuipc::radioReads(read));
    AircraftRadios readBack;
    readBack[AircraftRadios::Spare] = 555;
    fsuipc::toRadios(read, readBack);
    QCOMPARE(readBack.values, radios.values);
}

void tst_FsuipcConversions::windIsWritten_data()
{
    QTest::addColumn<double>("direction");
    QTest::addColumn<double>("speed");
    QTest::addColumn<bool>("written");
    QTest::newRow("a plain wind") << 270.0 << 15.0 << true;
    QTest::newRow("direction -1 means none") << -1.0 << 15.0 << false;
    QTest::newRow("speed -1 means none") << 270.0 << -1.0 << false;
    QTest::newRow("speed 0") << 270.0 << 0.0 << true;
    QTest::newRow("speed 200") << 270.0 << 200.0 << true;
    QTest::newRow("speed 200.5") << 270.0 << 200.5 << false;
    QTest::newRow("speed -0.5") << 270.0 << -0.5 << false;
    QTest::newRow("other negative directions pass") << -2.0 << 10.0 << true;
    QTest::newRow("directions past 360 pass") << 400.0 << 10.0 << true;
    QTest::newRow("direction NaN") << std::nan("") << 10.0 << false;
    QTest::newRow("speed NaN") << 270.0 << std::nan("") << false;
    QTest::newRow("speed infinite") << 270.0 << std::numeric_limits<double>::infinity() << false;
}

void tst_FsuipcConversions::windIsWritten()
{
    QFETCH(double, direction);
    QFETCH(double, speed);
    QFETCH(bool, written);
    QCOMPARE(fsuipc::windIsWritten(direction, speed), written);
}

void tst_FsuipcConversions::messageField_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("Hello and 123 zeros") << QByteArray("Hello") << QByteArray("Hello") + QByteArray(123, '\0');
    QTest::newRow("empty") << QByteArray() << QByteArray(128, '\0');
    QTest::newRow("127 bytes keep a zero") << QByteArray(127, 'x') << QByteArray(127, 'x') + QByteArray(1, '\0');
    QTest::newRow("128 bytes fill it without a zero") << QByteArray(128, 'x') << QByteArray(128, 'x');
    QTest::newRow("longer texts are cut") << QByteArray(128, 'x') + "tail" << QByteArray(128, 'x');
    QTest::newRow("8-bit bytes pass unchanged") << QByteArray("\xe9\xff") << QByteArray("\xe9\xff") + QByteArray(126, '\0');
}

void tst_FsuipcConversions::messageField()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, field);
    const auto actual = fsuipc::messageField(text.toStdString());
    QCOMPARE(QByteArray(actual.data(), int(actual.size())), field);
}

void tst_FsuipcConversions::widened_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("up to the zero") << QByteArray("METAR EDDF\0rest", 15) << "METAR EDDF";
    QTest::newRow("zero first") << QByteArray("\0METAR", 6) << "";
    QTest::newRow("no zero uses every byte") << QByteArray("EDDF") << "EDDF";
    QTest::newRow("nothing") << QByteArray() << "";
    QTest::newRow("bytes above 0x7F are Latin-1") << QByteArray("\xe9\xa0\xff") << QString::fromLatin1("\xe9\xa0\xff");
}

void tst_FsuipcConversions::widened()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(fsuipc::widened(bytes.constData(), std::size_t(bytes.size())), text);
    QCOMPARE(QString::fromStdWString(fsuipc::widenedWide(bytes.constData(), std::size_t(bytes.size()))), text);
}

QTEST_GUILESS_MAIN(tst_FsuipcConversions)
#include "tst_fsuipcconversions.moc"
