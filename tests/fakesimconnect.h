#pragma once

#include "debugoutput.h"
#include "fsinterfacesimconnect.h"
#include "simconnectclient.h"
#include "simconnectconversions.h"
#include "timezonescope.h"

#include <QByteArray>
#include <QSignalSpy>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

using namespace aviation::structs;
using namespace simconnectdata;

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
    // A barrier request is answered after every record queued before it, as the simulator
    // would, unless answerBarriers is off.
    HRESULT requestSystemState(HANDLE, DWORD request, const char *state) override;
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
        if (definitionsBeforeOpen < 0 && recordId(current) == SIMCONNECT_RECV_ID_OPEN)
            definitionsBeforeOpen = data.size();
        *record = reinterpret_cast<SIMCONNECT_RECV *>(current.data());
        *size = DWORD(current.size());
        return S_OK;
    }
    // Answers at once: signalled while a record waits, as the library would have signalled; a
    // record queued for later arrives during the wait.
    bool waitForSignal(HANDLE event, DWORD timeoutMs) override
    {
        ++waits;
        lastWait = timeoutMs;
        waitedOn = event;
        if (records.empty() && !later.empty()) {
            records.push_back(later.front());
            later.pop_front();
        }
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
    void queue(const QByteArray &record) { records.push_back(record); }
    // Arrives only while the client waits, after what is queued has been read.
    void queueLater(const QByteArray &record) { later.push_back(record); }

    HRESULT openResult = S_OK;
    HRESULT subscribeResult = S_OK;
    HRESULT clearResult = S_OK;
    HRESULT textResult = S_OK;
    HRESULT result = S_OK; // flight plan and weather calls
    bool answerBarriers = true;
    std::deque<HRESULT> setResults;

    int calls = 0; // every call that passes a handle
    int opens = 0;
    int closes = 0;
    int dispatches = 0;
    int waits = 0;
    int customs = 0;
    DWORD lastWait = 0;
    int definitionsBeforeOpen = -1; // data definitions made when the open message was read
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
    static DWORD recordId(const QByteArray &record)
    {
        SIMCONNECT_RECV header{};
        std::memcpy(&header, record.constData(), std::min(sizeof header, std::size_t(record.size())));
        return header.dwID;
    }

    std::deque<QByteArray> records;
    std::deque<QByteArray> later;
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

inline QByteArray exceptionRecord(DWORD code, DWORD sendId = 12, DWORD index = 3, std::size_t size = 28)
{
    SIMCONNECT_RECV_EXCEPTION record{};
    record.dwException = code;
    record.dwSendID = sendId;
    record.dwIndex = index;
    return recordBytes(record, SIMCONNECT_RECV_ID_EXCEPTION, size);
}

inline QByteArray openRecord(const QByteArray &name, DWORD major, DWORD minor = 0, DWORD build = 61472)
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

inline QByteArray eventRecord(DWORD event)
{
    SIMCONNECT_RECV_EVENT record{};
    record.uEventID = event;
    return recordBytes(record, SIMCONNECT_RECV_ID_EVENT);
}

constexpr std::size_t kObjectHeader = sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) - sizeof(DWORD);

inline QByteArray objectRecord(DWORD request, const QByteArray &data)
{
    SIMCONNECT_RECV_SIMOBJECT_DATA record{};
    record.dwRequestID = request;
    QByteArray bytes = recordBytes(record, SIMCONNECT_RECV_ID_SIMOBJECT_DATA, kObjectHeader);
    bytes += data;
    const DWORD size = DWORD(bytes.size());
    std::memcpy(bytes.data(), &size, sizeof size);
    return bytes;
}

inline QByteArray observationRecord(DWORD request, const QByteArray &metar)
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

inline QByteArray stateRecord(DWORD request, DWORD integer)
{
    SIMCONNECT_RECV_SYSTEM_STATE record{};
    record.dwRequestID = request;
    record.dwInteger = integer;
    return recordBytes(record, SIMCONNECT_RECV_ID_SYSTEM_STATE);
}

inline HRESULT FakeSimConnect::requestSystemState(HANDLE, DWORD request, const char *state)
{
    ++calls;
    requests.push_back(QString("state %1 %2").arg(request).arg(state));
    if (answerBarriers && request >= SimConnectClient::FirstBarrierRequest)
        queue(stateRecord(request, 1));
    return S_OK;
}

inline AircraftBlock groundBlock()
{
    AircraftBlock block;
    block.onGround.set(1);
    block.zuluDay.set(1);
    block.zuluMonth.set(1);
    block.zuluYear.set(2024);
    return block;
}

inline AircraftBlock airborneBlock(double feetPerSecond)
{
    AircraftBlock block = groundBlock();
    block.onGround.set(0);
    block.verticalSpeed.set(feetPerSecond);
    return block;
}

inline RadioBlock radioBlock(std::int32_t transponder)
{
    RadioBlock block;
    for (auto &frequency : block.frequenciesMHz)
        frequency.set(118.05f);
    block.adfHz.set(384000.0f);
    block.transponder.set(transponder);
    return block;
}

inline QByteArray payloadBytes(std::int32_t count, int stationsPresent)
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

inline std::size_t datumSize(SIMCONNECT_DATATYPE type)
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

inline QStringList logLines(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QList<QVariant> &signal : spy)
        lines << QString("%1 %2").arg(signal.at(1).toInt()).arg(signal.at(0).toString());
    return lines;
}

// What the SimConnect suites run in: the host's zone UTC, the link's debugger output silenced.
class SimConnectSuiteScope
{
public:
    SimConnectSuiteScope() { platform::setDebugOutputSink([](const std::string &) {}); }
    ~SimConnectSuiteScope() { platform::setDebugOutputSink({}); }
    SimConnectSuiteScope(const SimConnectSuiteScope &) = delete;
    SimConnectSuiteScope &operator=(const SimConnectSuiteScope &) = delete;

private:
    TimeZoneScope m_zone{"UTC"};
};
