/*
 * Wraps the SimConnect library in two layers: SimConnectLibrary forwards each call to a function
 * pointer taken from the loaded library, and SimConnectClient owns the connection handle, an
 * auto-reset event the library signals, and the data definitions, and turns raw dispatch records
 * into typed Dispatched values. The calling pattern is Open, then Init, then Request* or Weather*
 * calls, then WaitForDispatch on the event and DispatchNext once per message. Definitions are sent
 * lazily, once per connection, and are tracked in the m_defined bitmask that Open clears. The last
 * aircraft and radio answers are kept in the client, so each new answer is built over the previous
 * one.
 */
#include "simconnectclient.h"

#include "debugoutput.h"
#include "halvanelog.h"
#include "simconnectconversions.h"
#include "simconnectfunctions.h"
#include "winapi.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

using namespace simconnectdata;

namespace {

// A call the loaded library lacks fails as a refused one would.
template <typename Function, typename... Arguments>
HRESULT call(Function function, Arguments... arguments)
{
    // A null pointer means the loaded library lacks this entry point, so the call returns E_FAIL
    // without calling anything.
    return function ? function(arguments...) : E_FAIL;
}

} // namespace

HRESULT SimConnectLibrary::open(HANDLE *handle, const char *name, HWND window, DWORD userEvent,
                                HANDLE eventHandle, DWORD configIndex)
{
    return call(simConnectFunctions().open, handle, name, window, userEvent, eventHandle, configIndex);
}

HRESULT SimConnectLibrary::close(HANDLE handle) { return call(simConnectFunctions().close, handle); }

HRESULT SimConnectLibrary::addToDataDefinition(HANDLE handle, DWORD definition, const char *datum,
                                               const char *unit, SIMCONNECT_DATATYPE type,
                                               float epsilon, DWORD datumId)
{
    return call(simConnectFunctions().addToDataDefinition, handle, definition, datum, unit, type, epsilon, datumId);
}

HRESULT SimConnectLibrary::clearDataDefinition(HANDLE handle, DWORD definition)
{
    return call(simConnectFunctions().clearDataDefinition, handle, definition);
}

HRESULT SimConnectLibrary::subscribeToSystemEvent(HANDLE handle, DWORD event, const char *name)
{
    return call(simConnectFunctions().subscribeToSystemEvent, handle, event, name);
}

HRESULT SimConnectLibrary::requestSystemState(HANDLE handle, DWORD request, const char *state)
{
    return call(simConnectFunctions().requestSystemState, handle, request, state);
}

HRESULT SimConnectLibrary::requestDataOnSimObject(HANDLE handle, DWORD request, DWORD definition,
                                                  SIMCONNECT_OBJECT_ID object,
                                                  SIMCONNECT_PERIOD period)
{
    // The four trailing zeros fill the library's flags, origin, interval and limit arguments, so
    // each request gets a single reply with no filtering.
    return call(simConnectFunctions().requestDataOnSimObject, handle, request, definition, object, period, 0, 0, 0, 0);
}

HRESULT SimConnectLibrary::setDataOnSimObject(HANDLE handle, DWORD definition,
                                              SIMCONNECT_OBJECT_ID object,
                                              SIMCONNECT_DATA_SET_FLAG flags, DWORD arrayCount,
                                              DWORD unitSize, void *data)
{
    return call(simConnectFunctions().setDataOnSimObject, handle, definition, object, flags, arrayCount, unitSize, data);
}

HRESULT SimConnectLibrary::getNextDispatch(HANDLE handle, SIMCONNECT_RECV **record, DWORD *size)
{
    return call(simConnectFunctions().getNextDispatch, handle, record, size);
}

HRESULT SimConnectLibrary::getLastSentPacketId(HANDLE handle, DWORD *id)
{
    return call(simConnectFunctions().getLastSentPacketId, handle, id);
}

HRESULT SimConnectLibrary::text(HANDLE handle, SIMCONNECT_TEXT_TYPE type, float seconds,
                                DWORD event, DWORD unitSize, void *data)
{
    return call(simConnectFunctions().text, handle, type, seconds, event, unitSize, data);
}

HRESULT SimConnectLibrary::flightPlanLoad(HANDLE handle, const char *path)
{
    return call(simConnectFunctions().flightPlanLoad, handle, path);
}

HRESULT SimConnectLibrary::weatherSetModeTheme(HANDLE handle, const char *theme)
{
    return call(simConnectFunctions().weatherSetModeTheme, handle, theme);
}

HRESULT SimConnectLibrary::weatherSetModeCustom(HANDLE handle)
{
    return call(simConnectFunctions().weatherSetModeCustom, handle);
}

HRESULT SimConnectLibrary::weatherSetObservation(HANDLE handle, DWORD seconds, const char *metar)
{
    return call(simConnectFunctions().weatherSetObservation, handle, seconds, metar);
}

HRESULT SimConnectLibrary::weatherRequestObservationAtNearestStation(HANDLE handle, DWORD request,
                                                                     float latitude, float longitude)
{
    return call(simConnectFunctions().weatherRequestObservationAtNearestStation, handle, request, latitude, longitude);
}

HRESULT SimConnectLibrary::weatherCreateStation(HANDLE handle, DWORD request, const char *icao,
                                                const char *name, float latitude, float longitude,
                                                float altitude)
{
    return call(simConnectFunctions().weatherCreateStation, handle, request, icao, name, latitude, longitude, altitude);
}

bool SimConnectLibrary::waitForSignal(HANDLE event, DWORD timeoutMs)
{
    // True only when the event is signalled within the timeout; a timeout or a failed wait both
    // give false.
    return WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0;
}

std::string SimConnectLibrary::libraryProblem() const
{
    return simConnectFunctions().problem;
}

namespace {

// A record read into its full type: the bytes the message has, zeros for any it lacks.
template <typename Record>
Record recordAs(const unsigned char *bytes, std::size_t size)
{
    // The record is zeroed before the copy, so a short message leaves its missing trailing fields
    // at 0. For example, 12 bytes read into a 20-byte record leave the last 8 bytes zero.
    Record record;
    std::memset(static_cast<void *>(&record), 0, sizeof record);
    // At most sizeof record bytes are copied, so a long message cannot overrun the local record.
    std::memcpy(static_cast<void *>(&record), bytes, std::min(size, sizeof record));
    return record;
}

// Records are packed, so the fixed part of each is its size less its variable tail.
constexpr std::size_t kObjectDataHeader = sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) - sizeof(DWORD);
// The observation record ends in a one-byte char array, so subtracting 1 gives the offset where
// the METAR text begins.
constexpr std::size_t kObservationHeader = sizeof(SIMCONNECT_RECV_WEATHER_OBSERVATION) - 1;
// A system state answer is read only for its request ID and its integer, so only those two DWORDs
// past the header must be present.
constexpr std::size_t kSystemStateNeeded = sizeof(SIMCONNECT_RECV) + 2 * sizeof(DWORD);
// The open record is accepted without its final two DWORDs, which are never read below.
constexpr std::size_t kOpenNeeded = sizeof(SIMCONNECT_RECV_OPEN) - 2 * sizeof(DWORD);

// Goes to the debugger output only, not to the Qt log.
void trace(const std::wstring &text) { OutputDebugStringW(text.c_str()); }

} // namespace

// Takes ownership of the call table. Tests can pass their own table here instead of the library's.
SimConnectClient::SimConnectClient(std::unique_ptr<SimConnectCalls> calls)
    : m_calls(std::move(calls))
{
}

SimConnectClient::~SimConnectClient()
{
    // Close runs first so the connection is ended before the event it signals is destroyed.
    Close();
    if (m_event)
        CloseHandle(m_event);
}

std::string SimConnectClient::libraryProblem() const
{
    return m_calls->libraryProblem();
}

HRESULT SimConnectClient::Open()
{
    // The event is auto-reset and starts unsignalled. It is created once and reused by later
    // reopens, because it is freed only in the destructor.
    if (!m_event)
        m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE handle = nullptr;
    const HRESULT result = m_calls->open(&handle, "FSInterface", nullptr, 0, m_event, 0);
    // Only E_FAIL counts as failure; any other result that comes back with a non-null handle is
    // treated as an open connection.
    m_opened = result != E_FAIL && handle != nullptr;
    m_handle = m_opened ? handle : nullptr;
    // Definitions belong to the old connection, so the bitmask is cleared and define sends them
    // again on the new one.
    m_defined = 0;
    return result;
}

HRESULT SimConnectClient::Close()
{
    // Closing twice, or closing a link that was never opened, returns S_OK without calling the
    // library.
    if (!m_opened)
        return S_OK;
    const HRESULT result = m_calls->close(m_handle);
    m_opened = false;
    m_handle = nullptr;
    return result;
}

DWORD SimConnectClient::LastSentPacketId()
{
    // Without a handle the result is 0.
    DWORD id = 0;
    if (m_handle)
        m_calls->getLastSentPacketId(m_handle, &id);
    return id;
}

void SimConnectClient::addDatum(DWORD definition, const char *datum, const char *unit,
                                SIMCONNECT_DATATYPE type)
{
    // The epsilon is 0 and no datum ID is given. The library's result is ignored.
    m_calls->addToDataDefinition(m_handle, definition, datum, unit, type, 0, SIMCONNECT_UNUSED);
}

void SimConnectClient::define(Definition definition)
{
    // Each Definition has one bit, so its value must stay below 32. The bit is set before the
    // datums are added, so a definition is sent once per connection even if an add fails.
    if (!m_handle || (m_defined & (1u << definition)))
        return;
    m_defined |= 1u << definition;
    const auto add = [this, definition](const char *datum, const char *unit, SIMCONNECT_DATATYPE type) {
        addDatum(definition, datum, unit, type);
    };
    // The order of the add calls fixes the byte layout of the reply. AircraftBlock, RadioBlock and
    // FuelBlock are decoded through blockFrom, so reordering datums here changes what those blocks
    // read.
    switch (definition) {
    case AircraftDefinition:
        add("PLANE ALTITUDE", "feet", SIMCONNECT_DATATYPE_FLOAT64);
        add("Plane Latitude", "degrees", SIMCONNECT_DATATYPE_FLOAT64);
        add("Plane Longitude", "degrees", SIMCONNECT_DATATYPE_FLOAT64);
        add("PLANE ALT ABOVE GROUND", "feet", SIMCONNECT_DATATYPE_FLOAT64);
        add("AIRSPEED TRUE", "knots", SIMCONNECT_DATATYPE_FLOAT64);
        add("GROUND VELOCITY", "knots", SIMCONNECT_DATATYPE_FLOAT64);
        add("VERTICAL SPEED", "Feet per second", SIMCONNECT_DATATYPE_FLOAT64);
        add("AMBIENT WIND DIRECTION", "degrees", SIMCONNECT_DATATYPE_FLOAT64);
        add("AMBIENT WIND VELOCITY", "knots", SIMCONNECT_DATATYPE_FLOAT64);
        add("AMBIENT TEMPERATURE", "Celsius", SIMCONNECT_DATATYPE_FLOAT64);
        add("MAGVAR", "degrees", SIMCONNECT_DATATYPE_FLOAT64);
        add("AMBIENT VISIBILITY", "meters", SIMCONNECT_DATATYPE_FLOAT64);
        add("PLANE HEADING DEGREES MAGNETIC", "Radians", SIMCONNECT_DATATYPE_FLOAT64);
        add("SIM ON GROUND", "bool", SIMCONNECT_DATATYPE_INT32);
        add("AMBIENT IN CLOUD", "bool", SIMCONNECT_DATATYPE_INT32);
        add("BRAKE PARKING POSITION", "position", SIMCONNECT_DATATYPE_FLOAT64);
        add("GENERAL ENG COMBUSTION:1", "bool", SIMCONNECT_DATATYPE_FLOAT64);
        add("LIGHT LANDING", "bool", SIMCONNECT_DATATYPE_FLOAT64);
        // This adds six datums, EXIT OPEN:0 through EXIT OPEN:5.
        for (int exit = 0; exit < 6; ++exit)
            add(QByteArray("EXIT OPEN:").append(QByteArray::number(exit)).constData(),
                "Percent Over 100", SIMCONNECT_DATATYPE_FLOAT64);
        // String datums take no unit, so a null pointer is passed.
        add("TITLE", nullptr, SIMCONNECT_DATATYPE_STRING256);
        add("ATC TYPE", nullptr, SIMCONNECT_DATATYPE_STRING32);
        add("ATC ID", nullptr, SIMCONNECT_DATATYPE_STRING32);
        add("ATC MODEL", nullptr, SIMCONNECT_DATATYPE_STRING32);
        add("ATC AIRLINE", nullptr, SIMCONNECT_DATATYPE_STRING64);
        add("ATC FLIGHT NUMBER", nullptr, SIMCONNECT_DATATYPE_STRING32);
        add("ESTIMATED FUEL FLOW", "Pounds per hour", SIMCONNECT_DATATYPE_INT32);
        add("EMPTY WEIGHT", "Pounds", SIMCONNECT_DATATYPE_FLOAT32);
        add("MAX GROSS WEIGHT", "Pounds", SIMCONNECT_DATATYPE_FLOAT32);
        add("TOTAL WEIGHT", "Pounds", SIMCONNECT_DATATYPE_FLOAT32);
        add("ZULU TIME", "Seconds", SIMCONNECT_DATATYPE_INT64);
        add("ZULU DAY OF MONTH", "Number", SIMCONNECT_DATATYPE_INT32);
        add("ZULU MONTH OF YEAR", "Number", SIMCONNECT_DATATYPE_INT32);
        add("ZULU YEAR", "Number", SIMCONNECT_DATATYPE_INT32);
        break;
    case RadioDefinition:
        // The eight COM and NAV frequencies are read as floats in MHz. ADF is read in Hz and the
        // transponder code as an integer.
        for (const char *radio : {"COM ACTIVE FREQUENCY:1", "COM STANDBY FREQUENCY:1",
                                  "COM ACTIVE FREQUENCY:2", "COM STANDBY FREQUENCY:2",
                                  "NAV ACTIVE FREQUENCY:1", "NAV STANDBY FREQUENCY:1",
                                  "NAV ACTIVE FREQUENCY:2", "NAV STANDBY FREQUENCY:2"})
            add(radio, "MHz", SIMCONNECT_DATATYPE_FLOAT32);
        add("ADF ACTIVE FREQUENCY:1", "Hz", SIMCONNECT_DATATYPE_FLOAT32);
        add("TRANSPONDER CODE:1", "BCO16", SIMCONNECT_DATATYPE_INT32);
        break;
    case FuelDefinition:
        // Each tank gives a LEVEL datum followed by its CAPACITY, so levels and capacities
        // alternate in the reply. The fuel weight per gallon comes last.
        for (const char *tank : kFuelTankNames) {
            const QByteArray variable = QByteArray("FUEL TANK ") + tank;
            add((variable + " LEVEL").constData(), "Percent Over 100", SIMCONNECT_DATATYPE_FLOAT64);
            add((variable + " CAPACITY").constData(), "Gallons", SIMCONNECT_DATATYPE_FLOAT64);
        }
        add("FUEL WEIGHT PER GALLON", "Pounds", SIMCONNECT_DATATYPE_FLOAT64);
        break;
    // This definition holds levels only, in kFuelTankNames order. SetFuelLevels writes its 11
    // doubles against it in that same order.
    case FuelWriteDefinition:
        for (const char *tank : kFuelTankNames)
            add((QByteArray("FUEL TANK ") + tank + " LEVEL").constData(),
                "Percent Over 100", SIMCONNECT_DATATYPE_FLOAT64);
        break;
    case PayloadDefinition:
        // The reply begins with the station count as an int32, followed by a name and weight pair
        // for each station from 1 to kPayloadStationCount.
        add("PAYLOAD STATION COUNT", "Number", SIMCONNECT_DATATYPE_INT32);
        for (int station = 1; station <= kPayloadStationCount; ++station) {
            const QByteArray n = QByteArray::number(station);
            add(("PAYLOAD STATION NAME:" + n).constData(), nullptr, SIMCONNECT_DATATYPE_STRING256);
            add(("PAYLOAD STATION WEIGHT:" + n).constData(), "Pounds", SIMCONNECT_DATATYPE_INT32);
        }
        break;
    // PayloadWeightDefinition is not built here. SetPayloadWeight builds it afresh for each call.
    default:
        break;
    }
}

HRESULT SimConnectClient::Init()
{
    // Without a handle nothing is subscribed. Only the last subscription's result is returned; the
    // first three go unchecked.
    if (!m_handle)
        return E_FAIL;
    m_calls->subscribeToSystemEvent(m_handle, SimEvent, "Sim");
    m_calls->subscribeToSystemEvent(m_handle, PauseEvent, "Pause");
    m_calls->subscribeToSystemEvent(m_handle, SimStartEvent, "SimStart");
    return m_calls->subscribeToSystemEvent(m_handle, SimStopEvent, "SimStop");
}

void SimConnectClient::RequestSimState()
{
    // The answer arrives as a system state record tagged SimStateRequest, and DispatchNext reads
    // its integer as running or not running.
    if (m_handle)
        m_calls->requestSystemState(m_handle, SimStateRequest, "Sim");
}

DWORD SimConnectClient::RequestBarrier()
{
    if (!m_handle)
        return 0;
    // Barrier IDs cycle through kBarrierRequestIds values starting at FirstBarrierRequest. With 4
    // IDs, for example, the fifth barrier reuses the first ID. The library answers requests in
    // order, so the answer to this barrier marks the point where earlier calls have been handled.
    const DWORD request = FirstBarrierRequest + m_barriers++ % kBarrierRequestIds;
    m_calls->requestSystemState(m_handle, request, "Sim");
    return request;
}

void SimConnectClient::RequestAircraftData()
{
    // The definition must be registered before the request that names it.
    define(AircraftDefinition);
    if (m_handle)
        m_calls->requestDataOnSimObject(m_handle, AircraftRequest, AircraftDefinition,
                                        SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_ONCE);
}

void SimConnectClient::RequestFuelData()
{
    define(FuelDefinition);
    if (m_handle)
        m_calls->requestDataOnSimObject(m_handle, FuelRequest, FuelDefinition,
                                        SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_ONCE);
}

void SimConnectClient::RequestPayloadData()
{
    define(PayloadDefinition);
    if (m_handle)
        m_calls->requestDataOnSimObject(m_handle, PayloadRequest, PayloadDefinition,
                                        SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_ONCE);
}

void SimConnectClient::RequestRadioData()
{
    define(RadioDefinition);
    if (m_handle)
        m_calls->requestDataOnSimObject(m_handle, RadioRequest, RadioDefinition,
                                        SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_ONCE);
}

HRESULT SimConnectClient::ShowText(const std::string &text, int seconds)
{
    if (!m_handle)
        return E_FAIL;
    // textBuffer fits the text into the fixed buffer, and the whole buffer is sent, whatever the
    // text's length.
    std::array<char, kTextBufferSize> buffer = textBuffer(text);
    return m_calls->text(m_handle, SIMCONNECT_TEXT_TYPE_PRINT_WHITE, static_cast<float>(seconds),
                         TextEvent, DWORD(buffer.size()), buffer.data());
}

HRESULT SimConnectClient::LoadFlightPlan(const std::string &utf8Path)
{
    return m_handle ? m_calls->flightPlanLoad(m_handle, utf8Path.c_str()) : E_FAIL;
}

bool SimConnectClient::WaitForDispatch(std::chrono::milliseconds timeout)
{
    if (!m_handle || !m_event)
        return false;
    // A negative timeout is clamped to 0, which turns the wait into a poll.
    return m_calls->waitForSignal(m_event, DWORD(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0)));
}

SimConnectClient::Dispatched SimConnectClient::DispatchNext()
{
    if (!m_handle)
        return {};
    SIMCONNECT_RECV *received = nullptr;
    DWORD receivedSize = 0;
    // When there is no message or the call fails, an empty Dispatched is returned, and the event
    // is left as it is.
    if (m_calls->getNextDispatch(m_handle, &received, &receivedSize) != S_OK || !received)
        return {};
    // The library signals once for however many messages wait; the next wait must not block
    // while some are left.
    if (m_event)
        SetEvent(m_event);
    // A record too short to hold its own header is dropped.
    if (receivedSize < sizeof(SIMCONNECT_RECV))
        return {};
    const auto *bytes = reinterpret_cast<const unsigned char *>(received);
    const auto header = recordAs<SIMCONNECT_RECV>(bytes, receivedSize);
    // Neither the library's count nor the record's own size may lead outside the other.
    const std::size_t size = std::min<std::size_t>(receivedSize, header.dwSize);

    switch (header.dwID) {
    case SIMCONNECT_RECV_ID_EXCEPTION: {
        // The exception text is built with receivedSize, the library's byte count, not the clamped
        // size.
        if (size < sizeof(SIMCONNECT_RECV_EXCEPTION))
            return {};
        const auto exception = recordAs<SIMCONNECT_RECV_EXCEPTION>(bytes, size);
        SimConnectException refusal{exceptionText(exception.dwException, exception.dwSendID,
                                                  exception.dwIndex, receivedSize),
                                    exception.dwSendID};
        trace(refusal.text + L"\n");
        return {Exception, std::move(refusal)};
    }
    case SIMCONNECT_RECV_ID_OPEN: {
        // An open record that is too short is dropped, so the caller goes on waiting for the open
        // message.
        if (size < kOpenNeeded)
            return {};
        const auto open = recordAs<SIMCONNECT_RECV_OPEN>(bytes, size);
        OpenTexts texts = openTexts(open.szApplicationName, sizeof open.szApplicationName,
                                    {open.dwApplicationVersionMajor, open.dwApplicationVersionMinor,
                                     open.dwApplicationBuildMajor, open.dwApplicationBuildMinor},
                                    {open.dwSimConnectVersionMajor, open.dwSimConnectVersionMinor,
                                     open.dwSimConnectBuildMajor, open.dwSimConnectBuildMinor});
        trace(texts.openText);
        return {Opened, std::move(texts)};
    }
    case SIMCONNECT_RECV_ID_EVENT: {
        // Pause and start or stop events are only traced. The caller gets an empty Dispatched
        // either way.
        if (size >= sizeof(SIMCONNECT_RECV_EVENT)) {
            switch (recordAs<SIMCONNECT_RECV_EVENT>(bytes, size).uEventID) {
            case SimStartEvent: OutputDebugStringA("Sim Start"); break;
            case SimStopEvent: OutputDebugStringA("Sim Stop"); break;
            case PauseEvent: OutputDebugStringA("Sim Pause"); break;
            default: break;
            }
        }
        return {};
    }
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA:
        return readObjectData(bytes, size);
    case SIMCONNECT_RECV_ID_WEATHER_OBSERVATION: {
        if (size < kObservationHeader)
            return {};
        // Observations for other request IDs are dropped, so only answers to
        // WeatherRequestObservation reach the caller.
        if (recordAs<SIMCONNECT_RECV_WEATHER_OBSERVATION>(bytes, size).dwRequestID != ObservationRequest)
            return {};
        const char *metar = reinterpret_cast<const char *>(bytes + kObservationHeader);
        // strnlen keeps the METAR inside the record even without a terminator. For example, 40
        // bytes past the header with no zero byte give a 40-character METAR.
        const std::size_t metarSize = strnlen(metar, size - kObservationHeader);
        // The Qt log decodes the text as local 8-bit, while the returned value goes through
        // fromMultibyte.
        qCDebug(lcHalvane).noquote() << QStringLiteral("WEATHER OBSERVATION: ") + QString::fromLocal8Bit(metar, int(metarSize));
        std::wstring observation = fromMultibyte(metar, metarSize);
        trace(L"\nWEATHER OBSERVATION: " + observation);
        return {ObservationAnswer, std::move(observation)};
    }
    case SIMCONNECT_RECV_ID_SYSTEM_STATE: {
        if (size < kSystemStateNeeded)
            return {};
        const auto state = recordAs<SIMCONNECT_RECV_SYSTEM_STATE>(bytes, size);
        // Subtracting first, after the lower bound is checked, tests the range from
        // FirstBarrierRequest up to kBarrierRequestIds IDs past it without overflowing the upper
        // bound.
        if (state.dwRequestID >= FirstBarrierRequest && state.dwRequestID - FirstBarrierRequest < kBarrierRequestIds)
            return {BarrierAnswer, Barrier{state.dwRequestID}};
        if (state.dwRequestID != SimStateRequest)
            return {};
        // An integer of 1 means running; any other value means not running.
        return {state.dwInteger == 1 ? SimRunning : SimNotRunning, {}};
    }
    case SIMCONNECT_RECV_ID_QUIT:
        return {Quit, {}};
    default:
        return {};
    }
}

SimConnectClient::Dispatched SimConnectClient::readObjectData(const unsigned char *record, std::size_t size)
{
    // The data begins where the header's variable tail would start, at kObjectDataHeader.
    if (size < kObjectDataHeader)
        return {};
    const auto header = recordAs<SIMCONNECT_RECV_SIMOBJECT_DATA>(record, size);
    const unsigned char *data = record + kObjectDataHeader;
    const std::size_t dataSize = size - kObjectDataHeader;

    switch (header.dwRequestID) {
    case AircraftRequest: {
        const auto block = blockFrom<AircraftBlock>(data, dataSize);
        if (!block)
            return {};
        // toAircraft writes into the kept m_aircraft and carries m_lastAirborneVs between answers,
        // so each reading depends on the one before it.
        toAircraft(*block, std::time(nullptr), m_lastAirborneVs, m_aircraft);
        const aviation::structs::AircraftData &aircraft = m_aircraft;
        trace(QString::asprintf("\nLat=%f  Lon=%f  IndAlt=%f Height=%f TAS=%f GS=%f WDir=%f WSp=%f "
                                "Vis=%f, SimOnGround=%i",
                                aircraft.Position.latitude(), aircraft.Position.longitude(),
                                double(aircraft.Alt), double(aircraft.Height), double(aircraft.TAS),
                                double(aircraft.GS), double(aircraft.WindAcDir),
                                double(aircraft.WindAcSpeed), double(aircraft.Vis),
                                int(aircraft.IsOnGround))
                  .toStdWString());
        return {AircraftAnswer, m_aircraft};
    }
    case FuelRequest: {
        const auto block = blockFrom<FuelBlock>(data, dataSize);
        if (!block)
            return {};
        return {FuelAnswer, toFuel(*block)};
    }
    case PayloadRequest:
        // A payload reply must hold at least its station count; toPayload reads the rest.
        if (dataSize < sizeof(std::int32_t))
            return {};
        return {PayloadAnswer, toPayload(data, dataSize)};
    case RadioRequest: {
        const auto block = blockFrom<RadioBlock>(data, dataSize);
        if (!block)
            return {};
        toRadios(*block, m_radios);
        const aviation::structs::AircraftRadios &radios = m_radios;
        trace(QString::asprintf("\nCom1Activ=%i  Com1Standby=%i  Com2Activ=%i  Com2Standby=%i",
                                int(radios[0]), int(radios[1]), int(radios[2]), int(radios[3]))
                  .toStdWString());
        return {RadioAnswer, m_radios};
    }
    default:
        return {};
    }
}

HRESULT SimConnectClient::SetFuelLevels(std::array<double, 11> levels)
{
    if (!m_handle)
        return E_FAIL;
    // The write definition is registered first. The data size is 11 doubles, or 88 bytes.
    define(FuelWriteDefinition);
    return m_calls->setDataOnSimObject(m_handle, FuelWriteDefinition, SIMCONNECT_OBJECT_ID_USER,
                                       SIMCONNECT_DATA_SET_FLAG_DEFAULT, 0,
                                       DWORD(sizeof(double) * levels.size()), levels.data());
}

HRESULT SimConnectClient::SetPayloadWeight(int station, double pounds)
{
    if (!m_handle)
        return E_FAIL;
    const QByteArray variable = "PAYLOAD STATION WEIGHT:" + QByteArray::number(station);
    // A one-datum definition is built for the requested station each time it is called.
    addDatum(PayloadWeightDefinition, variable.constData(), "Pounds", SIMCONNECT_DATATYPE_FLOAT64);
    if (m_calls->setDataOnSimObject(m_handle, PayloadWeightDefinition, SIMCONNECT_OBJECT_ID_USER,
                                    SIMCONNECT_DATA_SET_FLAG_DEFAULT, 0, sizeof pounds, &pounds)
        == E_FAIL)
        return E_FAIL;
    // The definition is cleared after a successful set, so the next call starts with only its own
    // station. Any result other than E_FAIL counts as success and becomes S_OK.
    return m_calls->clearDataDefinition(m_handle, PayloadWeightDefinition) == E_FAIL ? E_FAIL : S_OK;
}

HRESULT SimConnectClient::WeatherSetModeTheme(const char *themeName)
{
    return m_handle ? m_calls->weatherSetModeTheme(m_handle, themeName) : E_FAIL;
}

HRESULT SimConnectClient::WeatherSetModeCustom()
{
    return m_handle ? m_calls->weatherSetModeCustom(m_handle) : E_FAIL;
}

HRESULT SimConnectClient::WeatherSetObservation(const std::string &metarBytes)
{
    // Passes 0 as the library's seconds argument, with the METAR given as raw bytes.
    return m_handle ? m_calls->weatherSetObservation(m_handle, 0, metarBytes.c_str()) : E_FAIL;
}

HRESULT SimConnectClient::WeatherRequestObservation(float latitude, float longitude)
{
    // The answer comes later as an observation tagged ObservationRequest, which DispatchNext
    // returns as ObservationAnswer.
    return m_handle ? m_calls->weatherRequestObservationAtNearestStation(m_handle, ObservationRequest,
                                                                         latitude, longitude)
                    : E_FAIL;
}

HRESULT SimConnectClient::WeatherCreateStation(const char *icao, const char *name, float latitude,
                                               float longitude, float altitude)
{
    // Tagged StationRequest. No case in DispatchNext reads an answer under that ID.
    return m_handle ? m_calls->weatherCreateStation(m_handle, StationRequest, icao, name, latitude,
                                                    longitude, altitude)
                    : E_FAIL;
}
