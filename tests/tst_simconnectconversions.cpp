#include "aircraftdata.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"
#include "debugoutput.h"
#include "fsinterfacesimconnect.h"
#include "fsuipcconversions.h"
#include "simconnectclient.h"
#include "simconnectconversions.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <deque>
#include <limits>
#include <time.h>

using namespace aviation::structs;
using namespace simconnectdata;

namespace {

// The library as the tests script it: hands out queued records, records every call it gets.
class FakeSimConnect : public SimConnectCalls
{
public:
    struct Datum
    {
        DWORD definition;
        QByteArray name;
        QByteArray unit; // "(none)" for a null unit
        SIMCONNECT_DATATYPE type;
    };
    struct SetData
    {
        DWORD definition;
        DWORD arrayCount;
        DWORD unitSize;
        QByteArray bytes;
    };

    HRESULT open(HANDLE *handle, const char *name, HWND, DWORD, HANDLE event, DWORD configIndex) override
    {
        ++opens;
        openName = name;
        openEvent = event;
        openConfigIndex = configIndex;
        if (openResult == E_FAIL)
            return E_FAIL;
        *handle = reinterpret_cast<HANDLE>(std::intptr_t(0x5c));
        return openResult;
    }
    HRESULT close(HANDLE) override { return ++closes, S_OK; }
    HRESULT addToDataDefinition(HANDLE, DWORD definition, const char *datum, const char *unit,
                                SIMCONNECT_DATATYPE type, float, DWORD) override
    {
        ++calls;
        data.push_back({definition, datum, unit ? QByteArray(unit) : QByteArray("(none)"), type});
        return S_OK;
    }
    HRESULT clearDataDefinition(HANDLE, DWORD definition) override
    {
        ++calls;
        clears.push_back(definition);
        return clearResult;
    }
    HRESULT subscribeToSystemEvent(HANDLE, DWORD event, const char *name) override
    {
        ++calls;
        subscriptions.push_back(QString("%1 %2").arg(event).arg(name));
        return subscribeResult;
    }
    HRESULT requestSystemState(HANDLE, DWORD request, const char *state) override
    {
        ++calls;
        requests.push_back(QString("state %1 %2").arg(request).arg(state));
        return S_OK;
    }
    HRESULT requestDataOnSimObject(HANDLE, DWORD request, DWORD definition, SIMCONNECT_OBJECT_ID object,
                                   SIMCONNECT_PERIOD period) override
    {
        ++calls;
        requests.push_back(QString("data %1 %2 %3 %4").arg(request).arg(definition).arg(object).arg(period));
        return S_OK;
    }
    HRESULT setDataOnSimObject(HANDLE, DWORD definition, SIMCONNECT_OBJECT_ID, SIMCONNECT_DATA_SET_FLAG,
                               DWORD arrayCount, DWORD unitSize, void *bytes) override
    {
        ++calls;
        sets.push_back({definition, arrayCount, unitSize,
                        QByteArray(static_cast<const char *>(bytes), int(unitSize))});
        if (setResults.empty())
            return S_OK;
        const HRESULT result = setResults.front();
        setResults.pop_front();
        return result;
    }
    HRESULT getNextDispatch(HANDLE, SIMCONNECT_RECV **record, DWORD *size) override
    {
        ++calls;
        ++dispatches;
        if (records.empty())
            return E_FAIL;
        current = records.front();
        records.pop_front();
        *record = reinterpret_cast<SIMCONNECT_RECV *>(current.data());
        *size = DWORD(current.size());
        return S_OK;
    }
    // Answers at once: signalled while a record waits, as the library would have signalled.
    bool waitForSignal(HANDLE event, DWORD timeoutMs) override
    {
        ++waits;
        lastWait = timeoutMs;
        waitedOn = event;
        return !records.empty();
    }
    HRESULT getLastSentPacketId(HANDLE, DWORD *id) override { return ++calls, *id = lastSentId, S_OK; }
    HRESULT text(HANDLE, SIMCONNECT_TEXT_TYPE type, float seconds, DWORD event, DWORD unitSize,
                 void *bytes) override
    {
        ++calls;
        textSent = QByteArray(static_cast<const char *>(bytes), int(unitSize));
        textType = type;
        textSeconds = seconds;
        textEvent = event;
        return textResult;
    }
    HRESULT flightPlanLoad(HANDLE, const char *path) override
    {
        ++calls;
        flightPlan = path;
        return result;
    }
    HRESULT weatherSetModeTheme(HANDLE, const char *theme) override
    {
        ++calls;
        themes.push_back(theme ? QByteArray(theme) : QByteArray("(none)"));
        return result;
    }
    HRESULT weatherSetModeCustom(HANDLE) override { return ++calls, ++customs, result; }
    HRESULT weatherSetObservation(HANDLE, DWORD seconds, const char *metar) override
    {
        ++calls;
        observationSeconds = seconds;
        // Up to and with the terminating zero.
        metarSent = QByteArray(metar, int(std::strlen(metar) + 1));
        return result;
    }
    HRESULT weatherRequestObservationAtNearestStation(HANDLE, DWORD request, float, float) override
    {
        ++calls;
        requests.push_back(QString("observation %1").arg(request));
        return result;
    }
    HRESULT weatherCreateStation(HANDLE, DWORD request, const char *, const char *, float, float,
                                 float) override
    {
        ++calls;
        requests.push_back(QString("station %1").arg(request));
        return result;
    }
    void pause(std::chrono::milliseconds) override { ++pauses; }

    void queue(const QByteArray &record) { records.push_back(record); }

    HRESULT openResult = S_OK;
    HRESULT subscribeResult = S_OK;
    HRESULT clearResult = S_OK;
    HRESULT textResult = S_OK;
    HRESULT result = S_OK; // flight plan and weather calls
    std::deque<HRESULT> setResults;

    int calls = 0; // every call that passes a handle
    int opens = 0;
    int closes = 0;
    int pauses = 0;
    int dispatches = 0;
    int waits = 0;
    int customs = 0;
    DWORD lastWait = 0;
    HANDLE waitedOn = nullptr;
    HANDLE openEvent = nullptr;
    DWORD lastSentId = 17;
    QByteArray openName;
    DWORD openConfigIndex = 99;
    QVector<Datum> data;
    QStringList subscriptions;
    QStringList requests;
    QVector<DWORD> clears;
    QVector<SetData> sets;
    QByteArray textSent;
    SIMCONNECT_TEXT_TYPE textType = SIMCONNECT_TEXT_TYPE_SCROLL_BLACK;
    float textSeconds = 0;
    DWORD textEvent = 0;
    QByteArray flightPlan;
    QVector<QByteArray> themes;
    DWORD observationSeconds = 99;
    QByteArray metarSent;

private:
    std::deque<QByteArray> records;
    QByteArray current;
};

template <typename Record>
QByteArray recordBytes(Record record, SIMCONNECT_RECV_ID id, std::size_t size = sizeof(Record))
{
    record.dwSize = DWORD(size);
    record.dwVersion = 4;
    record.dwID = id;
    QByteArray bytes(reinterpret_cast<const char *>(&record), int(std::min(size, sizeof record)));
    bytes.resize(int(size));
    return bytes;
}

template <typename Block>
QByteArray blockBytes(const Block &block)
{
    return QByteArray(reinterpret_cast<const char *>(&block), int(sizeof block));
}

QByteArray exceptionRecord(DWORD code, DWORD sendId = 12, DWORD index = 3, std::size_t size = 28)
{
    SIMCONNECT_RECV_EXCEPTION record{};
    record.dwException = code;
    record.dwSendID = sendId;
    record.dwIndex = index;
    return recordBytes(record, SIMCONNECT_RECV_ID_EXCEPTION, size);
}

QByteArray openRecord(const QByteArray &name, DWORD major, DWORD minor = 0, DWORD build = 61472)
{
    SIMCONNECT_RECV_OPEN record{};
    std::memcpy(record.szApplicationName, name.constData(),
                std::min<std::size_t>(std::size_t(name.size()), sizeof record.szApplicationName));
    record.dwApplicationVersionMajor = major;
    record.dwApplicationVersionMinor = minor;
    record.dwApplicationBuildMajor = build;
    record.dwApplicationBuildMinor = 0;
    record.dwSimConnectVersionMajor = 10;
    record.dwSimConnectVersionMinor = 0;
    record.dwSimConnectBuildMajor = 61259;
    record.dwSimConnectBuildMinor = 0;
    return recordBytes(record, SIMCONNECT_RECV_ID_OPEN);
}

QByteArray eventRecord(DWORD event)
{
    SIMCONNECT_RECV_EVENT record{};
    record.uEventID = event;
    return recordBytes(record, SIMCONNECT_RECV_ID_EVENT);
}

constexpr std::size_t kObjectHeader = sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) - sizeof(DWORD);

QByteArray objectRecord(DWORD request, const QByteArray &data)
{
    SIMCONNECT_RECV_SIMOBJECT_DATA record{};
    record.dwRequestID = request;
    QByteArray bytes = recordBytes(record, SIMCONNECT_RECV_ID_SIMOBJECT_DATA, kObjectHeader);
    bytes += data;
    const DWORD size = DWORD(bytes.size());
    std::memcpy(bytes.data(), &size, sizeof size);
    return bytes;
}

QByteArray observationRecord(DWORD request, const QByteArray &metar)
{
    SIMCONNECT_RECV_WEATHER_OBSERVATION record{};
    record.dwRequestID = request;
    QByteArray bytes = recordBytes(record, SIMCONNECT_RECV_ID_WEATHER_OBSERVATION,
                                   sizeof record - 1);
    bytes += metar;
    const DWORD size = DWORD(bytes.size());
    std::memcpy(bytes.data(), &size, sizeof size);
    return bytes;
}

QByteArray stateRecord(DWORD request, DWORD integer)
{
    SIMCONNECT_RECV_SYSTEM_STATE record{};
    record.dwRequestID = request;
    record.dwInteger = integer;
    return recordBytes(record, SIMCONNECT_RECV_ID_SYSTEM_STATE);
}

AircraftBlock groundBlock()
{
    AircraftBlock block;
    block.onGround.set(1);
    block.zuluDay.set(1);
    block.zuluMonth.set(1);
    block.zuluYear.set(2024);
    return block;
}

AircraftBlock airborneBlock(double feetPerSecond)
{
    AircraftBlock block = groundBlock();
    block.onGround.set(0);
    block.verticalSpeed.set(feetPerSecond);
    return block;
}

RadioBlock radioBlock(std::int32_t transponder)
{
    RadioBlock block;
    for (auto &frequency : block.frequenciesMHz)
        frequency.set(118.05f);
    block.adfHz.set(384000.0f);
    block.transponder.set(transponder);
    return block;
}

QByteArray payloadBytes(std::int32_t count, int stationsPresent)
{
    LittleEndian<std::int32_t> number;
    number.set(count);
    QByteArray bytes = blockBytes(number);
    for (int i = 0; i < stationsPresent; ++i) {
        bytes += ("Seat " + QByteArray::number(i + 1)).leftJustified(int(kPayloadNameSize), '\0');
        number.set(100 + i);
        bytes += blockBytes(number);
    }
    return bytes;
}

std::size_t datumSize(SIMCONNECT_DATATYPE type)
{
    switch (type) {
    case SIMCONNECT_DATATYPE_INT32:
    case SIMCONNECT_DATATYPE_FLOAT32: return 4;
    case SIMCONNECT_DATATYPE_INT64:
    case SIMCONNECT_DATATYPE_FLOAT64: return 8;
    case SIMCONNECT_DATATYPE_STRING32: return 32;
    case SIMCONNECT_DATATYPE_STRING64: return 64;
    case SIMCONNECT_DATATYPE_STRING256: return 256;
    default: return 0;
    }
}

// An interface over a fake, connected unless told otherwise.
struct Rig
{
    explicit Rig(bool connect = true)
    {
        auto owned = std::make_unique<FakeSimConnect>();
        fake = owned.get();
        sim = std::make_unique<FsInterfaceSimConnect>(std::move(owned));
        if (connect) {
            sim->Connect();
            fake->calls = 0;
            fake->dispatches = 0;
            fake->waits = 0;
        }
    }
    FakeSimConnect *fake;
    std::unique_ptr<FsInterfaceSimConnect> sim;
};

QStringList logLines(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QList<QVariant> &signal : spy)
        lines << QString("%1 %2").arg(signal.at(1).toInt()).arg(signal.at(0).toString());
    return lines;
}

} // namespace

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

    void initRegistersEveryDefinitionInOrder();
    void blocksMatchTheDefinitions_data();
    void blocksMatchTheDefinitions();
    void dispatchClassifies_data();
    void dispatchClassifies();
    void dispatchCarriesExceptionAndOpenTexts();
    void pumpPasses_data();
    void pumpPasses();
    void requestAircraftChecksSimStateEveryEleventhCall();
    void requestAircraftWhenSimNotRunning();
    void requestFuelAndPayloadPumpFiveTimes();
    void setAircraftFuelWritesOneArray();
    void setAircraftPayloadStopsAtAFailure();
    void connectAndReconnect();
    void connectFailures_data();
    void connectFailures();
    void operationsBeforeConnect();
    void setWeatherMetar();
    void refusalMatchedBySendId_data();
    void refusalMatchedBySendId();
    void radioChannelsAgreeAcrossLinks();
    void clientCallsOnlyThePublicApi();
    void weatherAndFlightPlanResults_data();
    void weatherAndFlightPlanResults();
    void requestWeatherObservation();
    void showText();

private:
    QByteArray m_previousZone;
    bool m_hadZone = false;
};

void tst_SimConnectConversions::initTestCase()
{
    m_hadZone = qEnvironmentVariableIsSet("TZ");
    m_previousZone = qgetenv("TZ");
    qputenv("TZ", "UTC");
    tzset();
    platform::setDebugOutputSink([](const std::string &) {});
}

void tst_SimConnectConversions::cleanupTestCase()
{
    if (m_hadZone)
        qputenv("TZ", m_previousZone);
    else
        qunsetenv("TZ");
    tzset();
    platform::setDebugOutputSink({});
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

void tst_SimConnectConversions::initRegistersEveryDefinitionInOrder()
{
    Rig rig;
    const QVector<FakeSimConnect::Datum> &data = rig.fake->data;

    QMap<DWORD, QStringList> names;
    for (const FakeSimConnect::Datum &datum : data)
        names[datum.definition] << datum.name + " | " + datum.unit;

    QCOMPARE(names.keys(), (QList<DWORD>{0, 1, 2, 3, 7}));
    QCOMPARE(names[0].size(), 38);
    QCOMPARE(names[0].first(), QString("PLANE ALTITUDE | feet"));
    QCOMPARE(names[0].mid(1, 2), (QStringList{"Plane Latitude | degrees", "Plane Longitude | degrees"}));
    QCOMPARE(names[0].mid(12, 2), (QStringList{"PLANE HEADING DEGREES MAGNETIC | Radians", "SIM ON GROUND | bool"}));
    QCOMPARE(names[0].mid(18, 6).first(), QString("EXIT OPEN:0 | Percent Over 100"));
    QCOMPARE(names[0].mid(18, 6).last(), QString("EXIT OPEN:5 | Percent Over 100"));
    QCOMPARE(names[0][24], QString("TITLE | (none)"));
    QCOMPARE(names[0].last(), QString("ZULU YEAR | Number"));

    QCOMPARE(names[7].size(), 10);
    QCOMPARE(names[7][0], QString("COM ACTIVE FREQUENCY:1 | MHz"));
    QCOMPARE(names[7][7], QString("NAV STANDBY FREQUENCY:2 | MHz"));
    QCOMPARE(names[7][8], QString("ADF ACTIVE FREQUENCY:1 | Hz"));
    QCOMPARE(names[7][9], QString("TRANSPONDER CODE:1 | BCO16"));

    QCOMPARE(names[1].size(), 23);
    QCOMPARE(names[1].mid(0, 3), (QStringList{"FUEL TANK CENTER LEVEL | Percent Over 100",
                                              "FUEL TANK CENTER CAPACITY | Gallons",
                                              "FUEL TANK CENTER2 LEVEL | Percent Over 100"}));
    QCOMPARE(names[1][21], QString("FUEL TANK EXTERNAL2 CAPACITY | Gallons"));
    QCOMPARE(names[1][22], QString("FUEL WEIGHT PER GALLON | Pounds"));

    QCOMPARE(names[2].size(), 11);
    QCOMPARE(names[2][3], QString("FUEL TANK LEFT MAIN LEVEL | Percent Over 100"));

    QCOMPARE(names[3].size(), 101);
    QCOMPARE(names[3][0], QString("PAYLOAD STATION COUNT | Number"));
    QCOMPARE(names[3][1], QString("PAYLOAD STATION NAME:1 | (none)"));
    QCOMPARE(names[3][100], QString("PAYLOAD STATION WEIGHT:50 | Pounds"));

    // Definitions are registered whole, one after the other.
    QStringList order;
    for (const FakeSimConnect::Datum &datum : data)
        if (order.isEmpty() || order.last() != QString::number(datum.definition))
            order << QString::number(datum.definition);
    QCOMPARE(order, (QStringList{"0", "7", "1", "2", "3"}));

    QCOMPARE(rig.fake->subscriptions, (QStringList{"0 Sim", "5 Pause", "2 SimStart", "1 SimStop"}));
}

void tst_SimConnectConversions::blocksMatchTheDefinitions_data()
{
    QTest::addColumn<uint>("definition");
    QTest::addColumn<QString>("datum");
    QTest::addColumn<int>("offset"); // where the block reads it

    QTest::newRow("altitude") << 0u << "PLANE ALTITUDE" << int(offsetof(AircraftBlock, altitude));
    QTest::newRow("vertical speed") << 0u << "VERTICAL SPEED" << int(offsetof(AircraftBlock, verticalSpeed));
    QTest::newRow("heading") << 0u << "PLANE HEADING DEGREES MAGNETIC" << int(offsetof(AircraftBlock, headingMagnetic));
    QTest::newRow("on ground") << 0u << "SIM ON GROUND" << int(offsetof(AircraftBlock, onGround));
    QTest::newRow("brake") << 0u << "BRAKE PARKING POSITION" << int(offsetof(AircraftBlock, parkingBrake));
    QTest::newRow("exit 5") << 0u << "EXIT OPEN:5" << int(offsetof(AircraftBlock, exitOpen) + 5 * 8);
    QTest::newRow("title") << 0u << "TITLE" << int(offsetof(AircraftBlock, title));
    QTest::newRow("airline") << 0u << "ATC AIRLINE" << int(offsetof(AircraftBlock, atcAirline));
    QTest::newRow("fuel flow") << 0u << "ESTIMATED FUEL FLOW" << int(offsetof(AircraftBlock, fuelFlow));
    QTest::newRow("total weight") << 0u << "TOTAL WEIGHT" << int(offsetof(AircraftBlock, totalWeight));
    QTest::newRow("zulu time") << 0u << "ZULU TIME" << int(offsetof(AircraftBlock, zuluTime));
    QTest::newRow("zulu year") << 0u << "ZULU YEAR" << int(offsetof(AircraftBlock, zuluYear));
    QTest::newRow("aircraft end") << 0u << "" << int(sizeof(AircraftBlock));
    QTest::newRow("right main level") << 1u << "FUEL TANK RIGHT MAIN LEVEL" << int(6 * sizeof(FuelTankBlock));
    QTest::newRow("fuel weight") << 1u << "FUEL WEIGHT PER GALLON" << int(offsetof(FuelBlock, weightPerGallon));
    QTest::newRow("fuel end") << 1u << "" << int(sizeof(FuelBlock));
    QTest::newRow("fuel write end") << 2u << "" << int(kFuelTankCount * sizeof(double));
    QTest::newRow("station 2 name") << 3u << "PAYLOAD STATION NAME:2" << int(4 + kPayloadStationSize);
    QTest::newRow("station 2 weight") << 3u << "PAYLOAD STATION WEIGHT:2" << int(4 + kPayloadStationSize + kPayloadNameSize);
    QTest::newRow("payload end") << 3u << "" << int(kPayloadBlockSize);
    QTest::newRow("adf") << 7u << "ADF ACTIVE FREQUENCY:1" << int(offsetof(RadioBlock, adfHz));
    QTest::newRow("transponder") << 7u << "TRANSPONDER CODE:1" << int(offsetof(RadioBlock, transponder));
    QTest::newRow("radio end") << 7u << "" << int(sizeof(RadioBlock));
}

void tst_SimConnectConversions::blocksMatchTheDefinitions()
{
    QFETCH(uint, definition);
    QFETCH(QString, datum);
    QFETCH(int, offset);

    Rig rig;
    // Packed in call order: a datum starts where the sizes before it end.
    std::size_t at = 0;
    for (const FakeSimConnect::Datum &registered : rig.fake->data) {
        if (registered.definition != definition)
            continue;
        if (registered.name == datum.toLatin1())
            break;
        QVERIFY(datumSize(registered.type) != 0);
        at += datumSize(registered.type);
    }
    QCOMPARE(int(at), offset);
}

void tst_SimConnectConversions::dispatchClassifies_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("expected");

    const QByteArray aircraft = blockBytes(groundBlock());
    QTest::newRow("nothing waiting") << QByteArray() << 0;
    QTest::newRow("exception") << exceptionRecord(7) << 1;
    QTest::newRow("open") << openRecord("Halvane Sim", 10) << 2;
    QTest::newRow("event") << eventRecord(2) << 0;
    QTest::newRow("aircraft data") << objectRecord(0, aircraft) << 3;
    QTest::newRow("fuel data") << objectRecord(1, blockBytes(FuelBlock())) << 4;
    QTest::newRow("payload data") << objectRecord(2, payloadBytes(3, 50)) << 5;
    QTest::newRow("radio data") << objectRecord(9, blockBytes(radioBlock(0x7000))) << 6;
    QTest::newRow("data of another request") << objectRecord(7, aircraft) << 0;
    QTest::newRow("observation") << observationRecord(5, QByteArray("EDDF 9999\0", 10)) << 7;
    QTest::newRow("observation of another request") << observationRecord(6, QByteArray("EDDF\0", 5)) << 0;
    QTest::newRow("sim not running") << stateRecord(10, 0) << 8;
    QTest::newRow("sim running") << stateRecord(10, 1) << 9;
    QTest::newRow("state of another request") << stateRecord(11, 0) << 0;
    QTest::newRow("quit") << recordBytes(SIMCONNECT_RECV_QUIT{}, SIMCONNECT_RECV_ID_QUIT) << 0;
    QTest::newRow("unknown id") << recordBytes(SIMCONNECT_RECV{}, SIMCONNECT_RECV_ID(99)) << 0;
    QTest::newRow("shorter than a header") << QByteArray(8, '\1') << 0;
    QTest::newRow("exception cut short") << exceptionRecord(7, 12, 3, 16) << 0;
    QTest::newRow("aircraft one byte short") << objectRecord(0, aircraft.left(aircraft.size() - 1)) << 0;
    QTest::newRow("fuel one byte short") << objectRecord(1, blockBytes(FuelBlock()).left(183)) << 0;
    QTest::newRow("radio one byte short") << objectRecord(9, blockBytes(RadioBlock()).left(39)) << 0;
    QTest::newRow("payload without a count") << objectRecord(2, QByteArray(3, '\0')) << 0;
    QTest::newRow("open cut short") << openRecord("X", 10).left(200) << 0;
    QTest::newRow("state cut short") << stateRecord(10, 0).left(16) << 0;

    // A record whose own size claims more than the library handed over is read as far as it goes.
    QByteArray overclaiming = objectRecord(0, aircraft.left(100));
    const DWORD claimed = DWORD(kObjectHeader + aircraft.size());
    std::memcpy(overclaiming.data(), &claimed, sizeof claimed);
    QTest::newRow("size beyond the buffer") << overclaiming << 0;
}

void tst_SimConnectConversions::dispatchClassifies()
{
    QFETCH(QByteArray, record);
    QFETCH(int, expected);

    auto owned = std::make_unique<FakeSimConnect>();
    FakeSimConnect *fake = owned.get();
    SimConnectClient client(std::move(owned));
    QCOMPARE(client.Open(), S_OK);
    if (!record.isEmpty())
        fake->queue(record);

    QCOMPARE(int(client.DispatchNext().message), expected);
    QCOMPARE(fake->dispatches, 1);
}

void tst_SimConnectConversions::dispatchCarriesExceptionAndOpenTexts()
{
    auto owned = std::make_unique<FakeSimConnect>();
    FakeSimConnect *fake = owned.get();
    SimConnectClient client(std::move(owned));
    client.Open();

    fake->queue(exceptionRecord(7, 12, 3, 28));
    fake->queue(exceptionRecord(40, 5, SIMCONNECT_UNKNOWN_INDEX, 24));
    fake->queue(openRecord("Halvane Sim", 10, 0, 61472));
    fake->queue(observationRecord(5, QByteArray(20, 'K'))); // no terminator inside the record
    fake->queue(objectRecord(9, blockBytes(radioBlock(0x1200))));

    SimConnectClient::Dispatched dispatched = client.DispatchNext();
    QCOMPARE(int(dispatched.message), 1);
    QVERIFY(dispatched.get<SimConnectException>());
    QCOMPARE(QString::fromStdWString(dispatched.get<SimConnectException>()->text),
             QString("***** SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED EXCEPTION=7  SendID=12  Index=3  cbData=28"));
    QCOMPARE(dispatched.get<SimConnectException>()->sendId, DWORD(12));
    dispatched = client.DispatchNext();
    QCOMPARE(int(dispatched.message), 1);
    QVERIFY(dispatched.get<SimConnectException>());
    QCOMPARE(QString::fromStdWString(dispatched.get<SimConnectException>()->text),
             QString("***** SIMCONNECT_EXCEPTION_UNKNOWN40 EXCEPTION=40  SendID=5  Index=-1  cbData=24"));

    dispatched = client.DispatchNext();
    QCOMPARE(int(dispatched.message), 2);
    const auto *open = dispatched.get<simconnectdata::OpenTexts>();
    QVERIFY(open);
    QCOMPARE(QString::fromStdWString(open->appName), QString("Halvane Sim"));
    QCOMPARE(QString::fromStdWString(open->appVersionText), QString("AppVersion=10.0.61472.0"));
    QCOMPARE(QString::fromStdWString(open->simConnectVersionText), QString("10.0.61259.0"));
    QCOMPARE(QString::fromStdWString(open->openText),
             QString("\nOpen: AppName=\"Halvane Sim\"  AppVersion=10.0.61472.0  SimConnectVersion=10.0.61259.0\n"));

    dispatched = client.DispatchNext();
    QCOMPARE(int(dispatched.message), 7);
    QVERIFY(dispatched.get<std::wstring>());
    QCOMPARE(QString::fromStdWString(*dispatched.get<std::wstring>()), QString(20, 'K'));

    dispatched = client.DispatchNext();
    QCOMPARE(int(dispatched.message), 6);
    QVERIFY(dispatched.get<AircraftRadios>());
    QCOMPARE((*dispatched.get<AircraftRadios>())[AircraftRadios::Transponder], std::uint16_t(0x1200)); // still BCD here
}

void tst_SimConnectConversions::pumpPasses_data()
{
    QTest::addColumn<QVector<QByteArray>>("records");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("dispatches");
    QTest::addColumn<int>("waits");
    QTest::addColumn<QStringList>("log");

    const QByteArray radio = objectRecord(9, blockBytes(radioBlock(0x1200)));
    const QByteArray event = eventRecord(5);
    QTest::newRow("silence") << QVector<QByteArray>{} << 200 << 10 << 9 << QStringList{};
    QTest::newRow("events only") << QVector<QByteArray>(12, event) << 200 << 10 << 9 << QStringList{};
    QTest::newRow("answer on the first pass") << QVector<QByteArray>{radio} << 0 << 1 << 0 << QStringList{};
    QTest::newRow("answer after three events")
        << QVector<QByteArray>{event, event, event, radio} << 0 << 4 << 3 << QStringList{};
    QTest::newRow("answer on the tenth pass")
        << (QVector<QByteArray>(9, event) << radio) << 0 << 10 << 9 << QStringList{};
    QTest::newRow("answer too late") << (QVector<QByteArray>(10, event) << radio) << 200 << 10 << 9 << QStringList{};
    QTest::newRow("exception logged, pump goes on")
        << QVector<QByteArray>{exceptionRecord(7), radio} << 0 << 2 << 1
        << QStringList{"3 (Interface SimConnect) -***** SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED EXCEPTION=7  SendID=12  Index=3  cbData=28"};
    QTest::newRow("exceptions to everything")
        << QVector<QByteArray>(10, exceptionRecord(1)) << 200 << 10 << 9
        << QStringList(QVector<QString>(10, "3 (Interface SimConnect) -***** SIMCONNECT_EXCEPTION_ERROR EXCEPTION=1  "
                                            "SendID=12  Index=3  cbData=28").toList());
    QTest::newRow("another answer ends it")
        << QVector<QByteArray>{objectRecord(1, blockBytes(FuelBlock())), radio} << 200 << 1 << 0 << QStringList{};
    QTest::newRow("sim not running ends it") << QVector<QByteArray>{stateRecord(10, 0), radio} << 200 << 1 << 0
                                             << QStringList{};
    QTest::newRow("open message logged")
        << QVector<QByteArray>{openRecord("Halvane Sim", 10)} << 200 << 1 << 0
        << QStringList{"1 (Interface SimConnect) -\nOpen: AppName=\"Halvane Sim\"  AppVersion=10.0.61472.0  SimConnectVersion=10.0.61259.0\n"};
}

void tst_SimConnectConversions::pumpPasses()
{
    QFETCH(QVector<QByteArray>, records);
    QFETCH(int, result);
    QFETCH(int, dispatches);
    QFETCH(int, waits);
    QFETCH(QStringList, log);

    Rig rig;
    for (const QByteArray &record : records)
        rig.fake->queue(record);
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);

    AircraftRadios radios;
    radios[AircraftRadios::Comm1Active] = 1;
    QCOMPARE(rig.sim->RequestAircraftRadios(radios), result);
    QCOMPARE(rig.fake->requests, QStringList{"data 9 7 0 1"});
    QCOMPARE(rig.fake->dispatches, dispatches);
    QCOMPARE(rig.fake->waits, waits);
    if (waits > 0)
        QCOMPARE(rig.fake->lastWait, DWORD(50));
    QCOMPARE(logLines(spy), log);
    if (result == 0) {
        QCOMPARE(radios[AircraftRadios::Comm1Active], std::uint16_t(11805));
        QCOMPARE(radios[AircraftRadios::Transponder], std::uint16_t(1200));
    } else {
        QCOMPARE(radios[AircraftRadios::Comm1Active], std::uint16_t(1));
    }
}

void tst_SimConnectConversions::requestAircraftChecksSimStateEveryEleventhCall()
{
    Rig rig;
    QList<int> checkedCalls;
    for (int call = 1; call <= 23; ++call) {
        AircraftBlock block = groundBlock();
        block.altitude.set(call);
        rig.fake->queue(objectRecord(0, blockBytes(block)));
        // The simulator answers a state request only when it gets one.
        if (call % 11 == 1)
            rig.fake->queue(stateRecord(10, 1));
        rig.fake->requests.clear();
        rig.fake->waits = 0;

        AircraftData aircraft;
        QCOMPARE(rig.sim->RequestAircraft(aircraft), 0);
        QCOMPARE(aircraft.Alt, call);
        // The "running" answer ends the check; it never waits out the pump's passes.
        QCOMPARE(rig.fake->waits, 0);
        if (rig.fake->requests.contains("state 10 Sim"))
            checkedCalls << call;
    }
    QCOMPARE(checkedCalls, (QList<int>{1, 12, 23}));
}

void tst_SimConnectConversions::requestAircraftWhenSimNotRunning()
{
    Rig rig;
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);
    AircraftData aircraft;
    aircraft.Alt = -1;

    // The check call: aircraft data, then the state says stopped; the record is already filled.
    rig.fake->queue(objectRecord(0, blockBytes(groundBlock())));
    rig.fake->queue(stateRecord(10, 0));
    QCOMPARE(rig.sim->RequestAircraft(aircraft), 19);
    QCOMPARE(aircraft.Alt, 0);

    // The counter stayed at 0, so the next call checks again.
    rig.fake->requests.clear();
    rig.fake->queue(objectRecord(0, blockBytes(groundBlock())));
    rig.fake->queue(stateRecord(10, 1));
    QCOMPARE(rig.sim->RequestAircraft(aircraft), 0);
    QCOMPARE(rig.fake->requests, (QStringList{"data 0 0 0 1", "state 10 Sim"}));

    // A stopped state met while pumping for the aircraft answers 19 at once.
    rig.fake->queue(stateRecord(10, 0));
    aircraft.Alt = -1;
    QCOMPARE(rig.sim->RequestAircraft(aircraft), 19);
    QCOMPARE(aircraft.Alt, -1);
    QVERIFY(spy.isEmpty());

    // No answer at all: 8 with its log line, record untouched.
    QCOMPARE(rig.sim->RequestAircraft(aircraft), 8);
    QCOMPARE(aircraft.Alt, -1);
    QCOMPARE(logLines(spy), QStringList{"3 (Interface SimConnect) - Get Aircraft Data failed"});
}

void tst_SimConnectConversions::requestFuelAndPayloadPumpFiveTimes()
{
    Rig rig;
    AircraftFuel fuel;
    fuel.FuelWeight = 1;
    QCOMPARE(rig.sim->RequestAircraftFuel(fuel), 0);
    QCOMPARE(fuel.FuelWeight, 1.0);
    QCOMPARE(rig.fake->dispatches, 50);

    AircraftPayload payload;
    payload.NumOfStation = 7;
    QCOMPARE(rig.sim->RequestAircraftPayload(payload), 0);
    QCOMPARE(payload.NumOfStation, 7);
    QCOMPARE(rig.fake->dispatches, 100);

    // An answer in the third pump: the first two ended at other kinds' answers.
    FuelBlock block;
    block.tanks[3].capacity.set(10.0);
    block.weightPerGallon.set(6.0);
    rig.fake->queue(objectRecord(9, blockBytes(radioBlock(0))));
    rig.fake->queue(objectRecord(2, payloadBytes(0, 0)));
    rig.fake->queue(objectRecord(1, blockBytes(block)));
    QCOMPARE(rig.sim->RequestAircraftFuel(fuel), 0);
    QCOMPARE(fuel.FuelWeight, 6.0);
    QCOMPARE(int(fuel.Tanks.size()), 1);

    rig.fake->queue(objectRecord(2, payloadBytes(3, 3)));
    QCOMPARE(rig.sim->RequestAircraftPayload(payload), 0);
    QCOMPARE(payload.NumOfStation, 3);
    QCOMPARE(rig.fake->requests, (QStringList{"data 1 1 0 1", "data 2 3 0 1", "data 1 1 0 1", "data 2 3 0 1"}));
}

void tst_SimConnectConversions::setAircraftFuelWritesOneArray()
{
    Rig rig;
    AircraftFuel fuel;
    AircraftFuelTank tank;
    tank.StationID = 3;
    tank.Level = 50;
    tank.Capacity = 100;
    fuel.Tanks.push_back(tank);

    QCOMPARE(rig.sim->SetAircraftFuel(fuel), 0);
    QCOMPARE(rig.fake->sets.size(), 1);
    const FakeSimConnect::SetData &set = rig.fake->sets[0];
    QCOMPARE(set.definition, DWORD(2));
    QCOMPARE(set.arrayCount, DWORD(0));
    QCOMPARE(set.unitSize, DWORD(88));
    std::array<double, 11> levels{};
    std::memcpy(levels.data(), set.bytes.constData(), 88);
    QCOMPARE(levels, (std::array<double, 11>{0, 0, 0, 0.5, 0, 0, 0, 0, 0, 0, 0}));
}

void tst_SimConnectConversions::setAircraftPayloadStopsAtAFailure()
{
    Rig rig;
    AircraftPayload payload;
    for (int i = 0; i < 3; ++i)
        payload.AddStation(AircraftPayloadStation(L"seat", 2, 150.5f + i, 300));
    rig.fake->setResults = {S_OK, E_FAIL};

    QCOMPARE(rig.sim->SetAircraftPayload(payload), 0);
    QStringList added;
    for (const FakeSimConnect::Datum &datum : rig.fake->data.mid(rig.fake->data.size() - 2))
        added << QString("%1 %2 %3 %4").arg(datum.definition).arg(QString(datum.name)).arg(QString(datum.unit)).arg(datum.type);
    QCOMPARE(added, (QStringList{"5 PAYLOAD STATION WEIGHT:1 Pounds 4", "5 PAYLOAD STATION WEIGHT:2 Pounds 4"}));
    QCOMPARE(rig.fake->sets.size(), 2);
    double weight = 0;
    std::memcpy(&weight, rig.fake->sets[1].bytes.constData(), sizeof weight);
    QCOMPARE(weight, 151.5);
    QCOMPARE(rig.fake->sets[1].unitSize, DWORD(8));
    QCOMPARE(rig.fake->clears, QVector<DWORD>{5});
}

void tst_SimConnectConversions::connectAndReconnect()
{
    Rig rig(false);
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);
    rig.fake->queue(openRecord("Halvane Sim", 10));

    QCOMPARE(rig.sim->Connect(), 0);
    QCOMPARE(rig.sim->connected.load(), 1);
    QCOMPARE(rig.fake->openName, QByteArray("FSInterface"));
    QCOMPARE(rig.fake->openConfigIndex, DWORD(0));
    QCOMPARE(rig.fake->pauses, 1);
    QCOMPARE(rig.fake->closes, 0);
    QCOMPARE(spy.size(), 1);

    int fsType = 99;
    QString fsName;
    QCOMPARE(rig.sim->GetFsType(fsType, fsName), 0);
    QCOMPARE(fsType, 3);
    QCOMPARE(fsName, QString("Halvane Sim"));
    int interfaceType = 0;
    QString interfaceName;
    QCOMPARE(rig.sim->GetInterfaceType(interfaceType, interfaceName), 0);
    QCOMPARE(interfaceType, 2);
    QCOMPARE(interfaceName, QString("SimConnect"));

    // A second status command: the old connection is closed, a new one registered.
    QCOMPARE(rig.sim->Connect(), 0);
    QCOMPARE(rig.fake->closes, 1);
    QCOMPARE(rig.fake->opens, 2);
    QCOMPARE(rig.fake->subscriptions.size(), 8);

    QCOMPARE(rig.sim->Disconnect(), 0);
    QCOMPARE(rig.fake->closes, 2);
    QCOMPARE(rig.sim->connected.load(), 0); // the feed must not read a closed link
    QCOMPARE(rig.sim->Disconnect(), 0);
    QCOMPARE(rig.fake->closes, 2);
}

void tst_SimConnectConversions::connectFailures_data()
{
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("pauses");
    QTest::addColumn<int>("closes");

    QTest::newRow("open") << true << "3 (Interface SimConnect) - Connect HRESULT FAILED" << 0 << 0;
    QTest::newRow("init") << false << "3 (Interface SimConnect) - Init HRESULT FAILED" << 1 << 1;
}

void tst_SimConnectConversions::connectFailures()
{
    QFETCH(bool, openFails);
    QFETCH(QString, log);
    QFETCH(int, pauses);
    QFETCH(int, closes);

    Rig rig(false);
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);
    if (openFails)
        rig.fake->openResult = E_FAIL;
    else
        rig.fake->subscribeResult = E_FAIL;

    QCOMPARE(rig.sim->Connect(), 1);
    QCOMPARE(rig.sim->connected.load(), 0);
    QCOMPARE(logLines(spy), QStringList{log});
    QCOMPARE(rig.fake->pauses, pauses);
    QCOMPARE(rig.fake->closes, closes);
    if (openFails)
        QCOMPARE(rig.fake->calls, 0);

    // Nothing was left behind: the next attempt connects.
    rig.fake->openResult = S_OK;
    rig.fake->subscribeResult = S_OK;
    QCOMPARE(rig.sim->Connect(), 0);
}

void tst_SimConnectConversions::operationsBeforeConnect()
{
    for (const bool connectedBefore : {false, true}) {
        Rig rig(connectedBefore);
        if (connectedBefore)
            rig.sim->Disconnect();
        rig.fake->calls = 0;

        AircraftData aircraft;
        aircraft.Alt = 5;
        AircraftFuel fuel;
        fuel.FuelWeight = 5;
        AircraftPayload payload;
        payload.NumOfStation = 5;
        AircraftRadios radios;
        radios[0] = 5;
        QString metar = "unchanged";

        QCOMPARE(rig.sim->RequestAircraft(aircraft), 8);
        QCOMPARE(aircraft.Alt, 5);
        QCOMPARE(rig.sim->RequestAircraftFuel(fuel), 0);
        QCOMPARE(fuel.FuelWeight, 5.0);
        QCOMPARE(rig.sim->RequestAircraftPayload(payload), 0);
        QCOMPARE(payload.NumOfStation, 5);
        QCOMPARE(rig.sim->RequestAircraftRadios(radios), 200);
        QCOMPARE(radios[0], std::uint16_t(5));
        QCOMPARE(rig.sim->SetAircraftFuel(fuel), 0);
        payload.AddStation(AircraftPayloadStation());
        QCOMPARE(rig.sim->SetAircraftPayload(payload), 0);
        QCOMPARE(rig.sim->SetWeatherModeCustom(), 8);
        QCOMPARE(rig.sim->SetWeatherMetar("EDDF 9999"), 8);
        QCOMPARE(rig.sim->SetWeatherTheme("Fair"), 8);
        QCOMPARE(rig.sim->RequestWeatherObservation(metar, 50, 8), 8);
        QCOMPARE(metar, QString("unchanged"));
        QCOMPARE(rig.sim->CreateWeatherStation("EDDF", "Frankfurt", 50, 8, 364), 6);
        QCOMPARE(rig.sim->LoadFlightPlan("/tmp/plan.pln"), 9);
        QCOMPARE(rig.sim->ShowText("hello", 5), 8);
        QCOMPARE(rig.fake->calls, 0);
    }
}

void tst_SimConnectConversions::setWeatherMetar()
{
    Rig rig;
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);
    const QByteArray metar = "EDDF 121220Z 25012KT 9999 FEW030 08/02 Q1015";
    QCOMPARE(metar.size(), 44);

    QCOMPARE(rig.sim->SetWeatherMetar(QString::fromLatin1(metar)), 0);
    QCOMPARE(rig.fake->metarSent, metar + '\0');
    QCOMPARE(rig.fake->observationSeconds, DWORD(0));
    QCOMPARE(rig.fake->dispatches, 1);
    QVERIFY(spy.isEmpty());

    // The simulator refuses it: the exception is logged and the client hears of the failure.
    rig.fake->queue(exceptionRecord(SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR, 17, 1, 24));
    QCOMPARE(rig.sim->SetWeatherMetar("XXXX"), 8);
    QCOMPARE(logLines(spy), QStringList{"3 (Interface SimConnect) - error: ***** SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR "
                                        "EXCEPTION=14  SendID=17  Index=1  cbData=24"});

    // The library refuses the call: 8, and no message is read.
    rig.fake->result = E_FAIL;
    rig.fake->dispatches = 0;
    QCOMPARE(rig.sim->SetWeatherMetar("EDDF"), 8);
    QCOMPARE(rig.fake->dispatches, 0);

    // Too long for the buffer: nothing is sent.
    rig.fake->result = S_OK;
    rig.fake->calls = 0;
    QCOMPARE(rig.sim->SetWeatherMetar(QString(1024, 'M')), 8);
    QCOMPARE(rig.fake->calls, 0);
}

void tst_SimConnectConversions::refusalMatchedBySendId_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QVector<QByteArray>>("records");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("log");

    // The call goes out as packet 17 (the fake's last sent id).
    const QByteArray own = exceptionRecord(SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR, 17, 1, 24);
    const QByteArray earlier = exceptionRecord(SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE, 15, 6, 24);
    const QString ownError = "3 (Interface SimConnect) - error: ***** SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR "
                             "EXCEPTION=14  SendID=17  Index=1  cbData=24";
    const QString earlierLine = "3 (Interface SimConnect) -***** SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE "
                                "EXCEPTION=19  SendID=15  Index=6  cbData=24";
    const QByteArray event = eventRecord(5);
    QTest::newRow("metar: its own refusal") << "metar" << QVector<QByteArray>{own} << 8 << QStringList{ownError};
    QTest::newRow("metar: an earlier call's refusal is not its own")
        << "metar" << QVector<QByteArray>{earlier} << 0 << QStringList{earlierLine};
    QTest::newRow("metar: its own behind an earlier one and an event")
        << "metar" << QVector<QByteArray>{earlier, event, own} << 8 << QStringList{earlierLine, ownError};
    QTest::newRow("theme: its own refusal") << "theme" << QVector<QByteArray>{own} << 8 << QStringList{};
    QTest::newRow("theme: an earlier call's refusal is not its own")
        << "theme" << QVector<QByteArray>{earlier} << 0 << QStringList{earlierLine};
}

void tst_SimConnectConversions::refusalMatchedBySendId()
{
    QFETCH(QString, call);
    QFETCH(QVector<QByteArray>, records);
    QFETCH(int, expected);
    QFETCH(QStringList, log);

    Rig rig;
    for (const QByteArray &record : records)
        rig.fake->queue(record);
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);
    const int result = call == "metar" ? rig.sim->SetWeatherMetar("EDDF 121220Z 25012KT 9999 08/02 Q1015")
                                       : rig.sim->SetWeatherTheme("Fair Weather");
    QCOMPARE(result, expected);
    QCOMPARE(logLines(spy), log);
    // The wait is on the event given to the library at the open.
    QVERIFY(rig.fake->openEvent != nullptr);
    QCOMPARE(rig.fake->waitedOn, rig.fake->openEvent);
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

// The SimConnect functions of the public API (the SDK's API reference); a call outside it
// would not build against the simulator's own library.
void tst_SimConnectConversions::clientCallsOnlyThePublicApi()
{
    static const QSet<QString> publicApi = {
        "SimConnect_AddClientEventToNotificationGroup", "SimConnect_AddToClientDataDefinition",
        "SimConnect_AddToDataDefinition", "SimConnect_AICreateEnrouteATCAircraft",
        "SimConnect_AICreateNonATCAircraft", "SimConnect_AICreateParkedATCAircraft",
        "SimConnect_AICreateSimulatedObject", "SimConnect_AIReleaseControl", "SimConnect_AIRemoveObject",
        "SimConnect_AISetAircraftFlightPlan", "SimConnect_CallDispatch", "SimConnect_CameraSetRelative6DOF",
        "SimConnect_ClearClientDataDefinition", "SimConnect_ClearDataDefinition", "SimConnect_ClearInputGroup",
        "SimConnect_ClearNotificationGroup", "SimConnect_Close", "SimConnect_CompleteCustomMissionAction",
        "SimConnect_CreateClientData", "SimConnect_ExecuteMissionAction", "SimConnect_FlightLoad",
        "SimConnect_FlightPlanLoad", "SimConnect_FlightSave", "SimConnect_GetLastSentPacketID",
        "SimConnect_GetNextDispatch", "SimConnect_InsertString", "SimConnect_MapClientDataNameToID",
        "SimConnect_MapClientEventToSimEvent", "SimConnect_MapInputEventToClientEvent", "SimConnect_MenuAddItem",
        "SimConnect_MenuAddSubItem", "SimConnect_MenuDeleteItem", "SimConnect_MenuDeleteSubItem", "SimConnect_Open",
        "SimConnect_RemoveClientEvent", "SimConnect_RemoveInputEvent", "SimConnect_RequestClientData",
        "SimConnect_RequestDataOnSimObject", "SimConnect_RequestDataOnSimObjectType",
        "SimConnect_RequestFacilitiesList", "SimConnect_RequestNotificationGroup", "SimConnect_RequestReservedKey",
        "SimConnect_RequestResponseTimes", "SimConnect_RequestSystemState", "SimConnect_RetrieveString",
        "SimConnect_SetClientData", "SimConnect_SetDataOnSimObject", "SimConnect_SetInputGroupPriority",
        "SimConnect_SetInputGroupState", "SimConnect_SetNotificationGroupPriority", "SimConnect_SetSystemEventState",
        "SimConnect_SetSystemState", "SimConnect_SubscribeToFacilities", "SimConnect_SubscribeToSystemEvent",
        "SimConnect_Text", "SimConnect_TransmitClientEvent", "SimConnect_UnsubscribeFromSystemEvent",
        "SimConnect_UnsubscribeToFacilities", "SimConnect_WeatherCreateStation", "SimConnect_WeatherCreateThermal",
        "SimConnect_WeatherRemoveStation", "SimConnect_WeatherRemoveThermal", "SimConnect_WeatherRequestCloudState",
        "SimConnect_WeatherRequestInterpolatedObservation", "SimConnect_WeatherRequestObservationAtNearestStation",
        "SimConnect_WeatherRequestObservationAtStation", "SimConnect_WeatherSetDynamicUpdateRate",
        "SimConnect_WeatherSetModeCustom", "SimConnect_WeatherSetModeGlobal", "SimConnect_WeatherSetModeServer",
        "SimConnect_WeatherSetModeTheme", "SimConnect_WeatherSetObservation",
    };
    // Every SimConnect function named anywhere in the client's sources.
    static const QRegularExpression call("\\bSimConnect_\\w+");
    QSet<QString> used;
    QDirIterator files(QStringLiteral(HALVANE_SIMCONNECT_CLIENT_DIR), {"*.cpp", "*.h"}, QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QRegularExpressionMatchIterator found = call.globalMatch(QString::fromUtf8(file.readAll()));
        while (found.hasNext())
            used.insert(found.next().captured());
    }
    QVERIFY(used.contains("SimConnect_Open")); // the scan finds the client at all
    QStringList outside = (used - publicApi).values();
    outside.sort();
    QCOMPARE(outside, QStringList());
}

void tst_SimConnectConversions::weatherAndFlightPlanResults_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("hresult");
    QTest::addColumn<int>("expected");

    const int otherFailure = 1;
    for (const char *operation : {"custom", "theme", "empty theme", "observation", "station", "flight plan"}) {
        const bool station = QByteArray(operation) == "station";
        const bool plan = QByteArray(operation) == "flight plan";
        QTest::addRow("%s ok", operation) << operation << int(S_OK) << 0;
        QTest::addRow("%s E_FAIL", operation) << operation << int(E_FAIL) << (station ? 6 : plan ? 9 : 8);
        QTest::addRow("%s other", operation) << operation << otherFailure << (station ? 6 : plan ? 9 : 8);
    }
}

void tst_SimConnectConversions::weatherAndFlightPlanResults()
{
    QFETCH(QString, operation);
    QFETCH(int, hresult);
    QFETCH(int, expected);

    Rig rig;
    rig.fake->result = hresult;
    QString metar;
    int result = -1;
    if (operation == "custom") {
        result = rig.sim->SetWeatherModeCustom();
        QCOMPARE(rig.fake->themes, QVector<QByteArray>{"(none)"});
        QCOMPARE(rig.fake->customs, 1);
    } else if (operation == "theme") {
        result = rig.sim->SetWeatherTheme("Fair Weather");
        QCOMPARE(rig.fake->themes, QVector<QByteArray>{"Fair Weather"});
    } else if (operation == "empty theme") {
        result = rig.sim->SetWeatherTheme("");
        QCOMPARE(rig.fake->themes, QVector<QByteArray>{""});
    } else if (operation == "observation") {
        result = rig.sim->RequestWeatherObservation(metar, 50.03, 8.57);
        QCOMPARE(rig.fake->requests, QStringList{"observation 5"});
    } else if (operation == "station") {
        result = rig.sim->CreateWeatherStation("EDDF", "Frankfurt", 50, 8, 364);
        QCOMPARE(rig.fake->requests, QStringList{"station 7"});
    } else if (operation == "flight plan") {
        result = rig.sim->LoadFlightPlan(QString::fromUtf8("/tmp/M\xc3\xbcnchen.pln"));
        QCOMPARE(rig.fake->flightPlan, QByteArray("/tmp/M\xc3\xbcnchen.pln"));
    }
    QCOMPARE(result, expected);
}

void tst_SimConnectConversions::requestWeatherObservation()
{
    Rig rig;
    QString metar = "caller's";

    rig.fake->queue(eventRecord(1));
    QCOMPARE(rig.sim->RequestWeatherObservation(metar, 50, 8), 0);
    QCOMPARE(metar, QString("caller's"));

    rig.fake->queue(observationRecord(5, QByteArray("EDDF 121220Z 9999\0", 18)));
    QCOMPARE(rig.sim->RequestWeatherObservation(metar, 50, 8), 0);
    QCOMPARE(metar, QString("EDDF 121220Z 9999"));
}

void tst_SimConnectConversions::showText()
{
    Rig rig;
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);

    QCOMPARE(rig.sim->ShowText(std::string(1500, 'z'), 5), 0);
    QCOMPARE(rig.fake->textSent, QByteArray(1023, 'z') + '\0');
    QCOMPARE(rig.fake->textType, SIMCONNECT_TEXT_TYPE_PRINT_WHITE);
    QCOMPARE(rig.fake->textSeconds, 5.0f);
    QCOMPARE(rig.fake->textEvent, DWORD(3));

    QCOMPARE(rig.sim->ShowText("hi", 5), 0);
    QCOMPARE(rig.fake->textSent, QByteArray("hi") + QByteArray(1022, '\0'));

    rig.fake->queue(exceptionRecord(1));
    rig.sim->SetWeatherMetar("EDDF"); // leaves an exception text behind
    spy.clear();
    rig.fake->textResult = E_FAIL;
    QCOMPARE(rig.sim->ShowText("hi", 5), 8);
    QCOMPARE(logLines(spy), QStringList{"3 (Interface SimConnect) - error: ***** SIMCONNECT_EXCEPTION_ERROR "
                                        "EXCEPTION=1  SendID=12  Index=3  cbData=28"});
}

QTEST_GUILESS_MAIN(tst_SimConnectConversions)
#include "tst_simconnectconversions.moc"
