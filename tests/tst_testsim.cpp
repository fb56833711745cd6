/*
 * Runs the test simulator as a child process and checks what it serves and takes through two
 * client paths. On the FSUIPC side the path is the bridge's own client: readOffset, writeOffset
 * and exchange over a Batch. On the SimConnect side it is a SimLink connection, or raw packets
 * over TCP. Each test starts its own TestSimProcess and sets the model with text commands such as
 * "set lat 53.6". It then compares raw bytes, or values rescaled by the as* readings, and fetches
 * reported events with take. An ok answer to a later command works as a fence: once it arrives, no
 * event of the earlier calls may still be pending. The FSUIPC link is process-wide state, so
 * cleanup closes it under its mutex and restores the timing that initTestCase saved.
 */
#include "fsuipcipc.h"
#include "fsuipcrequest.h"
#include "newweather.h"
#include "simconnect.h"
#include "simconnectwire.h"
#include "testsimprocess.h"
#include "winapi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>

// halvane-testsim as a real process in a private desktop session, driven through its control
// channel and reached through the bridge's own FSUIPC client and the SimConnect library.

namespace {

// Ten seconds, the bound for each wait on a SimConnect record, on a process finishing, on QTRY
// polls and on the TCP socket; a timeout becomes an empty record or a failed check rather than a
// hang.
constexpr int kWait = 10000;

using fsuipcrequest::exchange;
using fsuipcrequest::openLink;
using fsuipcrequest::qBytes;
using fsuipcrequest::readOf;
using fsuipcrequest::writeOf;
using Request = fsuipcrequest::Request;
using Batch = fsuipcrequest::Batch;

// Sends one read as a batch of its own and returns the bytes the batch holds afterwards; the
// result code goes to code only when asked for, so callers that ignore it still get whatever the
// request carries, even after a failed exchange.
QByteArray readOffset(quint32 offset, int size, quint32 *code = nullptr)
{
    Batch batch{readOf(offset, std::size_t(size))};
    const quint32 result = exchange(batch);
    if (code)
        *code = result;
    return qBytes(batch[0].bytes);
}

// Writes bytes at offset in a batch of one and returns the exchange's result code; nothing is read
// back.
quint32 writeOffset(quint32 offset, const QByteArray &bytes)
{
    Batch batch{writeOf(offset, bytes)};
    return exchange(batch);
}

// Holds the link mutex while closing, so the close cannot interleave with another holder of the
// same mutex.
void closeLink()
{
    std::lock_guard<std::mutex> lock(FsuipcIpc::linkMutex());
    FsuipcIpc::close();
}

// Gives a value's bytes in host order and of exactly its size: bytesOf<quint16>(0x2345) is the two
// bytes 45 23 on this little-endian host.
template <typename T>
QByteArray bytesOf(T value)
{
    QByteArray bytes(int(sizeof value), '\0');
    std::memcpy(bytes.data(), &value, sizeof value); // the test host is little-endian, as FSUIPC is
    return bytes;
}

// Copies at most sizeof(T) bytes and leaves the rest zero, so a short array reads as its low
// bytes: a one-byte array holding 3 gives valueOf<qint32> == 3, and an empty array gives 0.
template <typename T>
T valueOf(const QByteArray &bytes)
{
    T value{};
    std::memcpy(&value, bytes.constData(), std::min(sizeof value, std::size_t(bytes.size())));
    return value;
}

// Makes a fixed-size text field by cutting to size and padding with zero bytes: textField("Hello",
// 128) is 5 letters and 123 zeros, while a 200-byte text keeps only its first 128 and no zero at
// all.
QByteArray textField(const QByteArray &text, int size)
{
    QByteArray field = text.left(size);
    field.append(QByteArray(size - field.size(), '\0'));
    return field;
}

// Reads a field as Latin-1 up to its first zero byte; qstrnlen bounds the scan by the array's
// size, so a field with no zero yields all of it.
QString latin1Until0(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
}

// Reads an offset back as the bridge converts it.
using Reading = double (*)(const QByteArray &);

// Latitude is a signed 64-bit count where 10001750 x 2^32 is 90 degrees, so that raw value reads
// as exactly 90 and half of it as 45.
double asLatitude(const QByteArray &b) { return double(valueOf<qint64>(b)) * 90.0 / (10001750.0 * 65536.0 * 65536.0); }
// Longitude spreads a full turn over 2^64 signed steps: raw -2^63 reads as exactly -180, and +180
// would be 2^63, beyond qint64, which is why the test row expects -180.
double asLongitude(const QByteArray &b) { return double(valueOf<qint64>(b)) * 360.0 / 18446744073709551616.0; }
// The offsets read by their documented units and scaling (FSUIPC's offset list), exactly;
// the bridge's own conversions are no part of what the stand-in is checked against.
constexpr double kMetresPerFoot = 0.3048;
double asFeetPerMinute(const QByteArray &b) { return valueOf<qint32>(b) / 256.0 * 60.0 / kMetresPerFoot; }
// Height above ground is metres times 65536 in a signed 32-bit word, read back in feet.
double asHeight(const QByteArray &b) { return valueOf<qint32>(b) / 65536.0 / kMetresPerFoot; }
// Altitude is metres times 2^32 in a signed 64-bit word, read back in feet.
double asAltitude(const QByteArray &b) { return double(valueOf<qint64>(b)) / 4294967296.0 / kMetresPerFoot; }
// Ground speed is metres per second times 65536, turned into knots by 3600/1852.
double asGroundSpeed(const QByteArray &b) { return valueOf<qint32>(b) / 65536.0 * 3600.0 / 1852.0; }
// True airspeed is knots times 128: 251.3 kt is 32166.4 raw, stored as 32166 and read as
// 251.296875, inside the half-step tolerance of 0.5/128.
double asTrueAirspeed(const QByteArray &b) { return valueOf<qint32>(b) / 128.0; }
// The raw readings return the stored integer itself, for rows that pin the scaling and rounding
// rather than the unit.
double asRaw32(const QByteArray &b) { return valueOf<qint32>(b); }
double asRaw64(const QByteArray &b) { return double(valueOf<qint64>(b)); }
// Heading is an unsigned full turn over 2^32 steps, so a heading stored as the raw word of -90
// reads as 270.
double asHeading(const QByteArray &b) { return valueOf<quint32>(b) * 360.0 / 4294967296.0; }
// Magnetic variation is a signed 16-bit turn over 65536 steps, passed through float before it is
// widened back to double.
double asMagVar(const QByteArray &b) { return double(float(valueOf<qint16>(b) * 360.0 / 65536.0)); }
double asDouble(const QByteArray &b) { return valueOf<double>(b); }
// Visibility is hundredths of statute miles, read back in kilometres by 1.609344.
double asKilometresFromMiles(const QByteArray &b) { return valueOf<qint16>(b) / 100.0 * 1.609344; }
// Picks the integer width by field size: one byte unsigned, two bytes signed, anything else a
// signed 32-bit word, so a one-byte 0xFF reads 255 while a two-byte 0xFFFF reads -1.
double asInt(const QByteArray &b)
{
    switch (b.size()) {
    case 1: return valueOf<quint8>(b);
    case 2: return valueOf<qint16>(b);
    default: return valueOf<qint32>(b);
    }
}
// Treats any non-zero word as set, for flags whose set value is not a fixed number.
double asSet(const QByteArray &b) { return asInt(b) != 0 ? 1 : 0; }
// Fixed point with eight fraction bits: 6.5 is exactly raw 1664, while 6.7 is 1715.2, stored as
// 1715 and read as 6.699.
double asPer256(const QByteArray &b) { return asInt(b) / 256.0; }
// A tank level is a fraction of 2^23: raw 4194304 (2^22) is 50 percent and 8388608 is 100.
double asFuelPercent(const QByteArray &b) { return double(valueOf<qint32>(b) * 100) * std::pow(2.0, -23); }
// Reads a BCD word by printing it in hexadecimal and parsing those digits as decimal: 0x7000 gives
// 7000 and 0x0384 gives 384.
double asBcd(const QByteArray &b) { return QString::number(valueOf<quint16>(b), 16).toInt(); }
// Radio words hold the digits below a leading 1, so 0x2345 reads as 2345 + 10000 = 12345, that is
// 123.45 MHz.
double asFrequency(const QByteArray &b) { return asBcd(b) + 10000; }

} // namespace

// Lets the data functions put reading functions, batches and code lists into QTest columns.
Q_DECLARE_METATYPE(Reading)
Q_DECLARE_METATYPE(Batch)
Q_DECLARE_METATYPE(QList<quint32>)

// One SimConnect connection to the stand-in; records are copied out as they are taken.
class SimLink
{
public:
    // Request id of the system state request drain uses as its end marker; the tests' own requests
    // use other ids.
    static constexpr DWORD kSentinel = 99;

    // Creates an auto-reset, unsignalled event for the library to signal when records arrive, and
    // opens under the name FSInterface; a failed open leaves the handle null, which next answers
    // with an empty record.
    SimLink()
    {
        m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (SimConnect_Open(&m_handle, "FSInterface", nullptr, 0, m_event, 0) != S_OK)
            m_handle = nullptr;
    }
    // Closes the connection only if it opened, but always the event, so a link that failed to open
    // still releases it.
    ~SimLink()
    {
        if (m_handle)
            SimConnect_Close(m_handle);
        CloseHandle(m_event);
    }
    HANDLE handle() const { return m_handle; }

    // The next record; empty when none came in time.
    QByteArray next()
    {
        // The library hands back a pointer and a size; the record is returned as a copy of those
        // size bytes.
        SIMCONNECT_RECV *record = nullptr;
        DWORD size = 0;
        if (!m_handle)
            return {};
        // Each dispatch that finds nothing waits on the event; a wait that ends without a signal
        // within kWait gives up with an empty array, which as() turns into a zeroed record.
        while (SimConnect_GetNextDispatch(m_handle, &record, &size) != S_OK) {
            if (WaitForSingleObject(m_event, kWait) != WAIT_OBJECT_0)
                return {};
        }
        return QByteArray(reinterpret_cast<const char *>(record), int(size));
    }

    // Every record up to the answer of a system state request sent now, which the stand-in
    // answers after everything sent before it.
    QList<QByteArray> drain()
    {
        QList<QByteArray> records;
        // If the marker request cannot be sent, the list comes back empty, as if nothing had
        // arrived.
        if (SimConnect_RequestSystemState(m_handle, kSentinel, "Sim") != S_OK)
            return records;
        // Collects every record before the marker's answer; a system state answer with another
        // request id is kept like any other record.
        for (QByteArray record = next(); !record.isEmpty(); record = next()) {
            if (as<SIMCONNECT_RECV>(record).dwID == SIMCONNECT_RECV_ID_SYSTEM_STATE
                && as<SIMCONNECT_RECV_SYSTEM_STATE>(record).dwRequestID == kSentinel)
                return records;
            records << record;
        }
        // A timeout before the marker leaves a text entry in the list, so checks for an empty list
        // or an exact count fail instead of passing on lost records.
        records << QByteArray("no sentinel");
        return records;
    }

    // Copies at most the record's size and zero-fills the rest, so an empty array yields a record
    // whose dwID is 0 and a short one yields zeroed trailing fields, never a read past the bytes.
    template <typename Record>
    static Record as(const QByteArray &bytes)
    {
        Record record{};
        std::memcpy(static_cast<void *>(&record), bytes.constData(), std::min(sizeof record, std::size_t(bytes.size())));
        return record;
    }

private:
    HANDLE m_handle = nullptr;
    HANDLE m_event = nullptr;
};

// One entry of a data definition: a variable name, its unit, and the SimConnect type its value is
// packed as.
struct Datum
{
    QByteArray variable;
    QByteArray unit; // empty: none
    SIMCONNECT_DATATYPE type;
};
Q_DECLARE_METATYPE(Datum)

// The values of a one-shot request for a definition of the data, as doubles or texts.
QVariantList requestValues(SimLink &link, const QList<Datum> &data)
{
    // Definition 4 and request 6 are fixed, so a second call on the same link would add its data
    // to the same definition; each test here calls this once per link.
    constexpr DWORD kDefine = 4, kRequest = 6;
    // Adds each datum in list order; a send that fails returns an empty list, while a refusal by
    // the simulator arrives later as an exception record and fails the header check below.
    for (const Datum &d : data) {
        if (SimConnect_AddToDataDefinition(link.handle(), kDefine, d.variable.constData(),
                                           d.unit.isEmpty() ? nullptr : d.unit.constData(), d.type, 0,
                                           SIMCONNECT_UNUSED) != S_OK)
            return {};
    }
    // Asks once for the user object's data and takes the very next record as the answer, so
    // anything queued before it, such as the open record, must have been taken already.
    if (SimConnect_RequestDataOnSimObject(link.handle(), kRequest, kDefine, SIMCONNECT_OBJECT_ID_USER,
                                          SIMCONNECT_PERIOD_ONCE, 0, 0, 0, 0) != S_OK)
        return {};
    const QByteArray record = link.next();
    const auto head = SimLink::as<SIMCONNECT_RECV_SIMOBJECT_DATA>(record);
    // The header must carry the data id, request 6 and one count per datum; anything else,
    // including a zeroed record after a timeout, yields a single text naming the record id, which
    // then fails the caller's comparisons.
    if (head.dwID != SIMCONNECT_RECV_ID_SIMOBJECT_DATA || head.dwRequestID != kRequest
        || head.dwDefineCount != DWORD(data.size()))
        return {QStringLiteral("record %1").arg(head.dwID)};
    QVariantList values;
    // The packed values begin at dwData, the header's last member, so their offset is the header's
    // size less that member's size.
    int at = int(sizeof head - sizeof head.dwData);
    for (const Datum &d : data) {
        // Reads one value of the argument's type at the current offset, advances by its size and
        // widens it to double: an INT32 of 2024 becomes 2024.0 and moves the offset by 4.
        const auto take = [&](auto value) {
            std::memcpy(&value, record.constData() + at, sizeof value);
            at += int(sizeof value);
            return double(value);
        };
        switch (d.type) {
        case SIMCONNECT_DATATYPE_INT32: values << take(qint32()); break;
        case SIMCONNECT_DATATYPE_INT64: values << take(qint64()); break;
        case SIMCONNECT_DATATYPE_FLOAT32: values << take(float()); break;
        case SIMCONNECT_DATATYPE_FLOAT64: values << take(double()); break;
        default: {
            // Strings are fixed-width, 32 bytes for STRING32 and 256 for any other type reaching
            // here, and the text ends at its first zero, so "HALV" in a STRING32 still moves the
            // offset by 32.
            const int size = d.type == SIMCONNECT_DATATYPE_STRING32 ? 32 : 256;
            values << QString::fromUtf8(record.mid(at, size).constData());
            at += size;
        }
        }
        // A record too short for the definition gives the single text "short record".
        if (at > record.size())
            return {QStringLiteral("short record")};
    }
    return values;
}

// Run by QtTest: each slot with a _data partner runs once per data row, and cleanup follows every
// row.
class tst_TestSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void opensWithItsVersionWords_data();
    void opensWithItsVersionWords();
    void servesTheModel_data();
    void servesTheModel();
    void servesTexts_data();
    void servesTexts();
    void keepsTheModelCoherent();
    void movesAlongItsHeading();
    void takesWrites_data();
    void takesWrites();
    void weatherRecordMovesTheCounter_data();
    void weatherRecordMovesTheCounter();
    void faultModes_data();
    void faultModes();
    void refusesWhatItCannotTake_data();
    void refusesWhatItCannotTake();
    void refusesBadCommands_data();
    void refusesBadCommands();
    void stopsAndRemovesItsWindow_data();
    void stopsAndRemovesItsWindow();
    void runsWithoutFsuipcSide();

    void simConnectOpens_data();
    void simConnectOpens();
    void simConnectOpenMessageCanBeWithheld();
    void simConnectServesTheModel_data();
    void simConnectServesTheModel();
    void simConnectPacksInDefinitionOrder();
    void simConnectRefusesDefinitions_data();
    void simConnectRefusesDefinitions();
    void simConnectSimState();
    void simConnectCalls_data();
    void simConnectCalls();
    void simConnectMetarSetsTheModel();
    void simConnectAnswersAfterTheCall();
    void simConnectWeatherlessIgnoresWeatherCalls();
    void simConnectServesTcpBesideTheSocket();

private:
    // Folder handed to each test process through HALVANE_DESKTOP; simConnectCalls_data also places
    // its theme and flight plan files in it.
    QTemporaryDir m_desktop;
    // The FSUIPC timing as it was at start, restored after each test because faultModes shortens
    // it.
    FsuipcIpc::Timing m_timing;
};

// Runs once before the tests, so the folder is exported and the timing saved before any process
// starts or any timing changes.
void tst_TestSim::initTestCase()
{
    QVERIFY(m_desktop.isValid());
    qputenv("HALVANE_DESKTOP", m_desktop.path().toLocal8Bit()); // children inherit it
    m_timing = FsuipcIpc::timing();
}

// Runs after every row: closing the link makes the next row's openLink start from a closed link,
// and restoring the timing undoes faultModes.
void tst_TestSim::cleanup()
{
    closeLink();
    FsuipcIpc::setTiming(m_timing);
}

// Rows give the process arguments and what the open must return; a failed open expects zero for
// every version value, which the test never compares.
void tst_TestSim::opensWithItsVersionWords_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<quint32>("openResult");
    QTest::addColumn<quint32>("fsuipcVersion");
    QTest::addColumn<quint32>("simVersion");
    QTest::addColumn<int>("simBuild");

    // With no arguments the process answers FSUIPC version word 0x39990000, simulator version 12
    // and build byte 45.
    QTest::newRow("defaults: P3D v4.5") << QStringList() << quint32(FsuipcIpc::Ok) << 0x39990000u << 12u << 45;
    QTest::newRow("FS98MAIN, FSX") << QStringList{"--fsuipc-class", "FS98MAIN", "--sim-version", "8"}
                                   << quint32(FsuipcIpc::Ok) << 0x39990000u << 8u << 3;
    QTest::newRow("FS2020 build byte") << QStringList{"--sim-version", "13", "--sim-build", "110"}
                                       << quint32(FsuipcIpc::Ok) << 0x39990000u << 13u << 110;
    // 0x19980005 is the lowest version the client accepts and 0x19980004 a refused one; with the
    // FS98MAIN class the refusal is reported as WideClientOnly instead of WrongVersion.
    QTest::newRow("lowest accepted FSUIPC") << QStringList{"--fsuipc-version", "0x19980005"}
                                            << quint32(FsuipcIpc::Ok) << 0x19980005u << 12u << 45;
    QTest::newRow("FSUIPC too old") << QStringList{"--fsuipc-version", "0x19980004"}
                                    << quint32(FsuipcIpc::WrongVersion) << 0u << 0u << 0;
    QTest::newRow("FSUIPC too old, FS98MAIN")
        << QStringList{"--fsuipc-class", "FS98MAIN", "--fsuipc-version", "0x19980004"}
                                              << quint32(FsuipcIpc::WideClientOnly) << 0u << 0u << 0;
}

// Starts the process with the row's arguments, opens the link and, on success, compares the
// version words the client recorded at open, then reads the build byte and the check pattern.
void tst_TestSim::opensWithItsVersionWords()
{
    QFETCH(QStringList, arguments);
    QFETCH(quint32, openResult);
    QFETCH(quint32, fsuipcVersion);
    QFETCH(quint32, simVersion);
    QFETCH(int, simBuild);

    TestSimProcess sim;
    QVERIFY(sim.start(arguments));
    QCOMPARE(openLink(), openResult);
    // A refused open leaves nothing to read.
    if (openResult != FsuipcIpc::Ok)
        return;
    QCOMPARE(FsuipcIpc::serverVersion(), fsuipcVersion);
    QCOMPARE(FsuipcIpc::simVersion(), simVersion);
    quint32 code = 0;
    // The build is one unsigned byte: 110 for the row given --sim-build 110.
    QCOMPARE(int(valueOf<quint8>(readOffset(0x3124, 1, &code))), simBuild);
    QCOMPARE(code, quint32(FsuipcIpc::Ok));
    // The client's version write at 0x330A must not spoil the check pattern for the next open.
    QCOMPARE(valueOf<quint32>(readOffset(0x3308, 4)), 0xFADE0000u | simVersion);
}

// Each row lists commands run in order, the offset and size read, how to read it back, the
// expected value and a tolerance where 0 means exact.
void tst_TestSim::servesTheModel_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<quint32>("offset");
    QTest::addColumn<int>("size");
    QTest::addColumn<Reading>("reading");
    QTest::addColumn<double>("expected");
    QTest::addColumn<double>("tolerance");

    // Adds a row with an exact comparison unless a tolerance is given.
    const auto row = [](const char *name, QStringList commands, quint32 offset, int size, Reading reading,
                        double expected, double tolerance = 0) {
        QTest::newRow(name) << commands << offset << size << reading << expected << tolerance;
    };
    // Position rows allow 1e-9 degrees; the pole and -180 rows are exact, since their raw values
    // are whole multiples of the scale.
    row("latitude", {"set lat 53.6304"}, 0x0560, 8, asLatitude, 53.6304, 1e-9);
    row("latitude at the pole", {"set lat 90"}, 0x0560, 8, asLatitude, 90);
    row("longitude west", {"set lon -122.375"}, 0x0568, 8, asLongitude, -122.375, 1e-9);
    row("longitude 180 is -180", {"set lon 180"}, 0x0568, 8, asLongitude, -180);
    // Half a raw step of each scaling: what storing to the nearest raw value may be off by.
    const double altitudeStep = 0.5 / 4294967296.0 / kMetresPerFoot;
    // For scale: heightStep is about 2.5e-5 ft, verticalSpeedStep about 0.38 ft/min and
    // groundSpeedStep about 1.5e-5 kt.
    const double heightStep = 0.5 / 65536.0 / kMetresPerFoot;
    const double verticalSpeedStep = 0.5 / 256.0 * 60.0 / kMetresPerFoot;
    const double groundSpeedStep = 0.5 / 65536.0 * 3600.0 / 1852.0;
    row("altitude", {"set alt 5000"}, 0x0570, 8, asAltitude, 5000, altitudeStep);
    row("altitude below sea level", {"set alt -1350"}, 0x0570, 8, asAltitude, -1350, altitudeStep);
    row("altitude high", {"set alt 37001"}, 0x0570, 8, asAltitude, 37001, altitudeStep);
    // 5000 ft is 1524 m, stored exactly as 1524 x 2^32.
    row("altitude as metres x 2^32", {"set alt 5000"}, 0x0570, 8, asRaw64, 1524.0 * 4294967296.0);
    // Height is set after altitude, and the row after next checks that setting it leaves the
    // altitude where it was.
    row("height", {"set alt 5000", "set height 3000"}, 0x31E4, 4, asHeight, 3000, heightStep);
    // 3000 ft is 914.4 m; times 65536 that is 59926118.4, stored as 59926118.
    row("height as metres x 65536", {"set alt 5000", "set height 3000"}, 0x31E4, 4, asRaw32, 59926118);
    row("height keeps altitude", {"set alt 5000", "set height 3000"}, 0x0570, 8, asAltitude, 5000, altitudeStep);
    // On the ground the height reads 0 even though 700 ft was set first.
    row("on the ground height is 0", {"set height 700", "set on-ground 1"}, 0x31E4, 4, asHeight, 0);
    row("vertical speed up", {"set vs 1500"}, 0x02C8, 4, asFeetPerMinute, 1500, verticalSpeedStep);
    row("vertical speed down", {"set vs -500"}, 0x02C8, 4, asFeetPerMinute, -500, verticalSpeedStep);
    // 500 ft/min is 2.54 m/s: 650.24 x 256, stored as 650.
    row("vertical speed as metres per second x 256", {"set vs 500"}, 0x02C8, 4, asRaw32, 650);
    // One knot is 0.5144 m/s, 33714.6 raw, so small speeds are checked against the same half-step
    // tolerance.
    row("ground speed 1", {"set gs 1"}, 0x02B4, 4, asGroundSpeed, 1, groundSpeedStep);
    row("ground speed", {"set gs 452"}, 0x02B4, 4, asGroundSpeed, 452, groundSpeedStep);
    // 452 kt is 232.5289 m/s; times 65536 that is 15239013.2, stored as 15239013.
    row("ground speed as metres per second x 65536", {"set gs 452"}, 0x02B4, 4, asRaw32, 15239013);
    row("true airspeed", {"set tas 251"}, 0x02B8, 4, asTrueAirspeed, 251);
    row("true airspeed fraction", {"set tas 251.3"}, 0x02B8, 4, asTrueAirspeed, 251.3, 0.5 / 128);
    // Heading allows 1e-6 degree, above one raw step of 360/2^32, about 8.4e-8.
    row("heading", {"set heading 270"}, 0x0580, 4, asHeading, 270, 1e-6);
    row("heading wraps", {"set heading -90"}, 0x0580, 4, asHeading, 270, 1e-6);
    // -12.5 degrees is -2275.6 steps of 360/65536, about 0.0055 degrees each, so storing a whole
    // step may be off by up to 0.0055, inside 0.006.
    row("magnetic variation west", {"set magvar -12.5"}, 0x02A0, 2, asMagVar, -12.5, 0.006);
    row("wind direction", {"set wind-dir 310"}, 0x2DE0, 8, asDouble, 310);
    row("wind speed", {"set wind-speed 25.5"}, 0x2DE8, 8, asDouble, 25.5);
    row("temperature", {"set oat -12.5"}, 0x34A8, 8, asDouble, -12.5);
    row("visibility in metres", {"set vis 9999"}, 0x2DF0, 8, asDouble, 9999);
    // 8000 m is 4.971 statute miles, stored as 497 hundredths, which reads as 7.998 km, within
    // 0.01 of 8.
    row("visibility in miles", {"set vis 8000"}, 0x0E8A, 2, asKilometresFromMiles, 8, 0.01);
    row("airborne", {"set on-ground 0"}, 0x0366, 2, asInt, 0);
    // Airborne is set first, so this row sees on-ground change to 1 rather than a starting value.
    row("on the ground", {"set on-ground 0", "set on-ground 1"}, 0x0366, 2, asInt, 1);
    row("parking brake set", {"set parking-brake 1"}, 0x0BC8, 2, asSet, 1);
    row("parking brake off", {"set parking-brake 0"}, 0x0BC8, 2, asSet, 0);
    // The word at 0x0894 reads as set while the engine runs, the opposite of the engine-off
    // command.
    row("engine off", {"set engine-off 1"}, 0x0894, 2, asSet, 0);
    row("engine running", {"set engine-off 0"}, 0x0894, 2, asSet, 1);
    row("landing light on", {"set landing-light on"}, 0x028C, 2, asSet, 1);
    row("landing light off", {"set landing-light off"}, 0x028C, 2, asSet, 0);
    row("door open", {"set door-open 1"}, 0x3367, 1, asSet, 1);
    row("door closed", {"set door-open 0"}, 0x3367, 1, asSet, 0);
    // The menu command takes on and off; the second row switches it on first, so off is a change.
    row("in the menu", {"menu on"}, 0x3365, 1, asInt, 1);
    row("out of the menu", {"menu on", "menu off"}, 0x3365, 1, asInt, 0);
    // Fuel flow shows only with the engine running: the next row sets a flow, then stops the
    // engine, and reads 0.
    row("fuel flow", {"set engine-off 0", "set fuel-flow 2350"}, 0x1270, 4, asInt, 2350);
    row("no fuel flow, engine off", {"set fuel-flow 2350", "set engine-off 1"}, 0x1270, 4, asInt, 0);
    // Weights are pounds with eight fraction bits, so 90000.5 is exactly raw 23040128.
    row("empty weight", {"set empty-weight 90000.5"}, 0x1330, 4, asPer256, 90000.5);
    row("max gross weight", {"set max-gross-weight 170000"}, 0x1334, 4, asPer256, 170000);
    // Tank offsets do not follow tank order: tank 1 is at 0x0B8C, tank 3 at 0x0B7C and tank 11 at
    // 0x125C.
    row("fuel tank 1 level", {"set fuel-capacity.1 100", "set fuel.1 50"}, 0x0B8C, 4, asFuelPercent, 50);
    row("fuel tank 3 level", {"set fuel.3 25"}, 0x0B7C, 4, asFuelPercent, 25);
    row("fuel tank 11 level", {"set fuel-capacity.11 300", "set fuel.11 100"}, 0x125C, 4, asFuelPercent, 100);
    row("fuel tank 5 capacity", {"set fuel-capacity.5 900"}, 0x1248, 4, asInt, 900);
    row("fuel tank 8 capacity", {"set fuel-capacity.8 40"}, 0x0BA0, 4, asInt, 40);
    // A tank of zero capacity reads level 0 even after a level of 80 was set.
    row("no tank, no level", {"set fuel.6 80", "set fuel-capacity.6 0"}, 0x124C, 4, asFuelPercent, 0);
    // 6.7 lb is 1715.2 in 1/256 steps, stored as 1715 and read as 6.699, inside 1/512.
    row("fuel weight", {"set fuel-weight 6.7"}, 0x0AF4, 2, asPer256, 6.7, 1.0 / 512);
    row("payload stations", {"set payload-count 3"}, 0x13FC, 4, asInt, 3);
    // Payload stations are 48-byte records from 0x1400, station n at 0x1400 + (n - 1) x 48, with
    // the weight as a double at its start.
    row("payload station 2", {"set payload.2 215.5"}, 0x1400 + 48, 8, asDouble, 215.5);
    row("payload station 6", {"set payload.6 1234"}, 0x1400 + 5 * 48, 8, asDouble, 1234);
    // Radio rows read back through asFrequency, so 12345 is stored as BCD 0x2345.
    row("COM1", {"set com1 12345"}, 0x034E, 2, asFrequency, 12345);
    row("COM1 standby", {"set com1-standby 11800"}, 0x311A, 2, asFrequency, 11800);
    row("COM2", {"set com2 13297"}, 0x3118, 2, asFrequency, 13297);
    row("COM2 standby", {"set com2-standby 12150"}, 0x311C, 2, asFrequency, 12150);
    row("NAV1", {"set nav1 11030"}, 0x0350, 2, asFrequency, 11030);
    row("NAV1 standby", {"set nav1-standby 10800"}, 0x311E, 2, asFrequency, 10800);
    row("NAV2", {"set nav2 11795"}, 0x0352, 2, asFrequency, 11795);
    row("NAV2 standby", {"set nav2-standby 11375"}, 0x3120, 2, asFrequency, 11375);
    // Transponder and ADF are plain BCD; 1250 kHz needs all four digits, 0x1250.
    row("transponder", {"set transponder 7000"}, 0x0354, 2, asBcd, 7000);
    row("ADF", {"set adf 384"}, 0x034C, 2, asBcd, 384);
    row("ADF above 1000 kHz", {"set adf 1250"}, 0x034C, 2, asBcd, 1250);
    // One zulu time feeds the date and time rows; the zone row shows the offset applied, 01:30 at
    // +02:00 being 23:30 of the day before.
    const QString zulu = QStringLiteral("set zulu 2026-12-04T09:05:00");
    row("zulu second", {zulu}, 0x023A, 1, asInt, 0);
    row("zulu hour", {zulu}, 0x023B, 1, asInt, 9);
    row("zulu minute", {zulu}, 0x023C, 1, asInt, 5);
    row("zulu day", {zulu}, 0x023D, 1, asInt, 4);
    row("zulu year", {zulu}, 0x0240, 2, asInt, 2026);
    row("zulu month", {zulu}, 0x0242, 1, asInt, 12);
    row("zulu from another zone", {"set zulu 2026-07-01T01:30:00+02:00"}, 0x023B, 1, asInt, 23);
}

// Starts a fresh process per row, runs its commands and reads the offset in one exchange; a
// refused command fails the row with the command as its message.
void tst_TestSim::servesTheModel()
{
    QFETCH(QStringList, commands);
    QFETCH(quint32, offset);
    QFETCH(int, size);
    QFETCH(Reading, reading);
    QFETCH(double, expected);
    QFETCH(double, tolerance);

    TestSimProcess sim;
    QVERIFY(sim.start());
    QCOMPARE(openLink(), quint32(FsuipcIpc::Ok));
    for (const QString &command : commands)
        QVERIFY2(sim.ok(command), qPrintable(command));
    quint32 code = 0;
    const double value = reading(readOffset(offset, size, &code));
    QCOMPARE(code, quint32(FsuipcIpc::Ok));
    // Zero tolerance compares exactly; otherwise a miss prints the value with 17 digits.
    if (tolerance == 0)
        QCOMPARE(value, expected);
    else
        QVERIFY2(std::abs(value - expected) <= tolerance, qPrintable(QString::number(value, 'g', 17)));
}

// Each row sets one text by command and reads its fixed-size field; the expected text shows where
// long texts are cut.
void tst_TestSim::servesTexts_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<quint32>("offset");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("expected");

    QTest::newRow("title") << "set title Halvane Testjet 320 Night" << 0x3D00u << 256 << "Halvane Testjet 320 Night";
    // The title is read as Latin-1, one byte per character, so é and è come back unchanged.
    QTest::newRow("title in Latin-1") << "set title Café Crème" << 0x3D00u << 256 << "Café Crème";
    // 300 characters in a 256-byte field keep 255, leaving the last byte for the zero.
    QTest::newRow("title cut to its field") << QStringLiteral("set title ") + QString(300, 'T') << 0x3D00u << 256
                                            << QString(255, 'T');
    QTest::newRow("registration") << "set atc-id D-ABCD" << 0x313Cu << 12 << "D-ABCD";
    // The registration field has 12 bytes, so 14 letters keep 11.
    QTest::newRow("registration cut") << "set atc-id ABCDEFGHIJKLMN" << 0x313Cu << 12 << "ABCDEFGHIJK";
    QTest::newRow("airline") << "set atc-airline Halvane Air Cargo" << 0x3148u << 24 << "Halvane Air Cargo";
    // set atc-airline with no value leaves an empty text.
    QTest::newRow("no airline") << "set atc-airline" << 0x3148u << 24 << "";
    QTest::newRow("type") << "set atc-type HALVANE" << 0x3160u << 24 << "HALVANE";
    // A payload name sits 32 bytes into its 48-byte station record and is 16 bytes long; station 3
    // starts at 0x1400 + 2 x 48.
    QTest::newRow("payload name") << "set payload-name.3 Row 1-10" << 0x1400u + 2 * 48 + 32 << 16 << "Row 1-10";
}

// Each row runs one set command on a fresh process and compares the text before the first zero
// with the expected one.
void tst_TestSim::servesTexts()
{
    QFETCH(QString, command);
    QFETCH(quint32, offset);
    QFETCH(int, size);
    QFETCH(QString, expected);

    TestSimProcess sim;
    QVERIFY(sim.start());
    QCOMPARE(openLink(), quint32(FsuipcIpc::Ok));
    QVERIFY(sim.ok(command));
    const QByteArray field = readOffset(offset, size);
    QCOMPARE(latin1Until0(field), expected);
    QVERIFY(field.contains('\0')); // the bridge reads to the zero
}

// Derived values follow what they derive from.
void tst_TestSim::keepsTheModelCoherent()
{
    // The three sections share one process, so each later section starts from the state the
    // earlier ones left.
    TestSimProcess sim;
    QVERIFY(sim.start());
    QCOMPARE(openLink(), quint32(FsuipcIpc::Ok));

    // The total weight is empty weight, fuel and payload.
    QVERIFY(sim.ok("set fuel-weight 6.5"));
    QVERIFY(sim.ok("set fuel-capacity.4 2000"));
    QVERIFY(sim.ok("set fuel.4 10"));
    QVERIFY(sim.ok("set payload.1 300"));
    QVERIFY(sim.ok("set empty-weight 90000"));
    // 0x30C0 holds the total weight as a double; only the difference is compared, so whatever the
    // starting total was cancels out.
    const double before = valueOf<double>(readOffset(0x30C0, 8));
    // 6.5 lb per unit of fuel is exact in 1/256 steps (raw 1664), so the weight difference below
    // can be compared exactly.
    QCOMPARE(asPer256(readOffset(0x0AF4, 2)), 6.5);
    QVERIFY(sim.ok("set fuel.4 60"));
    QVERIFY(sim.ok("set payload.1 500"));
    QVERIFY(sim.ok("set empty-weight 91000"));
    const double after = valueOf<double>(readOffset(0x30C0, 8));
    // Tank 4 holds 2000 and goes from 10 to 60 percent, 1000 more at 6.5 lb, 6500 lb; payload adds
    // 200 and empty weight 1000, 7700 in all.
    QCOMPARE(after - before, 0.5 * 2000 * 6.5 + 200 + 1000);

    // 0x030C is a copy of the vertical speed at 0x02C8 while airborne and is not updated on the
    // ground, so it holds the rate of the touchdown.
    QVERIFY(sim.ok("set height 1000"));
    QVERIFY(sim.ok("set vs -300"));
    // While airborne the two words are equal raw, so no rounding between them could hide a
    // difference.
    QCOMPARE(asRaw32(readOffset(0x030C, 4)), asRaw32(readOffset(0x02C8, 4)));
    QVERIFY(sim.ok("set vs -612"));
    QCOMPARE(asRaw32(readOffset(0x030C, 4)), -796.0); // -612 ft/min = -3.1090 m/s, x 256
    // Landing freezes 0x030C at -796 while the live vertical speed and the height drop to 0 and
    // the on-ground word becomes 1.
    QVERIFY(sim.ok("set on-ground 1"));
    // The four reads go in one batch, so all of them come from the same exchange.
    Batch landed{readOf(0x030C, 4), readOf(0x02C8, 4), readOf(0x0366, 2), readOf(0x31E4, 4)};
    QCOMPARE(exchange(landed), quint32(FsuipcIpc::Ok));
    QCOMPARE(asRaw32(qBytes(landed[0].bytes)), -796.0);
    QCOMPARE(asFeetPerMinute(qBytes(landed[1].bytes)), 0.0);
    QCOMPARE(asInt(qBytes(landed[2].bytes)), 1.0);
    QCOMPARE(asHeight(qBytes(landed[3].bytes)), 0.0);

    // The weather text is the model's weather.
    QVERIFY(sim.ok("set station LOWW"));
    QVERIFY(sim.ok("set zulu 2026-12-04T09:05:00"));
    QVERIFY(sim.ok("set wind-dir 268"));
    QVERIFY(sim.ok("set wind-speed 12"));
    QVERIFY(sim.ok("set vis 4500"));
    QVERIFY(sim.ok("set oat -3"));
    QVERIFY(sim.ok("set dewpoint -5"));
    QVERIFY(sim.ok("set qnh 1021"));
    // The text follows the settings: zulu day 4 at 09:05 gives 040905Z, wind 268 at 12 shows as
    // 27012KT, and -3 and -5 show as M03/M05; 2000 bytes are read and cut at the first zero.
    QCOMPARE(latin1Until0(readOffset(0xB800, 2000)), QStringLiteral("LOWW 040905Z 27012KT 4500 M03/M05 Q1021"));
}

// Checks that position moves with ground speed and heading while the simulator runs, and stops
// when it does not.
void tst_TestSim::movesAlongItsHeading()
{
    TestSimProcess sim;
    QVERIFY(sim.start());
    QCOMPARE(openLink(), quint32(FsuipcIpc::Ok));
    // Starts on the equator so an eastward track keeps the latitude at 0.
    QVERIFY(sim.ok("set lat 0"));
    QVERIFY(sim.ok("set lon 10"));
    QVERIFY(sim.ok("set heading 90"));
    QVERIFY(sim.ok("set gs 3600")); // a nautical mile a second
    const double startLongitude = asLongitude(readOffset(0x0568, 8));
    // 1/60 degree of longitude is one arc minute, about a nautical mile on the equator, so about a
    // second of flight; QTRY keeps reading until then or kWait.
    QTRY_VERIFY_WITH_TIMEOUT(asLongitude(readOffset(0x0568, 8)) > startLongitude + 1.0 / 60, kWait);
    QVERIFY(std::abs(asLatitude(readOffset(0x0560, 8))) < 1e-6); // due east along the equator

    // Stopped, it stands still: two reads in a row at a mile a second would differ.
    QVERIFY(sim.ok("sim stop"));
    // Two reads in a row compare raw bytes, so any motion at all would show.
    const QByteArray stopped = readOffset(0x0568, 8);
    QCOMPARE(readOffset(0x0568, 8), stopped);
    QVERIFY(sim.ok("sim start"));
    // After the restart the longitude must move again.
    QTRY_VERIFY_WITH_TIMEOUT(readOffset(0x0568, 8) != stopped, kWait);
}

// Rows give setup commands, a batch of writes, the event it must cause (checked by containsAll, so
// only listed fields matter) and bytes to read back; empty bytes skip the read back.
void tst_TestSim::takesWrites_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<Batch>("writes");
    QTest::addColumn<QJsonObject>("event");
    QTest::addColumn<quint32>("readBack");
    QTest::addColumn<QByteArray>("readBackBytes");

    // The read back spans both doubles: 16 bytes from 0x2DE0 cover direction and speed.
    const QByteArray wind = bytesOf(270.0) + bytesOf(15.0);
    QTest::newRow("wind") << QStringList()
                          << Batch{writeOf(0x2DE0, bytesOf(270.0)), writeOf(0x2DE8, bytesOf(15.0))}
                          << QJsonObject{{"event", "wind"}, {"direction", 270}, {"speed", 15}} << 0x2DE0u << wind;
    // A NaN direction is not taken: the event and the read back keep the 100 set by command, while
    // the speed of 20 is taken.
    QTest::newRow("wind, direction not a number") << QStringList{"set wind-dir 100"}
                                                   << Batch{writeOf(0x2DE0, bytesOf(std::nan(""))),
                                                            writeOf(0x2DE8, bytesOf(20.0))}
                                                   << QJsonObject{{"event", "wind"}, {"direction", 100}, {"speed", 20}}
                                                   << 0x2DE0u << bytesOf(100.0) + bytesOf(20.0);
    // A text is a 128-byte field at 0x3380 plus a display time in seconds at 0x32FA, written in
    // one batch and reported as one event.
    QTest::newRow("text") << QStringList()
                          << Batch{writeOf(0x3380, textField("Hello", 128)), writeOf(0x32FA, bytesOf<quint16>(5))}
                          << QJsonObject{{"event", "text"}, {"text", "Hello"}, {"seconds", 5}} << 0u << QByteArray();
    // A text filling all 128 bytes with no zero is still taken whole.
    QTest::newRow("text filling its field") << QStringList()
                                            << Batch{writeOf(0x3380, QByteArray(128, 'A')),
                                                     writeOf(0x32FA, bytesOf<quint16>(12))}
                                            << QJsonObject{{"event", "text"}, {"text", QString(128, 'A')},
                                                           {"seconds", 12}}
                                            << 0u << QByteArray();
    // Writing 3 to the word at 0xC800 reports custom weather mode with an empty theme.
    QTest::newRow("custom weather") << QStringList() << Batch{writeOf(0xC800, bytesOf<quint16>(3))}
                                    << QJsonObject{{"event", "weather-mode"}, {"mode", "custom"}, {"theme", ""}}
                                    << 0u << QByteArray();
    // 4194304 is 2^22, half of the 2^23 that stands for full, so tank 3 reports 50 percent and
    // reads back the same word.
    QTest::newRow("fuel level") << QStringList{"set fuel-capacity.3 1000"}
                                << Batch{writeOf(0x0B7C, bytesOf<qint32>(4194304))}
                                << QJsonObject{{"event", "fuel"}, {"tanks", QJsonObject{{"3", 50}}}} << 0x0B7Cu
                                << bytesOf<qint32>(4194304);
    // One and a half times full, 12582912, is held at full: the event says 100 and the read back
    // is 2^23, 8388608.
    QTest::newRow("fuel level beyond full") << QStringList{"set fuel-capacity.10 80"}
                                            << Batch{writeOf(0x1254, bytesOf<qint32>(3 * 4194304))}
                                            << QJsonObject{{"event", "fuel"}, {"tanks", QJsonObject{{"10", 100}}}}
                                            << 0x1254u << bytesOf<qint32>(8388608);
    // The payload event lists every station's weight in order, so station 1's 100 from the command
    // appears beside the 250 written for station 2.
    QTest::newRow("payload weight") << QStringList{"set payload-count 2", "set payload.1 100"}
                                    << Batch{writeOf(0x1400 + 48, bytesOf(250.0))}
                                    << QJsonObject{{"event", "payload"}, {"weights", QJsonArray{100, 250}}}
                                    << quint32(0x1400 + 48) << bytesOf(250.0);
    // All radios in one batch give one radios event with every frequency, each BCD word read with
    // its leading 1 restored.
    const Batch radios{writeOf(0x034E, bytesOf<quint16>(0x2345)), writeOf(0x311A, bytesOf<quint16>(0x1800)),
                       writeOf(0x3118, bytesOf<quint16>(0x3297)), writeOf(0x311C, bytesOf<quint16>(0x2150)),
                       writeOf(0x0350, bytesOf<quint16>(0x1030)), writeOf(0x311E, bytesOf<quint16>(0x0800)),
                       writeOf(0x0352, bytesOf<quint16>(0x1795)), writeOf(0x3120, bytesOf<quint16>(0x1375)),
                       writeOf(0x0354, bytesOf<quint16>(0x7000)), writeOf(0x034C, bytesOf<quint16>(0x0384))};
    QTest::newRow("radios") << QStringList() << radios
                            << QJsonObject{{"event", "radios"}, {"com1", 12345}, {"com1-standby", 11800},
                                           {"com2", 13297}, {"com2-standby", 12150}, {"nav1", 11030},
                                           {"nav1-standby", 10800}, {"nav2", 11795}, {"nav2-standby", 11375},
                                           {"transponder", 7000}, {"adf", 384}}
                            << 0x034Eu << bytesOf<quint16>(0x2345);
    // 0x12A4 has a digit above 9, so COM1 keeps 12180 and reads back 0x2180.
    QTest::newRow("COM word not BCD") << QStringList{"set com1 12180"}
                                      << Batch{writeOf(0x034E, bytesOf<quint16>(0x12A4))}
                                      << QJsonObject{{"event", "radios"}, {"com1", 12180}} << 0x034Eu
                                      << bytesOf<quint16>(0x2180);
    // A transponder digit of 8 is refused the same way, and 1200 stays.
    QTest::newRow("transponder digit 8") << QStringList{"set transponder 1200"}
                                         << Batch{writeOf(0x0354, bytesOf<quint16>(0x7080))}
                                         << QJsonObject{{"event", "radios"}, {"transponder", 1200}} << 0x0354u
                                         << bytesOf<quint16>(0x1200);
}

// Every field of expected is in actual with the same value; objects are compared the same way.
static bool containsAll(const QJsonObject &actual, const QJsonObject &expected)
{
    // A missing key reads as undefined and never matches; nested objects recurse, so extra fields
    // in the actual event are ignored at every depth, while arrays and plain values must be equal
    // whole.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QJsonValue value = actual.value(it.key());
        if (it.value().isObject() && value.isObject()) {
            if (!containsAll(value.toObject(), it.value().toObject()))
                return false;
        } else if (value != it.value()) {
            return false;
        }
    }
    return true;
}

// Runs the setup commands, exchanges the whole batch, then takes the pending event named by the
// expected object's event field and checks its fields.
void tst_TestSim::takesWrites()
{
    QFETCH(QStringList, commands);
    QFETCH(Batch, writes);
    QFETCH(QJsonObject, event);
    QFETCH(quint32, readBack);
    QFETCH(QByteArray, readBackBytes);

    TestSimProcess sim;
    QVERIFY(sim.start());
    QCOMPARE(openLink(), quint32(FsuipcIpc::Ok));
    for (const QString &command : commands)
        QVERIFY2(sim.ok(command), qPrintable(command));

    QCOMPARE(exchange(writes), quint32(FsuipcIpc::Ok));
    const QJsonObject taken = sim.take(event.value(QStringLiteral("event")).toString());
    QVERIFY2(containsAll(taken, event), QJsonDocument(taken).toJson(QJsonDocument::Compact).constData());
    if (!readBackBytes.isEmpty())
        QCOMPARE(readOffset(readBack, readBackBytes.size()), readBackBytes);
    // One batch, one event of its kind.
    QVERIFY(sim.ok("set lat 1"));
    // The answer to set lat 1 comes after every event the batch caused, so a second event of the
    // same kind would be pending by now.
    QVERIFY(!sim.pendingNames().contains(event.value(QStringLiteral("event")).toString()));
}

// The same writes run once with the simulator running and once stopped.
void tst_TestSim::weatherRecordMovesTheCounter_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("simulator running") << true;
    QTest::newRow("simulator stopped") << false;
}

void tst_TestSim::weatherRecordMovesTheCounter()
{
    QFETCH(bool, running);

    TestSimProcess sim;
    QVERIFY(sim.start());
    QCOMPARE(openLink(), quint32(FsuipcIpc::Ok));
    if (!running)
        QVERIFY(sim.ok("sim stop"));

    // The record names LOWW at 1009 with four layer counts, each expected back in the new-weather
    // event.
    NewWeather weather;
    std::memcpy(weather.Icao.data(), "LOWW", 4);
    weather.Pressure.set(1009);
    weather.TimeStamp.set(0xDEADBEEF); // lies where the counter is read
    weather.TempCount.set(3);
    weather.WindCount.set(2);
    weather.CloudCount.set(1);
    weather.UpperVisCount.set(4);
    // The record goes out as its raw bytes, written at 0xC800 in a single request.
    const auto bytes = weather.bytes();
    const QByteArray record(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));

    // Two writes in a row show the counter moving once per applied record.
    for (int write = 1; write <= 2; ++write) {
        // The counter before this write; every check in the pass compares against it.
        const quint32 counter = valueOf<quint32>(readOffset(0xC824, 4));
        // FSUIPC moves the counter once the simulator has applied the record, never within the
        // exchange that writes it, and reads the counter there, not what was written over it.
        Batch writeAndRead{writeOf(0xC800, record), readOf(0xC824, 4)};
        QCOMPARE(exchange(writeAndRead), quint32(FsuipcIpc::Ok));
        QCOMPARE(valueOf<quint32>(qBytes(writeAndRead[1].bytes)), counter);
        // Stopped, nothing is applied: 300 ms later the counter is unchanged, and the next pass
        // writes again from the same value.
        if (!running) {
            QTest::qWait(300);
            QCOMPARE(valueOf<quint32>(readOffset(0xC824, 4)), counter);
            continue;
        }
        // Running, the counter goes up by exactly one once the record is applied; QTRY keeps
        // reading until it does.
        QTRY_COMPARE(valueOf<quint32>(readOffset(0xC824, 4)), counter + 1);
        const quint32 moved = counter + 1;
        const QJsonObject event = sim.take(QStringLiteral("new-weather"));
        QCOMPARE(event.value("icao").toString(), QStringLiteral("LOWW"));
        QCOMPARE(event.value("pressure").toInt(), 1009);
        QCOMPARE(event.value("temperature-layers").toInt(), 3);
        QCOMPARE(event.value("wind-layers").toInt(), 2);
        QCOMPARE(event.value("cloud-layers").toInt(), 1);
        QCOMPARE(event.value("visibility-layers").toInt(), 4);
        // The event carries the counter after the move, compared as a double because JSON numbers
        // are doubles.
        QCOMPARE(event.value("counter").toDouble(), double(moved));
    }
    // This answer fences off late events: no new-weather event may remain, including from writes
    // made while stopped.
    QVERIFY(sim.ok("sim start"));
    QCOMPARE(sim.pendingNames().count(QStringLiteral("new-weather")), 0);
    // The station and pressure of a taken record show in the weather text.
    const QString text = latin1Until0(readOffset(0xB800, 2000));
    // The weather text shows the record's station and pressure only when a record was applied.
    QCOMPARE(text.startsWith(QLatin1String("LOWW ")) && text.endsWith(QLatin1String(" Q1009")), running);
}

// silent may show as a timeout or as a failed send, so both codes are accepted; bad must be
// reported as bad data.
void tst_TestSim::faultModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QList<quint32>>("results");
    QTest::newRow("silent") << "silent" << QList<quint32>{FsuipcIpc::TimedOut, FsuipcIpc::SendFailed};
    QTest::newRow("bad") << "bad" << QList<quint32>{FsuipcIpc::BadData};
}

void tst_TestSim::faultModes()
{
    QFETCH(QString, mode);
    QFETCH(QList<quint32>, results);

    TestSimProcess sim;
    QVERIFY(sim.start());
    QCOMPARE(openLink(), quint32(FsuipcIpc::Ok));
    // Two tries of 200 ms with 10 ms between make the silent row fail quickly; cleanup restores
    // the saved timing.
    FsuipcIpc::Timing quick = m_timing;
    quick.sendTimeoutMs = 200;
    quick.tries = 2;
    quick.retryPauseMs = 10;
    FsuipcIpc::setTiming(quick);

    // A known wind direction, so it can be shown below that the refused write left it alone.
    QVERIFY(sim.ok("set wind-dir 100"));
    QVERIFY(sim.ok("fsuipc " + mode));
    // A write and a read in one batch: neither may take effect when the exchange fails.
    Batch batch{writeOf(0x2DE0, bytesOf(222.0)), readOf(0x0580, 4)};
    const quint32 code = exchange(batch);
    QVERIFY2(results.contains(code), qPrintable(QString::number(code)));
    QCOMPARE(qBytes(batch[1].bytes), QByteArray(4, '\xEE')); // nothing read back

    // Answering again, on the same link: the refused batch left nothing behind.
    QVERIFY(sim.ok("fsuipc answer"));
    // The direction is still 100 and no wind event was reported; then the same write on the same
    // link succeeds and is reported with 222.
    QCOMPARE(valueOf<double>(readOffset(0x2DE0, 8)), 100.0);
    QVERIFY(!sim.pendingNames().contains(QStringLiteral("wind")));
    QCOMPARE(writeOffset(0x2DE0, bytesOf(222.0)), quint32(FsuipcIpc::Ok));
    QCOMPARE(sim.take(QStringLiteral("wind")).value("direction").toDouble(), 222.0);
}

// Rows are raw request blocks sent with a window message: the expected message result (1 served, 0
// refused) and whether the version read got its answer.
void tst_TestSim::refusesWhatItCannotTake_data()
{
    const auto u32 = [](quint32 value) { return bytesOf(value); };
    QTest::addColumn<UINT>("message");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<qint64>("answer");
    QTest::addColumn<bool>("versionRead");

    // Window messages are registered by name, so every process registering this name gets the same
    // number.
    const UINT ipc = RegisterWindowMessageW(L"FsasmLib:IPC");
    // A read is four words (kind 1, offset, size, a further 0) then room for size bytes; this one
    // reads the 4-byte version at 0x3304, so its answer lands 16 bytes in, and u32(0) after it
    // ends the list.
    const QByteArray readVersion = u32(1) + u32(0x3304) + u32(4) + u32(0) + QByteArray(4, '\0');
    QTest::newRow("a read") << ipc << readVersion + u32(0) << qint64(1) << true;
    // A block holding only the ending word is answered with nothing to do.
    QTest::newRow("nothing queued") << ipc << u32(0) << qint64(1) << false;
    // A message of another name is not handled and answers 0.
    QTest::newRow("another message") << RegisterWindowMessageW(L"Halvane:Other") << readVersion + u32(0) << qint64(0)
                                     << false;
    // A bad request anywhere refuses the whole batch: the read before it is not served either.
    QTest::newRow("unknown request kind") << ipc << readVersion + u32(3) + u32(0x3304) + u32(4) + u32(0) << qint64(0)
                                          << false;
    // A 4-byte read at 0xFFFE would run past the last offset.
    QTest::newRow("read beyond the offsets")
        << ipc << readVersion + u32(1) + u32(0xFFFE) + u32(4) + u32(0) + QByteArray(4, '\0') + u32(0) << qint64(0)
        << false;
    // A write is three words (kind 2, offset, size) then its data; 0x8000 data bytes after the
    // 20-byte read cannot fit in the 0x8000-byte block.
    QTest::newRow("write beyond the block") << ipc << readVersion + u32(2) + u32(0x4000) + u32(0x8000) << qint64(0)
                                            << false;
    // 20 bytes of read, 12 of write header and 0x8000 - 32 of data end exactly at the block's end,
    // leaving no room for the ending word.
    QTest::newRow("no terminator") << ipc << readVersion + u32(2) + u32(0x4000) + u32(0x8000 - 12 - 20) << qint64(0)
                                   << false;
}

// Talks to the FSUIPC window directly, without the client, to see how it answers malformed or
// foreign requests.
void tst_TestSim::refusesWhatItCannotTake()
{
    QFETCH(UINT, message);
    QFETCH(QByteArray, block);
    QFETCH(qint64, answer);
    QFETCH(bool, versionRead);

    TestSimProcess sim;
    QVERIFY(sim.start());
    // The window of the default class must exist once the process is up.
    const HWND window = FindWindowExW(nullptr, nullptr, L"UIPCMAIN", nullptr);
    QVERIFY(window);

    // The block is shared through a named file mapping, and an atom of the same name goes as the
    // message's wParam.
    const wchar_t *name = L"Halvane:tst_testsim:block";
    const ATOM atom = GlobalAddAtomW(name);
    QVERIFY(atom != 0);
    const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x8000, name);
    QVERIFY(mapping);
    auto *view = static_cast<char *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    QVERIFY(view);
    // The rest of the block is filled with what a stray reader would take for requests.
    std::memset(view, 0x02, 0x8000);
    // The row's block overwrites the start of the filled mapping.
    std::memcpy(view, block.constData(), std::size_t(block.size()));

    // Starts at 99, so a result the window never set matches neither 0 nor 1.
    DWORD_PTR result = 99;
    // Waits up to five seconds for the window to handle the message.
    const LRESULT sent = SendMessageTimeoutW(window, message, atom, 0, SMTO_BLOCK, 5000, &result);
    // The version answer is taken before the view is unmapped.
    const quint32 version = valueOf<quint32>(QByteArray(view + 16, 4));
    // Everything is released before the first check, because a failing QVERIFY returns at once and
    // would leave the mapping and atom behind.
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    GlobalDeleteAtom(atom);
    QVERIFY(sent != 0);
    QCOMPARE(qint64(result), answer);
    // 0x39990000 is the default version word, so finding it at the read's data means the read was
    // served.
    QCOMPARE(version == 0x39990000u, versionRead);
}

// Each line must be refused: wrong words, unknown keys, values that are not numbers, dates or
// flags, and values out of range such as latitude 90.5, tanks 0 and 12, level 101, station 51 or
// COM 9999.
void tst_TestSim::refusesBadCommands_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("unknown command") << "fly";
    QTest::newRow("set without a key") << "set";
    QTest::newRow("unknown key") << "set altitude 1000";
    QTest::newRow("not a number") << "set lat north";
    QTest::newRow("latitude beyond the pole") << "set lat 90.5";
    QTest::newRow("no such tank") << "set fuel.12 50";
    QTest::newRow("tank 0") << "set fuel.0 50";
    QTest::newRow("level above 100") << "set fuel.3 101";
    QTest::newRow("no such payload station") << "set payload.51 10";
    QTest::newRow("COM below 100 MHz") << "set com1 9999";
    QTest::newRow("transponder digit 8") << "set transponder 7800";
    QTest::newRow("not a flag") << "set door-open maybe";
    QTest::newRow("not a date") << "set zulu yesterday";
    QTest::newRow("menu neither") << "menu perhaps";
    QTest::newRow("sim neither") << "sim pause";
    QTest::newRow("fsuipc neither") << "fsuipc loud";
}

void tst_TestSim::refusesBadCommands()
{
    QFETCH(QString, line);

    TestSimProcess sim;
    QVERIFY(sim.start());
    QCOMPARE(openLink(), quint32(FsuipcIpc::Ok));
    // The 32 bytes from 0x0560 take in latitude, longitude and altitude, so a partly applied
    // position command would show.
    const QByteArray before = readOffset(0x0560, 0x20);
    // command gives the answer object itself, so its event and message can be checked.
    const QJsonObject answer = sim.command(line);
    QCOMPARE(answer.value("event").toString(), QStringLiteral("error"));
    QVERIFY(!answer.value("message").toString().isEmpty());
    // Still there, still answering, nothing changed.
    QVERIFY(sim.ok("set tas 100"));
    // The bytes are compared after a successful command, so the process was still answering.
    QCOMPARE(readOffset(0x0560, 0x20), before);
    QCOMPARE(sim.process().state(), QProcess::Running);
}

// Four ways to end: the quit command, closing standard input, SIGTERM and SIGINT.
void tst_TestSim::stopsAndRemovesItsWindow_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("quit") << "quit";
    QTest::newRow("end of input") << "eof";
    QTest::newRow("SIGTERM") << "sigterm";
    QTest::newRow("SIGINT") << "sigint";
}

void tst_TestSim::stopsAndRemovesItsWindow()
{
    QFETCH(QString, how);

    TestSimProcess sim;
    // The FS98MAIN class is used, so its window can be looked for before and after.
    QVERIFY(sim.start({"--fsuipc-class", "FS98MAIN"}));
    QVERIFY(FindWindowExW(nullptr, nullptr, L"FS98MAIN", nullptr));
    QCOMPARE(openLink(), quint32(FsuipcIpc::Ok));
    // The link is opened to show the window works, then closed before the process is ended.
    closeLink();

    // Each way, signals included, must end the process normally with exit code 0.
    if (how == QLatin1String("quit"))
        sim.process().write("quit\n");
    else if (how == QLatin1String("eof"))
        sim.process().closeWriteChannel();
    else
        ::kill(pid_t(sim.process().processId()), how == QLatin1String("sigterm") ? SIGTERM : SIGINT);
    QVERIFY(sim.process().waitForFinished(kWait));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);

    // After exit the window is gone, so a new open finds nothing to connect to.
    QVERIFY(!FindWindowExW(nullptr, nullptr, L"FS98MAIN", nullptr));
    QCOMPARE(openLink(), quint32(FsuipcIpc::NotConnected));
}

void tst_TestSim::runsWithoutFsuipcSide()
{
    TestSimProcess sim;
    QVERIFY(sim.start({"--no-fsuipc", "--no-simconnect", "--app-version", "10.0.61472.0"}));
    // With both sides off no UIPCMAIN window exists, FSUIPC fault commands are refused, and model
    // commands and quit still work.
    QVERIFY(!FindWindowExW(nullptr, nullptr, L"UIPCMAIN", nullptr));
    QCOMPARE(sim.command("fsuipc bad").value("event").toString(), QStringLiteral("error"));
    QVERIFY(sim.ok("set lat 12"));
    QVERIFY(sim.ok("quit"));
    QVERIFY(sim.process().waitForFinished(kWait));
    QCOMPARE(sim.process().exitCode(), 0);
}


// Versions are major, minor, build major, build minor; missing parts of --app-version are 0, and
// --weatherless alone makes the default 11.0.0.0.
void tst_TestSim::simConnectOpens_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QList<quint32>>("version");

    QTest::newRow("defaults") << QStringList() << QByteArray("Halvane TestSim") << QList<quint32>{4, 5, 14, 0};
    QTest::newRow("FSX SP2") << QStringList{"--app-version", "10.0.61472.0", "--app-name", "Flight Sim X"}
                             << QByteArray("Flight Sim X") << QList<quint32>{10, 0, 61472, 0};
    QTest::newRow("short version") << QStringList{"--app-version", "11"} << QByteArray("Halvane TestSim")
                                   << QList<quint32>{11, 0, 0, 0};
    QTest::newRow("weatherless") << QStringList{"--weatherless"} << QByteArray("Halvane TestSim")
                                 << QList<quint32>{11, 0, 0, 0};
    QTest::newRow("weatherless, its own version") << QStringList{"--weatherless", "--app-version", "12.1"}
                                                  << QByteArray("Halvane TestSim") << QList<quint32>{12, 1, 0, 0};
}

// Each row starts without the FSUIPC side; the first record must be the open, carrying the row's
// name and version.
void tst_TestSim::simConnectOpens()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, name);
    QFETCH(QList<quint32>, version);

    TestSimProcess sim;
    QVERIFY(sim.start(arguments + QStringList{"--no-fsuipc"}));
    SimLink link;
    QVERIFY(link.handle());
    const QByteArray record = link.next();
    const auto open = SimLink::as<SIMCONNECT_RECV_OPEN>(record);
    QCOMPARE(open.dwID, DWORD(SIMCONNECT_RECV_ID_OPEN));
    QCOMPARE(QByteArray(open.szApplicationName), name);
    QCOMPARE((QList<quint32>{open.dwApplicationVersionMajor, open.dwApplicationVersionMinor,
                             open.dwApplicationBuildMajor, open.dwApplicationBuildMinor}),
             version);
    // Only some SimConnect version is required, since no argument sets that number.
    QVERIFY(open.dwSimConnectVersionMajor > 0);
}

// The open message follows the open call through the dispatch; `noopen` plays a simulator that
// never sends it, and every open is told as an event.
void tst_TestSim::simConnectOpenMessageCanBeWithheld()
{
    // Checks that the open message can be switched off and back on, while the open is still
    // reported as an event.
    TestSimProcess sim;
    QVERIFY(sim.start({"--no-fsuipc"}));
    // noopen is set before connecting, so this first link receives no open record.
    QVERIFY(sim.ok("simconnect noopen"));
    {
        // This connection lives only inside the block, so it is closed before the second one
        // opens.
        SimLink link;
        QVERIFY(link.handle());
        const QList<QByteArray> records = link.drain(); // answered, so the open was taken
        QVERIFY2(records.isEmpty(), qPrintable(QString::number(records.size())));
        // The withheld open is still reported, with the client's name.
        QCOMPARE(sim.take(QStringLiteral("simconnect-open")).value(QStringLiteral("name")).toString(),
                 QStringLiteral("FSInterface"));
    }
    // Back to normal, a new connection gets its open record first.
    QVERIFY(sim.ok("simconnect open"));
    SimLink link;
    QCOMPARE(SimLink::as<SIMCONNECT_RECV>(link.next()).dwID, DWORD(SIMCONNECT_RECV_ID_OPEN));
    QVERIFY(!sim.take(QStringLiteral("simconnect-open")).isEmpty());
    // An extra word after noopen is refused.
    QVERIFY(!sim.ok("simconnect noopen now"));
}

// Each row sets the model, asks for one variable in one unit and type, and expects the converted
// value; string rows pass no unit.
void tst_TestSim::simConnectServesTheModel_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("expected");

    const int f64 = SIMCONNECT_DATATYPE_FLOAT64, f32 = SIMCONNECT_DATATYPE_FLOAT32, i32 = SIMCONNECT_DATATYPE_INT32;
    // 1000 ft in meters is 304.8.
    QTest::newRow("altitude, feet") << QStringList{"set alt 12345"} << QByteArray("PLANE ALTITUDE") << QByteArray("feet") << f64 << QVariant(12345.0);
    QTest::newRow("altitude, meters") << QStringList{"set alt 1000"} << QByteArray("PLANE ALTITUDE") << QByteArray("meters") << f64 << QVariant(304.8);
    // gs 0 keeps the aircraft still between command and read, so the latitude stays 47.5; the
    // variable name is matched regardless of case.
    QTest::newRow("latitude, mixed case") << QStringList{"set gs 0", "set lat 47.5"} << QByteArray("Plane Latitude") << QByteArray("degrees") << f64 << QVariant(47.5);
    // -510 ft/min is -8.5 ft/s.
    QTest::newRow("vertical speed, feet per second") << QStringList{"set vs -510"} << QByteArray("VERTICAL SPEED") << QByteArray("Feet per second") << f64 << QVariant(-8.5);
    // Magnetic heading is true heading less the variation: 170 - (-10) = 180 degrees, π radians.
    QTest::newRow("heading, radians") << QStringList{"set magvar -10", "set heading 170"} << QByteArray("PLANE HEADING DEGREES MAGNETIC") << QByteArray("Radians") << f64 << QVariant(M_PI);
    QTest::newRow("temperature, Celsius") << QStringList{"set oat -12"} << QByteArray("AMBIENT TEMPERATURE") << QByteArray("Celsius") << f64 << QVariant(-12.0);
    QTest::newRow("visibility, meters") << QStringList{"set vis 9999"} << QByteArray("AMBIENT VISIBILITY") << QByteArray("meters") << f64 << QVariant(9999.0);
    QTest::newRow("wind, knots") << QStringList{"set wind-speed 23"} << QByteArray("AMBIENT WIND VELOCITY") << QByteArray("knots") << f64 << QVariant(23.0);
    QTest::newRow("on ground, bool") << QStringList{"set on-ground 1"} << QByteArray("SIM ON GROUND") << QByteArray("bool") << i32 << QVariant(1.0);
    // Exit indices count from 0: the door command opens exit 0 only.
    QTest::newRow("door, first exit") << QStringList{"set door-open 1"} << QByteArray("EXIT OPEN:0") << QByteArray("Percent Over 100") << f64 << QVariant(1.0);
    QTest::newRow("door, second exit") << QStringList{"set door-open 1"} << QByteArray("EXIT OPEN:1") << QByteArray("Percent Over 100") << f64 << QVariant(0.0);
    QTest::newRow("fuel flow, engine off") << QStringList{"set fuel-flow 2400", "set engine-off 1"} << QByteArray("ESTIMATED FUEL FLOW") << QByteArray("Pounds per hour") << i32 << QVariant(0.0);
    QTest::newRow("empty weight, FLOAT32") << QStringList{"set empty-weight 91300"} << QByteArray("EMPTY WEIGHT") << QByteArray("Pounds") << f32 << QVariant(91300.0);
    // COM frequencies come in MHz as float32; 11825 is 118.25, exact in float.
    QTest::newRow("COM1, MHz") << QStringList{"set com1 11825"} << QByteArray("COM ACTIVE FREQUENCY:1") << QByteArray("MHz") << f32 << QVariant(118.25);
    // 110.9 has no exact float32 value, so the expected value is the float literal, not the double
    // 110.9.
    QTest::newRow("NAV2 standby, MHz") << QStringList{"set nav2-standby 11090"} << QByteArray("NAV STANDBY FREQUENCY:2") << QByteArray("MHz") << f32 << QVariant(110.9f);
    // ADF 384 kHz is 384000 Hz.
    QTest::newRow("ADF, Hz") << QStringList{"set adf 384"} << QByteArray("ADF ACTIVE FREQUENCY:1") << QByteArray("Hz") << f32 << QVariant(384000.0);
    // BCO16 gives the transponder digits as a BCD word, 7421 as 0x7421.
    QTest::newRow("transponder, BCO16") << QStringList{"set transponder 7421"} << QByteArray("TRANSPONDER CODE:1") << QByteArray("BCO16") << i32 << QVariant(double(0x7421));
    // Tank 4 answers as the center tank and tank 1 as the left tip; 25 percent is 0.25 in Percent
    // Over 100.
    QTest::newRow("tank level, percent over 100") << QStringList{"set fuel.4 25"} << QByteArray("FUEL TANK CENTER LEVEL") << QByteArray("Percent Over 100") << f64 << QVariant(0.25);
    QTest::newRow("tank capacity, gallons") << QStringList{"set fuel-capacity.1 123"} << QByteArray("FUEL TANK LEFT TIP CAPACITY") << QByteArray("Gallons") << f64 << QVariant(123.0);
    QTest::newRow("payload count") << QStringList{"set payload-count 3"} << QByteArray("PAYLOAD STATION COUNT") << QByteArray("Number") << i32 << QVariant(3.0);
    QTest::newRow("payload weight") << QStringList{"set payload.2 215"} << QByteArray("PAYLOAD STATION WEIGHT:2") << QByteArray("Pounds") << i32 << QVariant(215.0);
    // A station past the payload count has an empty name.
    QTest::newRow("payload name beyond the count") << QStringList{"set payload-count 3"} << QByteArray("PAYLOAD STATION NAME:4") << QByteArray() << int(SIMCONNECT_DATATYPE_STRING256) << QVariant(QString());
    QTest::newRow("title, STRING256") << QStringList{"set title Halvane Jet 7"} << QByteArray("TITLE") << QByteArray() << int(SIMCONNECT_DATATYPE_STRING256) << QVariant(QStringLiteral("Halvane Jet 7"));
    // A STRING32 holds 31 characters and its zero, so the 36-character registration keeps its
    // first 31.
    QTest::newRow("ATC ID cut to STRING32") << QStringList{"set atc-id ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"} << QByteArray("ATC ID") << QByteArray() << int(SIMCONNECT_DATATYPE_STRING32) << QVariant(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"));
}

// Each row checks one variable through one SimConnect data request.
void tst_TestSim::simConnectServesTheModel()
{
    QFETCH(QStringList, settings);
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, unit);
    QFETCH(int, type);
    QFETCH(QVariant, expected);

    TestSimProcess sim;
    QVERIFY(sim.start({"--no-fsuipc"}));
    for (const QString &line : settings)
        QVERIFY2(sim.ok(line), qPrintable(line));
    SimLink link;
    QCOMPARE(SimLink::as<SIMCONNECT_RECV>(link.next()).dwID, DWORD(SIMCONNECT_RECV_ID_OPEN));
    // One datum, defined and requested once on this link after the open record was taken.
    const QVariantList values = requestValues(link, {{variable, unit, SIMCONNECT_DATATYPE(type)}});
    QCOMPARE(values.size(), 1);
    // Texts compare exactly; numbers go through qFuzzyCompare with 1 added to both, since
    // qFuzzyCompare cannot compare against 0 itself.
    if (expected.type() == QVariant::String)
        QCOMPARE(values[0].toString(), expected.toString());
    else
        QVERIFY2(qFuzzyCompare(values[0].toDouble() + 1, expected.toDouble() + 1),
                 qPrintable(QStringLiteral("%1 instead of %2").arg(values[0].toDouble(), 0, 'g', 17).arg(expected.toDouble())));
}

// Checks that values of mixed types come back packed in the order they were defined.
void tst_TestSim::simConnectPacksInDefinitionOrder()
{
    TestSimProcess sim;
    QVERIFY(sim.start({"--no-fsuipc"}));
    QVERIFY(sim.ok("set atc-type HALV"));
    QVERIFY(sim.ok("set wind-dir 275"));
    // A leap day checks that day and month reach their words unchanged.
    QVERIFY(sim.ok("set zulu 2024-02-29T13:45:10"));
    SimLink link;
    QCOMPARE(SimLink::as<SIMCONNECT_RECV>(link.next()).dwID, DWORD(SIMCONNECT_RECV_ID_OPEN));
    // Six data of four types in one definition: the answer must pack them in this order at 4, 32,
    // 8, 8, 4 and 4 bytes.
    const QVariantList values = requestValues(
        link, {{"ZULU YEAR", "Number", SIMCONNECT_DATATYPE_INT32},
               {"ATC TYPE", "", SIMCONNECT_DATATYPE_STRING32},
               {"AMBIENT WIND DIRECTION", "degrees", SIMCONNECT_DATATYPE_FLOAT64},
               {"ZULU TIME", "Seconds", SIMCONNECT_DATATYPE_INT64},
               {"ZULU DAY OF MONTH", "Number", SIMCONNECT_DATATYPE_INT32},
               {"ZULU MONTH OF YEAR", "Number", SIMCONNECT_DATATYPE_INT32}});
    QCOMPARE(values.size(), 6);
    QCOMPARE(values[0].toInt(), 2024);
    QCOMPARE(values[1].toString(), QStringLiteral("HALV"));
    QCOMPARE(values[2].toDouble(), 275.0);
    QVERIFY(values[3].toInt() >= 13 * 3600 + 45 * 60 + 10); // the clock runs on
    QCOMPARE(values[4].toInt(), 29);
    QCOMPARE(values[5].toInt(), 2);
}

// The index names the add call's argument the simulator refuses: 2 for the variable, 3 for the
// unit, 4 for the type.
void tst_TestSim::simConnectRefusesDefinitions_data()
{
    QTest::addColumn<Datum>("datum");
    QTest::addColumn<int>("exception");
    QTest::addColumn<int>("index");

    QTest::newRow("unknown variable") << Datum{"PLANE WARP FACTOR", "number", SIMCONNECT_DATATYPE_FLOAT64}
                                      << int(SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED) << 2;
    // COM ACTIVE FREQUENCY needs its :n index.
    QTest::newRow("index missing") << Datum{"COM ACTIVE FREQUENCY", "MHz", SIMCONNECT_DATATYPE_FLOAT32}
                                   << int(SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED) << 2;
    // EXIT OPEN index 6 is past the exits the model has.
    QTest::newRow("index out of range") << Datum{"EXIT OPEN:6", "Percent Over 100", SIMCONNECT_DATATYPE_FLOAT64}
                                        << int(SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED) << 2;
    QTest::newRow("unit of another kind") << Datum{"PLANE ALTITUDE", "knots", SIMCONNECT_DATATYPE_FLOAT64}
                                          << int(SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED) << 3;
    QTest::newRow("no unit for a number") << Datum{"PLANE ALTITUDE", "", SIMCONNECT_DATATYPE_FLOAT64}
                                          << int(SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED) << 3;
    QTest::newRow("text as a number") << Datum{"TITLE", "", SIMCONNECT_DATATYPE_INT32}
                                      << int(SIMCONNECT_EXCEPTION_INVALID_DATA_TYPE) << 4;
    QTest::newRow("number as a text") << Datum{"PLANE ALTITUDE", "feet", SIMCONNECT_DATATYPE_STRING32}
                                      << int(SIMCONNECT_EXCEPTION_INVALID_DATA_TYPE) << 4;
}

// Checks that a refused definition comes back as an exception naming the sent packet and argument,
// and adds nothing.
void tst_TestSim::simConnectRefusesDefinitions()
{
    QFETCH(Datum, datum);
    QFETCH(int, exception);
    QFETCH(int, index);

    TestSimProcess sim;
    QVERIFY(sim.start({"--no-fsuipc"}));
    SimLink link;
    QCOMPARE(SimLink::as<SIMCONNECT_RECV>(link.next()).dwID, DWORD(SIMCONNECT_RECV_ID_OPEN));
    QCOMPARE(SimConnect_AddToDataDefinition(link.handle(), 0, datum.variable.constData(),
                                            datum.unit.isEmpty() ? nullptr : datum.unit.constData(), datum.type),
             S_OK); // refusals come as messages
    DWORD sent = 0;
    // The id of the packet just sent, to match the exception's dwSendID.
    QCOMPARE(SimConnect_GetLastSentPacketID(link.handle(), &sent), S_OK);
    // Everything before the drain marker must be this one exception.
    const QList<QByteArray> records = link.drain();
    QCOMPARE(records.size(), 1);
    const auto refused = SimLink::as<SIMCONNECT_RECV_EXCEPTION>(records[0]);
    QCOMPARE(refused.dwID, DWORD(SIMCONNECT_RECV_ID_EXCEPTION));
    QCOMPARE(int(refused.dwException), exception);
    QCOMPARE(refused.dwSendID, sent);
    QCOMPARE(int(refused.dwIndex), index);
    // Nothing was added: the definition stays unknown.
    QCOMPARE(SimConnect_RequestDataOnSimObject(link.handle(), 0, 0, SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_ONCE), S_OK);
    // Requesting definition 0 is refused as an unknown id, the only record before the marker.
    const QList<QByteArray> after = link.drain();
    QCOMPARE(after.size(), 1);
    QCOMPARE(SimLink::as<SIMCONNECT_RECV_EXCEPTION>(after[0]).dwException, DWORD(SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID));
}

// Checks the Sim state and the SimStop and SimStart events as the run and stop commands change
// them.
void tst_TestSim::simConnectSimState()
{
    TestSimProcess sim;
    QVERIFY(sim.start({"--no-fsuipc"}));
    SimLink link;
    QCOMPARE(SimLink::as<SIMCONNECT_RECV>(link.next()).dwID, DWORD(SIMCONNECT_RECV_ID_OPEN));
    // Event ids 1 and 2 tell the stop and start events apart.
    QCOMPARE(SimConnect_SubscribeToSystemEvent(link.handle(), 1, "SimStop"), S_OK);
    QCOMPARE(SimConnect_SubscribeToSystemEvent(link.handle(), 2, "SimStart"), S_OK);
    // Asks for the Sim state with request 10 and returns its integer; -1 means the request was not
    // sent and -2 that the next record was something else, so a stray event fails the comparison
    // instead of being read as a state.
    const auto simState = [&] {
        if (SimConnect_RequestSystemState(link.handle(), 10, "Sim") != S_OK)
            return -1;
        const auto state = SimLink::as<SIMCONNECT_RECV_SYSTEM_STATE>(link.next());
        return state.dwID == SIMCONNECT_RECV_ID_SYSTEM_STATE && state.dwRequestID == 10 ? int(state.dwInteger) : -2;
    };
    // A fresh process runs, so the state is 1.
    QCOMPARE(simState(), 1);

    QVERIFY(sim.ok("sim stop"));
    // The stop command brings the SimStop event before the state is asked again.
    auto event = SimLink::as<SIMCONNECT_RECV_EVENT>(link.next());
    QCOMPARE(event.dwID, DWORD(SIMCONNECT_RECV_ID_EVENT));
    QCOMPARE(event.uEventID, 1u);
    QCOMPARE(simState(), 0);

    QVERIFY(sim.ok("sim start"));
    event = SimLink::as<SIMCONNECT_RECV_EVENT>(link.next());
    QCOMPARE(event.uEventID, 2u);
    QCOMPARE(simState(), 1);
}

// Rows name a call, its argument, the event it must report and the exception it must bring.
void tst_TestSim::simConnectCalls_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QJsonObject>("event");    // empty: none
    QTest::addColumn<int>("exception");        // -1: none

    // Empty files for the lookups to find: a theme in the themes folder, a flight plan, and a
    // theme outside that folder.
    const QString themes = m_desktop.filePath(QStringLiteral("sc-themes"));
    const QString plan = m_desktop.filePath(QStringLiteral("route.pln"));
    const QString themeFile = m_desktop.filePath(QStringLiteral("elsewhere.wtb"));
    // Makes each parent folder and creates the file empty.
    for (const QString &path : {themes + QStringLiteral("/Stormy Evening.WT"), plan, themeFile}) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const int none = -1;
    QTest::newRow("text") << "text" << "Gear down" << QJsonObject{{"event", "text"}, {"text", "Gear down"}, {"seconds", 5}} << none;
    QTest::newRow("METAR") << "metar" << "EGLL 121350Z 27015KT 9999 12/08 Q1015"
                           << QJsonObject{{"event", "metar"}, {"text", "EGLL 121350Z 27015KT 9999 12/08 Q1015"}} << none;
    // Without a station the METAR is refused: an exception comes back and a metar-rejected event
    // carries the text.
    QTest::newRow("METAR, no station") << "metar" << "27015KT 9999 12/08"
                                       << QJsonObject{{"event", "metar-rejected"}, {"text", "27015KT 9999 12/08"}}
                                       << int(SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR);
    QTest::newRow("METAR, station only") << "metar" << "EGLL" << QJsonObject{{"event", "metar-rejected"}, {"text", "EGLL"}}
                                         << int(SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR);
    // taken rows expect a metar event and no exception; refused rows expect metar-rejected and the
    // invalid METAR exception.
    const auto taken = [&](const char *name, const char *metar) {
        QTest::newRow(name) << "metar" << metar << QJsonObject{{"event", "metar"}, {"text", metar}} << none;
    };
    const auto refused = [&](const char *name, const char *metar) {
        QTest::newRow(name) << "metar" << metar << QJsonObject{{"event", "metar-rejected"}, {"text", metar}}
                            << int(SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR);
    };
    refused("METAR, words after a station-like first word", "THIS IS NOT A METAR");
    refused("METAR, one group of no kind", "EGLL 121350Z 27015KT 9999 12/08 Q1015 HELLO");
    refused("METAR, a wind without its unit", "EGLL 121350Z 27015 9999 12/08 Q1015");
    // The accepted rows cover many kinds of group: prefix, gusts, variable direction, runway
    // range, weather, cloud, trend, remarks, statute miles, inches and &-extended groups.
    taken("METAR, every kind of group", "METAR EDDF 121220Z AUTO 25012G25KT 220V280 3000 R25L/1200U -SHRA BR VCTS "
                                        "FEW008 SCT020CB BKN040 08/06 Q1009 TEMPO 1500 TSRA RMK AO2 ANY TEXT=");
    taken("METAR, statute miles and inches", "KJFK 121251Z 31015KT 1 1/2SM R04R/P6000FT OVC005 M01/M03 A2990");
    taken("METAR, the simulator's extended groups",
          "KSEA 121250Z 18010KT&D980NG 10SM&B-432&D3047 OVC030&ST001FNMN000N 15/10&A0 A2992");
    taken("METAR, CAVOK and NOSIG", "LOWW 040905Z VRB02KT CAVOK M03/M05 Q1021 NOSIG");
    // A tab inside the text is refused.
    QTest::newRow("METAR, control character") << "metar" << "EGLL 27015KT\t12/08"
                                              << QJsonObject{{"event", "metar-rejected"}, {"text", "EGLL 27015KT\t12/08"}}
                                              << int(SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR);
    // Themes are found by name in the themes folder regardless of case and without the .WT ending,
    // or by full path; the event carries the name or path as given.
    QTest::newRow("theme in the folder, by name") << "theme" << "stormy evening"
                                                  << QJsonObject{{"event", "weather-mode"}, {"mode", "theme"}, {"theme", "stormy evening"}} << none;
    QTest::newRow("theme by path") << "theme" << themeFile
                                   << QJsonObject{{"event", "weather-mode"}, {"mode", "theme"}, {"theme", themeFile}} << none;
    // An unknown theme is refused, and no weather-mode event may remain.
    QTest::newRow("unknown theme") << "theme" << "Sunny" << QJsonObject() << int(SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED);
    // An empty theme goes out as a null pointer and is accepted, with no weather-mode event left.
    QTest::newRow("no theme") << "theme" << "" << QJsonObject() << none;
    QTest::newRow("custom") << "custom" << "" << QJsonObject{{"event", "weather-mode"}, {"mode", "custom"}, {"theme", ""}} << none;
    QTest::newRow("flight plan") << "plan" << plan << QJsonObject{{"event", "flight-plan"}, {"path", plan}} << none;
    // A plan named without its .pln ending is accepted and reported by the name as given.
    QTest::newRow("flight plan without extension") << "plan" << plan.chopped(4)
                                                   << QJsonObject{{"event", "flight-plan"}, {"path", plan.chopped(4)}} << none;
    QTest::newRow("missing flight plan") << "plan" << plan + QStringLiteral(".missing") << QJsonObject()
                                         << int(SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED);
    // The fuel call writes left main, center and right main levels of 0.5, 0 and 0.75, reported as
    // tanks 3, 4 and 7 in percent.
    QTest::newRow("fuel levels") << "fuel" << "" << QJsonObject{{"event", "fuel"}, {"tanks", QJsonObject{{"3", 50}, {"4", 0}, {"7", 75}}}} << none;
    // A station is reported with the code, name and position given in the call.
    QTest::newRow("station") << "station" << "KHVN"
                             << QJsonObject{{"event", "station"}, {"icao", "KHVN"}, {"name", "Halvane"}, {"latitude", 1.5}, {"longitude", -2.5}, {"altitude", 100}}
                             << none;
    // A one-letter code cannot make a station.
    QTest::newRow("station, bad code") << "station" << "K" << QJsonObject()
                                       << int(SIMCONNECT_EXCEPTION_WEATHER_UNABLE_TO_CREATE_STATION);
}

// Each row makes one call on a fresh connection, checks the library took it, and reads what comes
// back before a drain marker.
void tst_TestSim::simConnectCalls()
{
    QFETCH(QString, call);
    QFETCH(QString, argument);
    QFETCH(QJsonObject, event);
    QFETCH(int, exception);

    TestSimProcess sim;
    QVERIFY(sim.start({"--no-fsuipc", "--themes-folder", m_desktop.filePath(QStringLiteral("sc-themes"))}));
    SimLink link;
    QCOMPARE(SimLink::as<SIMCONNECT_RECV>(link.next()).dwID, DWORD(SIMCONNECT_RECV_ID_OPEN));
    const QByteArray text = argument.toUtf8();
    const HANDLE h = link.handle();
    HRESULT result = E_FAIL;
    if (call == QLatin1String("text")) {
        // The text is copied into a zeroed 1024-byte buffer, whose full size is passed to
        // SimConnect_Text.
        char buffer[1024] = {};
        std::strcpy(buffer, text.constData());
        result = SimConnect_Text(h, SIMCONNECT_TEXT_TYPE_PRINT_WHITE, 5.0f, 3, sizeof buffer, buffer);
    } else if (call == QLatin1String("metar")) {
        result = SimConnect_WeatherSetObservation(h, 0, text.constData());
    } else if (call == QLatin1String("theme")) {
        result = SimConnect_WeatherSetModeTheme(h, text.isEmpty() ? nullptr : text.constData());
    } else if (call == QLatin1String("custom")) {
        result = SimConnect_WeatherSetModeCustom(h);
    } else if (call == QLatin1String("plan")) {
        result = SimConnect_FlightPlanLoad(h, text.constData());
    } else if (call == QLatin1String("fuel")) {
        // Definition 2 holds the three tank levels in the order of the levels array.
        for (const char *tank : {"FUEL TANK LEFT MAIN LEVEL", "FUEL TANK CENTER LEVEL", "FUEL TANK RIGHT MAIN LEVEL"})
            QCOMPARE(SimConnect_AddToDataDefinition(h, 2, tank, "Percent Over 100", SIMCONNECT_DATATYPE_FLOAT64), S_OK);
        double levels[3] = {0.5, 0, 0.75};
        // The whole array goes to the user object as one 24-byte block.
        result = SimConnect_SetDataOnSimObject(h, 2, SIMCONNECT_OBJECT_ID_USER, 0, 0, sizeof levels, levels);
    } else if (call == QLatin1String("station")) {
        result = SimConnect_WeatherCreateStation(h, 7, text.constData(), "Halvane", 1.5f, -2.5f, 100.0f);
    }
    // Every call is accepted locally; refusals only come back as exception records.
    QCOMPARE(result, S_OK);
    DWORD sent = 0;
    QCOMPARE(SimConnect_GetLastSentPacketID(h, &sent), S_OK);

    const QList<QByteArray> records = link.drain();
    // With no exception expected, nothing at all may arrive before the marker.
    if (exception < 0) {
        QCOMPARE(records.size(), 0);
    } else {
        QCOMPARE(records.size(), 1);
        const auto refused = SimLink::as<SIMCONNECT_RECV_EXCEPTION>(records[0]);
        QCOMPARE(refused.dwID, DWORD(SIMCONNECT_RECV_ID_EXCEPTION));
        QCOMPARE(int(refused.dwException), exception);
        QCOMPARE(refused.dwSendID, sent);
    }
    // Events are compared whole here, not by containsAll.
    if (!event.isEmpty())
        QCOMPARE(sim.take(event.value("event").toString()), event);
    QVERIFY(sim.ok("set lat 1")); // every event of the call is out before this answer
    const QStringList pending = sim.pendingNames();
    // None of the call's events may be left over, so a repeated event would fail here.
    QVERIFY2(!pending.contains("weather-mode") && !pending.contains("metar") && !pending.contains("flight-plan"),
             qPrintable(pending.join(',')));
}

// Checks that a delayed answer is not ready at the call and that answers and refusals keep call
// order.
void tst_TestSim::simConnectAnswersAfterTheCall()
{
    TestSimProcess sim;
    QVERIFY(sim.start({"--no-fsuipc"}));
    SimLink link;
    QCOMPARE(SimLink::as<SIMCONNECT_RECV>(link.next()).dwID, DWORD(SIMCONNECT_RECV_ID_OPEN));
    const HANDLE h = link.handle();

    // The answer comes on a later frame, not with the call.
    QVERIFY(sim.ok("simconnect delay 300"));
    // With the 300 ms delay set just before, the state request's answer is not ready yet.
    QCOMPARE(SimConnect_RequestSystemState(h, 3, "Sim"), S_OK);
    SIMCONNECT_RECV *record = nullptr;
    // Nothing is queued yet, so the dispatch fails at once; next then waits for the delayed
    // answer.
    QCOMPARE(SimConnect_GetNextDispatch(h, &record, nullptr), E_FAIL);
    QCOMPARE(SimLink::as<SIMCONNECT_RECV_SYSTEM_STATE>(link.next()).dwRequestID, DWORD(3));

    // Answers and refusals keep the order of their calls, as one pipe delivers them: a slow
    // answer holds back what follows, and a refusal comes before the answers to later calls.
    QVERIFY(sim.ok("simconnect delay 300"));
    QCOMPARE(SimConnect_RequestSystemState(h, 4, "Sim"), S_OK);
    // The delay is back to 0 before the METAR and request 5, so only request 4 is slow; they must
    // still arrive as 4, the refusal, then 5.
    QVERIFY(sim.ok("simconnect delay 0"));
    QCOMPARE(SimConnect_WeatherSetObservation(h, 0, "THIS IS NOT A METAR"), S_OK);
    DWORD metarId = 0;
    QCOMPARE(SimConnect_GetLastSentPacketID(h, &metarId), S_OK);
    QCOMPARE(SimConnect_RequestSystemState(h, 5, "Sim"), S_OK);
    QCOMPARE(SimLink::as<SIMCONNECT_RECV_SYSTEM_STATE>(link.next()).dwRequestID, DWORD(4));
    const auto refusal = SimLink::as<SIMCONNECT_RECV_EXCEPTION>(link.next());
    QCOMPARE(refusal.dwID, DWORD(SIMCONNECT_RECV_ID_EXCEPTION));
    QCOMPARE(refusal.dwException, DWORD(SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR));
    QCOMPARE(refusal.dwSendID, metarId);
    QCOMPARE(SimLink::as<SIMCONNECT_RECV_SYSTEM_STATE>(link.next()).dwRequestID, DWORD(5));

    // These three lines must be refused.
    QVERIFY(!sim.ok("simconnect delay soon"));
    QVERIFY(!sim.ok("simconnect pause 5"));
    QVERIFY(!sim.ok("simconnect exception-delay 5"));
}

void tst_TestSim::simConnectWeatherlessIgnoresWeatherCalls()
{
    TestSimProcess sim;
    QVERIFY(sim.start({"--no-fsuipc", "--weatherless"}));
    SimLink link;
    QCOMPARE(SimLink::as<SIMCONNECT_RECV>(link.next()).dwID, DWORD(SIMCONNECT_RECV_ID_OPEN));
    const HANDLE h = link.handle();

    // Six weather calls, a bad METAR among them, then a text and a marker request 9; every call is
    // accepted locally.
    QCOMPARE(SimConnect_WeatherSetObservation(h, 0, "EDDF 121250Z 27015KT 9999 FEW030 12/05 Q1019"), S_OK);
    QCOMPARE(SimConnect_WeatherSetObservation(h, 0, "THIS IS NOT A METAR"), S_OK);
    QCOMPARE(SimConnect_WeatherSetModeTheme(h, "Stormy"), S_OK);
    QCOMPARE(SimConnect_WeatherSetModeCustom(h), S_OK);
    QCOMPARE(SimConnect_WeatherRequestObservationAtNearestStation(h, 5, 50.0f, 8.5f), S_OK);
    QCOMPARE(SimConnect_WeatherCreateStation(h, 7, "KHVN", "Halvane", 1.5f, -2.5f, 100.0f), S_OK);
    char text[1024] = "still shown";
    QCOMPARE(SimConnect_Text(h, SIMCONNECT_TEXT_TYPE_PRINT_WHITE, 5.0f, 3, sizeof text, text), S_OK);
    QCOMPARE(SimConnect_RequestSystemState(h, 9, "Sim"), S_OK);

    // Nothing answers a weather call, not even the bad METAR: the next record is the state's.
    QCOMPARE(SimLink::as<SIMCONNECT_RECV_SYSTEM_STATE>(link.next()).dwRequestID, DWORD(9));
    QStringList calls;
    // Each ignored call is reported in call order as a weather-ignored event naming it.
    for (int i = 0; i < 6; ++i)
        calls << sim.take(QStringLiteral("weather-ignored")).value(QStringLiteral("call")).toString();
    QCOMPARE(calls, (QStringList{"WeatherSetObservation", "WeatherSetObservation", "WeatherSetModeTheme",
                                 "WeatherSetModeCustom", "WeatherRequestObservationAtNearestStation",
                                 "WeatherCreateStation"}));
    // Text is not a weather call and still reaches its event.
    QCOMPARE(sim.take(QStringLiteral("text")).value(QStringLiteral("text")).toString(), QStringLiteral("still shown"));
    QVERIFY(sim.ok("set lat 1")); // every event of the calls is out before this answer
    const QStringList pending = sim.pendingNames();
    QVERIFY2(!pending.contains("weather-mode") && !pending.contains("metar") && !pending.contains("metar-rejected")
                 && !pending.contains("station"),
             qPrintable(pending.join(',')));
}

void tst_TestSim::simConnectMetarSetsTheModel()
{
    TestSimProcess sim;
    QVERIFY(sim.start({"--no-fsuipc"}));
    // Station and wind are set before connecting, so the first observation is built from them.
    QVERIFY(sim.ok("set station LFPG"));
    QVERIFY(sim.ok("set wind-dir 90"));
    QVERIFY(sim.ok("set wind-speed 5"));
    SimLink link;
    QCOMPARE(SimLink::as<SIMCONNECT_RECV>(link.next()).dwID, DWORD(SIMCONNECT_RECV_ID_OPEN));

    // Before any METAR the observation is made from the model.
    QCOMPARE(SimConnect_WeatherRequestObservationAtNearestStation(link.handle(), 5, 49.0f, 2.5f), S_OK);
    // Before any METAR, the observation is the one made from the model.
    auto record = link.next();
    QCOMPARE(SimLink::as<SIMCONNECT_RECV_WEATHER_OBSERVATION>(record).dwRequestID, 5u);
    // The METAR text starts after the 16-byte header (size, version, id, request id) and ends at
    // its zero.
    const QByteArray made(record.constData() + 16);
    // 90 degrees at 5 knots shows as 09005KT.
    QVERIFY2(made.startsWith("LFPG ") && made.contains(" 09005KT "), made.constData());

    const char metar[] = "METAR EDDF 121350Z 31012MPS 9999 M03/M07 Q1021";
    // The accepted METAR sets the model: 310 degrees, 12 m/s and -3 Celsius are read back through
    // a data request.
    QCOMPARE(SimConnect_WeatherSetObservation(link.handle(), 0, metar), S_OK);
    QVERIFY(!sim.take("metar").isEmpty());
    const QVariantList values = requestValues(link, {{"AMBIENT WIND DIRECTION", "degrees", SIMCONNECT_DATATYPE_FLOAT64},
                                                     {"AMBIENT WIND VELOCITY", "meters per second", SIMCONNECT_DATATYPE_FLOAT64},
                                                     {"AMBIENT TEMPERATURE", "Celsius", SIMCONNECT_DATATYPE_FLOAT64}});
    QCOMPARE(values.size(), 3);
    QCOMPARE(values[0].toDouble(), 310.0);
    QVERIFY(qFuzzyCompare(values[1].toDouble(), 12.0));
    QCOMPARE(values[2].toDouble(), -3.0);

    // A rejected METAR changes nothing; the observation is the last one taken.
    QCOMPARE(SimConnect_WeatherSetObservation(link.handle(), 0, "nonsense"), S_OK);
    // The observation request follows the bad METAR, so the refusal comes first, then the
    // observation, even though this request asks at 0, 0.
    QCOMPARE(SimConnect_WeatherRequestObservationAtNearestStation(link.handle(), 5, 0.0f, 0.0f), S_OK);
    QCOMPARE(SimLink::as<SIMCONNECT_RECV>(link.next()).dwID, DWORD(SIMCONNECT_RECV_ID_EXCEPTION));
    record = link.next();
    QCOMPARE(SimLink::as<SIMCONNECT_RECV>(record).dwID, DWORD(SIMCONNECT_RECV_ID_WEATHER_OBSERVATION));
    // The text is the accepted METAR as sent, prefix included, and the record ends right after it:
    // 16 header bytes plus sizeof metar, which counts the zero.
    QCOMPARE(QByteArray(record.constData() + 16), QByteArray(metar));
    QCOMPARE(qsizetype(record.size()), qsizetype(16 + sizeof metar));
}

// The library built for Windows reaches the stand-in over TCP on loopback: such a client is
// served like one over the desktop session's socket, and both at once.
void tst_TestSim::simConnectServesTcpBesideTheSocket()
{
    TestSimProcess sim;
    // Port 0 lets the process pick a free port, which its ready event reports.
    QVERIFY(sim.start({"--no-fsuipc", "--simconnect-port", "0", "--app-name", "Over TCP"}));
    const int port = sim.readyEvent().value(QStringLiteral("simconnect-port")).toInt();
    QVERIFY(port > 0);
    // The socket client opens first and takes its open record, so a record leaking to it later
    // would show in the final drain.
    SimLink local;
    QCOMPARE(SimLink::as<SIMCONNECT_RECV>(local.next()).dwID, DWORD(SIMCONNECT_RECV_ID_OPEN));

    QTcpSocket tcp;
    tcp.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(tcp.waitForConnected(kWait));
    // Builds a packet from a packet id, a call code and the call's arguments, and writes it to the
    // socket.
    const auto call = [&](std::uint32_t packetId, simconnectwire::Call code,
                          const std::function<void(simconnectwire::Writer &)> &arguments) {
        simconnectwire::Writer writer;
        writer.word(packetId);
        writer.word(code);
        arguments(writer);
        const std::vector<char> packet = writer.packet();
        tcp.write(packet.data(), qint64(packet.size()));
    };
    // Reads one record: a four-byte length, then that many bytes, each part waited for up to
    // kWait; an empty array means the socket went quiet or the read came up short.
    const auto record = [&] {
        const auto waitFor = [&](qint64 bytes) {
            while (tcp.bytesAvailable() < bytes) {
                if (!tcp.waitForReadyRead(kWait))
                    return false;
            }
            return true;
        };
        quint32 size = 0;
        if (!waitFor(sizeof size) || tcp.read(reinterpret_cast<char *>(&size), sizeof size) != sizeof size
            || !waitFor(size))
            return QByteArray();
        return tcp.read(size);
    };
    // Open and the state request go back to back without waiting, and the answers must still come
    // as the open record first, then the state for request 7.
    call(1, simconnectwire::Open, [](simconnectwire::Writer &w) {
        w.string("tst_testsim");
        w.word(0);
    });
    call(2, simconnectwire::RequestSystemState, [](simconnectwire::Writer &w) {
        w.word(7);
        w.string("Sim");
    });
    const auto open = SimLink::as<SIMCONNECT_RECV_OPEN>(record());
    QCOMPARE(open.dwID, DWORD(SIMCONNECT_RECV_ID_OPEN));
    QCOMPARE(QByteArray(open.szApplicationName), QByteArray("Over TCP"));
    const auto state = SimLink::as<SIMCONNECT_RECV_SYSTEM_STATE>(record());
    QCOMPARE(state.dwID, DWORD(SIMCONNECT_RECV_ID_SYSTEM_STATE));
    QCOMPARE(state.dwRequestID, DWORD(7));
    // The simulator runs, so the state is 1.
    QCOMPARE(state.dwInteger, DWORD(1));
    // The client on the socket is still answered, and only its own records reach it.
    QCOMPARE(local.drain(), QList<QByteArray>());
}

// Runs the tests without a GUI application object; the moc output included below supplies the
// slots' meta-object.
QTEST_GUILESS_MAIN(tst_TestSim)
#include "tst_testsim.moc"
