#include "fsinterfacesimconnect.h"

#include "aircraftradios.h"
#include "debugoutput.h"
#include "halvanelog.h"
#include "logtext.h"
#include "simconnectconversions.h"

#include <QDebug>

#include <chrono>
#include <mutex>

using namespace std::chrono_literals;

namespace {

const QString kTag = QStringLiteral("(Interface SimConnect) -");
constexpr int kPumpPasses = 10;
constexpr auto kPumpWait = 50ms;
// A METAR or theme the simulator takes gets no answer at all; the barrier behind it does. A
// simulator that answers nothing this long leaves the call's fate unknown.
constexpr auto kVerdictBound = 2000ms;
// The simulator answers an open with its open message, usually within a frame; a busy one
// (loading a flight) may take longer, and is still named in the first status answer. The bound
// keeps a simulator that never sends it from holding a status command past a client's default
// 5 s wait, with FSUIPC's connect before it where both links are in use.
constexpr auto kOpenBound = 3000ms;
constexpr int kAnswerPumps = 5;
constexpr int kSimStateCheckEvery = 10; // the check runs again when the counter passes this

} // namespace

FsInterfaceSimConnect::FsInterfaceSimConnect(QObject *parent)
    : FsInterfaceSimConnect(std::make_unique<SimConnectLibrary>(), parent)
{
}

FsInterfaceSimConnect::FsInterfaceSimConnect(std::unique_ptr<SimConnectCalls> calls, QObject *parent)
    : FsInterfaceBase(parent)
    , m_client(std::move(calls))
{
}

FsInterfaceSimConnect::~FsInterfaceSimConnect()
{
    stopBackgroundWork();
}

int FsInterfaceSimConnect::PumpMessagesNow()
{
    std::lock_guard<std::mutex> lock(operationMutex());
    return PumpMessages();
}

SimConnectClient::Dispatched FsInterfaceSimConnect::dispatch()
{
    SimConnectClient::Dispatched dispatched = m_client.DispatchNext();
    if (const auto *exception = dispatched.get<SimConnectException>())
        m_lastException = exception->text;
    else if (const auto *open = dispatched.get<simconnectdata::OpenTexts>())
        m_open = *open;
    return dispatched;
}

void FsInterfaceSimConnect::takeMessage(const SimConnectClient::Dispatched &dispatched)
{
    if (const auto *open = dispatched.get<simconnectdata::OpenTexts>())
        emit sigDebugString(kTag + QLatin1Char(' ') + escapedForLog(QString::fromStdWString(open->openText).trimmed()),
                            LogLevel::Info);
    else if (const auto *aircraft = dispatched.get<aviation::structs::AircraftData>())
        m_lastAircraft = *aircraft;
    else if (const auto *fuel = dispatched.get<aviation::structs::AircraftFuel>())
        m_lastFuel = *fuel;
    else if (const auto *payload = dispatched.get<aviation::structs::AircraftPayload>())
        m_lastPayload = *payload;
    else if (const auto *radios = dispatched.get<aviation::structs::AircraftRadios>())
        m_lastRadios = *radios;
    else if (const auto *exception = dispatched.get<SimConnectException>())
        emit sigDebugString(kTag + QString::fromStdWString(exception->text), LogLevel::Error);
}

int FsInterfaceSimConnect::PumpMessages(bool stateCheck)
{
    int result = SimConnectClient::NoMessage;
    for (int pass = 1; pass <= kPumpPasses; ++pass) {
        const SimConnectClient::Dispatched dispatched = dispatch();
        takeMessage(dispatched);
        result = dispatched.message;
        if (result == SimConnectClient::Quit) {
            linkLost();
            return result;
        }
        switch (result) {
        case SimConnectClient::Opened:
        case SimConnectClient::AircraftAnswer:
        case SimConnectClient::FuelAnswer:
        case SimConnectClient::PayloadAnswer:
        case SimConnectClient::RadioAnswer:
        case SimConnectClient::SimNotRunning:
            return result;
        case SimConnectClient::SimRunning:
            // Ends the state check at once; a late answer met by another pump is passed over.
            if (stateCheck)
                return result;
            result = SimConnectClient::NoMessage;
            break;
        default:
            break;
        }
        // Waiting after the last pass could not change the result.
        if (pass < kPumpPasses)
            m_client.WaitForDispatch(kPumpWait);
    }
    return result;
}

void FsInterfaceSimConnect::logRequest(const char *what)
{
    qCDebug(lcHalvane).noquote() << QStringLiteral("Request %1, SentId: %2")
                              .arg(QLatin1String(what))
                              .arg(m_client.LastSentPacketId());
}

int FsInterfaceSimConnect::doConnect()
{
    // A link already open answers as it is; opening again would only cost the simulator's answer.
    if (connected && m_client.isOpen() && !quitWaiting())
        return Done;
    m_client.Close();
    if (const std::string problem = m_client.libraryProblem(); !problem.empty()) {
        // Once: Auto and the background reconnect try again and again.
        if (!m_libraryProblemLogged)
            emit sigDebugString(kTag + QLatin1Char(' ') + QString::fromStdString(problem), LogLevel::Error);
        m_libraryProblemLogged = true;
        return ConnectFailed;
    }
    if (m_client.Open() == E_FAIL) {
        emit sigDebugString(kTag + QStringLiteral(" Connect HRESULT FAILED"), LogLevel::Error);
        return ConnectFailed;
    }
    const bool opened = awaitOpen();
    if (m_client.Init() == E_FAIL) {
        emit sigDebugString(kTag + QStringLiteral(" Init HRESULT FAILED"), LogLevel::Error);
        m_client.Close();
        return ConnectFailed;
    }
    // The open message may still come: the pump keeps it, as any later one would.
    if (!opened)
        PumpMessages();
    connected = 1;
    return Done;
}

bool FsInterfaceSimConnect::awaitOpen()
{
    const auto deadline = std::chrono::steady_clock::now() + kOpenBound;
    for (;;) {
        const SimConnectClient::Dispatched dispatched = dispatch();
        takeMessage(dispatched);
        if (dispatched.message == SimConnectClient::Opened)
            return true;
        if (dispatched.message == SimConnectClient::Quit)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !m_client.WaitForDispatch(left))
            break;
    }
    emit sigDebugString(kTag + QStringLiteral(" the simulator sent no open message within %1 ms; going on without it")
                                   .arg(std::int64_t(kOpenBound.count())),
                        LogLevel::Warning);
    return false;
}

bool FsInterfaceSimConnect::quitWaiting()
{
    // Only what waits already: this must not hold a status command.
    for (int message = 0; message < kPumpPasses; ++message) {
        const SimConnectClient::Dispatched dispatched = dispatch();
        if (dispatched.message == SimConnectClient::Quit)
            return true;
        takeMessage(dispatched);
        if (!m_client.WaitForDispatch(0ms))
            return false;
    }
    return false;
}

int FsInterfaceSimConnect::doDisconnect()
{
    connected = 0;
    return m_client.Close() == 1 ? LinkError : Done;
}

int FsInterfaceSimConnect::doGetFsType(int &fsType, QString &fsName)
{
    fsName = QString::fromStdWString(m_open.appName);
    if (const auto type = simconnectdata::fsTypeOf(m_open.appVersionText))
        fsType = *type;
    return Done;
}

int FsInterfaceSimConnect::doGetInterfaceType(int &interfaceType, QString &interfaceName)
{
    interfaceType = LinkKind::SimConnect;
    interfaceName = QStringLiteral("SimConnect");
    return Done;
}

int FsInterfaceSimConnect::doShowText(const std::string &text, int seconds)
{
    if (m_client.ShowText(text, seconds) != S_OK) {
        emit sigDebugString(kTag + QStringLiteral(" error: %1").arg(QString::fromStdWString(m_lastException)),
                            LogLevel::Error);
        return LinkError;
    }
    return Done;
}

int FsInterfaceSimConnect::doRequestAircraft(aviation::structs::AircraftData &aircraft)
{
    m_client.RequestAircraftData();
    logRequest("Aircraft");
    const int result = PumpMessages();
    if (result == SimConnectClient::AircraftAnswer) {
        aircraft = m_lastAircraft;
        if (m_simStateCheck == 0) {
            m_client.RequestSimState();
            if (PumpMessages(true) == SimConnectClient::SimNotRunning)
                return SimulatorNotRunning;
        }
        if (++m_simStateCheck > kSimStateCheckEvery)
            m_simStateCheck = 0;
        return Done;
    }
    if (result == SimConnectClient::SimNotRunning)
        return SimulatorNotRunning;
    emit sigDebugString(kTag + QStringLiteral(" Get Aircraft Data failed"), LogLevel::Error);
    return LinkError;
}

int FsInterfaceSimConnect::doRequestAircraftPayload(aviation::structs::AircraftPayload &payload)
{
    m_client.RequestPayloadData();
    logRequest("AircraftPayload");
    for (int pump = 0; pump < kAnswerPumps; ++pump) {
        if (PumpMessages() == SimConnectClient::PayloadAnswer) {
            payload = m_lastPayload;
            break;
        }
    }
    return Done;
}

int FsInterfaceSimConnect::doSetAircraftPayload(const aviation::structs::AircraftPayload &payload)
{
    for (std::size_t n = 1; n <= payload.Stations.size(); ++n) {
        if (m_client.SetPayloadWeight(int(n), payload.Stations[n - 1].Weight) == E_FAIL)
            break;
    }
    return Done;
}

int FsInterfaceSimConnect::doRequestAircraftFuel(aviation::structs::AircraftFuel &fuel)
{
    m_client.RequestFuelData();
    logRequest("AircraftFuel");
    for (int pump = 0; pump < kAnswerPumps; ++pump) {
        if (PumpMessages() == SimConnectClient::FuelAnswer) {
            fuel = m_lastFuel;
            break;
        }
    }
    return Done;
}

int FsInterfaceSimConnect::doSetAircraftFuel(const aviation::structs::AircraftFuel &fuel)
{
    m_client.SetFuelLevels(simconnectdata::fuelLevels(fuel));
    return Done;
}

bool FsInterfaceSimConnect::weatherAllowed()
{
    if (simconnectdata::takesWeather(m_open))
        return true;
    if (!m_noWeatherLogged) {
        m_noWeatherLogged = true;
        emit sigDebugString(kTag + QStringLiteral(" %1 (%2) takes no weather through SimConnect; METARs, themes "
                                                  "and the custom weather mode are not sent to it")
                                       .arg(escapedForLog(QString::fromStdWString(m_open.appName)),
                                            QString::fromStdWString(m_open.appVersionText)),
                            LogLevel::Warning);
    }
    return false;
}

int FsInterfaceSimConnect::doSetWeatherModeCustom()
{
    if (!weatherAllowed())
        return LinkError;
    m_client.WeatherSetModeTheme(nullptr);
    return m_client.WeatherSetModeCustom() == S_OK ? Done : LinkError;
}

int FsInterfaceSimConnect::doSetWeatherMetar(const QString &metar)
{
    if (!weatherAllowed())
        return LinkError;
    const std::optional<std::string> bytes = simconnectdata::metarBytes(metar);
    if (!bytes)
        return LinkError;
    m_lastException.clear();
    const HRESULT result = m_client.WeatherSetObservation(*bytes);
    const DWORD sendId = m_client.LastSentPacketId();
    OutputDebugStringW((L"\n" + metar.toStdWString()).c_str());
    OutputDebugStringA(QByteArray::number(qint32(sendId)).constData());
    if (result == E_FAIL)
        return LinkError;
    // The simulator refuses a METAR with an exception after the call went out: answering "OK"
    // for it would report a failure as success, so its verdict is awaited, known by its packet.
    const Verdict verdict = awaitVerdict(sendId, "METAR");
    if (verdict == Verdict::Refused)
        emit sigDebugString(kTag + QStringLiteral(" error: %1").arg(QString::fromStdWString(m_lastException)),
                            LogLevel::Error);
    return verdict == Verdict::Taken ? Done : LinkError;
}

FsInterfaceSimConnect::Verdict FsInterfaceSimConnect::awaitVerdict(DWORD sendId, const char *what)
{
    const DWORD barrier = m_client.RequestBarrier();
    const auto deadline = std::chrono::steady_clock::now() + kVerdictBound;
    for (;;) {
        const SimConnectClient::Dispatched dispatched = dispatch();
        if (dispatched.message == SimConnectClient::Quit) {
            linkLost();
            return Verdict::Unanswered;
        }
        const auto *exception = dispatched.get<SimConnectException>();
        if (exception && exception->sendId == sendId)
            return Verdict::Refused;
        const auto *answer = dispatched.get<SimConnectClient::Barrier>();
        if (answer && answer->requestId == barrier)
            return Verdict::Taken;
        takeMessage(dispatched);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !m_client.WaitForDispatch(left))
            break;
    }
    emit sigDebugString(kTag + QStringLiteral(" the simulator answered nothing within %1 ms of the %2; "
                                              "it may have refused it")
                                   .arg(std::int64_t(kVerdictBound.count()))
                                   .arg(QLatin1String(what)),
                        LogLevel::Warning);
    return Verdict::Unanswered;
}

int FsInterfaceSimConnect::doSetWeatherTheme(const std::string &themeName)
{
    if (!weatherAllowed())
        return LinkError;
    m_lastException.clear();
    const HRESULT result = m_client.WeatherSetModeTheme(themeName.c_str());
    const DWORD sendId = m_client.LastSentPacketId();
    OutputDebugStringA(("set weather " + themeName).c_str());
    // An unknown theme is refused the same way as a bad METAR.
    return result == S_OK && awaitVerdict(sendId, "theme") == Verdict::Taken ? Done : LinkError;
}

int FsInterfaceSimConnect::doRequestWeatherObservation(QString &metar, double latitude, double longitude)
{
    if (!weatherAllowed())
        return LinkError;
    const HRESULT result = m_client.WeatherRequestObservation(float(latitude), float(longitude));
    if (result != S_OK)
        return LinkError;
    const SimConnectClient::Dispatched dispatched = dispatch();
    if (const auto *observation = dispatched.get<std::wstring>())
        metar = QString::fromStdWString(*observation);
    return Done;
}

int FsInterfaceSimConnect::doCreateWeatherStation(const char *icao, const char *name, float latitude,
                                                  float longitude, float altitude)
{
    if (!weatherAllowed())
        return StationNotCreated;
    return m_client.WeatherCreateStation(icao, name, latitude, longitude, altitude) == S_OK
               ? Done
               : StationNotCreated;
}

int FsInterfaceSimConnect::doRequestAircraftRadios(aviation::structs::AircraftRadios &radios)
{
    m_client.RequestRadioData();
    logRequest("Aircraft");
    if (PumpMessages() != SimConnectClient::RadioAnswer)
        return NotSupported;
    radios = m_lastRadios;
    radios[aviation::structs::AircraftRadios::Transponder] =
        quint16(BcdToInt(radios[aviation::structs::AircraftRadios::Transponder]));
    return Done;
}

int FsInterfaceSimConnect::doLoadFlightPlan(const QString &path)
{
    return m_client.LoadFlightPlan(path.toUtf8().toStdString()) == S_OK ? Done : FlightPlanNotLoaded;
}
