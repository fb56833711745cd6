#include "fsinterfaceflightgear.h"

#include "flightgearproperties.h"

#include <utility>

namespace {

const QString kTag = QStringLiteral("(Interface FlightGear) - ");

} // namespace

FsInterfaceFlightGear::FsInterfaceFlightGear(QString host, quint16 port, QObject *parent)
    : FsInterfaceBase(parent)
    , m_host(std::move(host))
    , m_port(port)
{
}

FsInterfaceFlightGear::~FsInterfaceFlightGear() = default;

void FsInterfaceFlightGear::setTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    m_client.setTimeout(timeout);
}

void FsInterfaceFlightGear::logError(const QString &text)
{
    emit sigDebugString(kTag + text, 3);
}

bool FsInterfaceFlightGear::exchange(std::vector<std::string> commands, std::vector<std::string> *answers)
{
    if (!m_client.isOpen())
        return false;
    commands.push_back(flightgear::get(flightgear::kVersionProperty));
    std::vector<std::string> received;
    if (!m_client.exchange(commands, received)) {
        logError(QStringLiteral("FlightGear at %1:%2 lost: %3").arg(m_host).arg(m_port)
                     .arg(QString::fromStdString(m_client.error())));
        return false;
    }
    // Anything else there means the answers do not belong to these questions.
    if (received.back() != m_version) {
        m_client.close();
        logError(QStringLiteral("FlightGear at %1:%2 answered out of step; link closed").arg(m_host).arg(m_port));
        return false;
    }
    received.pop_back();
    if (answers)
        *answers = std::move(received);
    return true;
}

int FsInterfaceFlightGear::write(const std::vector<std::string> &commands)
{
    return exchange(commands) ? Done : LinkError;
}

int FsInterfaceFlightGear::writeWeather(const std::vector<std::string> &commands)
{
    std::vector<std::string> first = commands;
    const std::vector<std::string> off = flightgear::environmentOff();
    first.insert(first.end(), off.begin(), off.end());
    // The filters see "off" in one frame and "on" in a later one, so they restart at the new values.
    return exchange(first) && exchange(flightgear::environmentOn()) ? Done : LinkError;
}

int FsInterfaceFlightGear::Connect()
{
    std::lock_guard<std::mutex> operation(operationMutex());
    std::vector<std::string> answers;
    if (!m_client.open(m_host.toStdString(), m_port)
        || !m_client.exchange({flightgear::get(flightgear::kVersionProperty)}, answers)) {
        logError(QStringLiteral("Could not connect to FlightGear at %1:%2: %3").arg(m_host).arg(m_port)
                     .arg(QString::fromStdString(m_client.error())));
        return ConnectFailed;
    }
    const QString version = QString::fromStdString(answers.front()).trimmed();
    // A version is digits and points; anything else is not FlightGear's property server.
    if (version.isEmpty() || !version.at(0).isDigit() || version.size() > 32) {
        m_client.close();
        logError(QStringLiteral("Could not connect to FlightGear at %1:%2: it does not answer as FlightGear")
                     .arg(m_host).arg(m_port));
        return ConnectFailed;
    }
    m_version = answers.front();
    connected = 1;
    emit sigDebugString(kTag + QStringLiteral("Connected to FlightGear %1 at %2:%3").arg(version, m_host).arg(m_port), 1);
    return Done;
}

int FsInterfaceFlightGear::Disconnect()
{
    std::lock_guard<std::mutex> operation(operationMutex());
    m_client.close();
    return Done;
}

int FsInterfaceFlightGear::SetWeatherModeCustom()
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return write(flightgear::customWeatherSets());
}

int FsInterfaceFlightGear::GetFsType(int &fsType, QString &fsName)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    fsType = kFsType;
    fsName = m_version.empty() ? QStringLiteral("FlightGear")
                               : QStringLiteral("FlightGear ") + QString::fromStdString(m_version).trimmed();
    return Done;
}

int FsInterfaceFlightGear::GetInterfaceType(int &interfaceType, QString &interfaceName)
{
    interfaceType = kInterfaceType;
    interfaceName = QStringLiteral("FlightGear");
    return Done;
}

int FsInterfaceFlightGear::ShowText(const std::string &text, int)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return write(flightgear::textSets(text));
}

int FsInterfaceFlightGear::RequestAircraft(aviation::structs::AircraftData &aircraft)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    std::vector<std::string> answers;
    if (!exchange(flightgear::aircraftGets(), &answers))
        return LinkError;
    aircraft = flightgear::aircraftFromAnswers(answers);
    // The vertical speed of the last airborne sample before the first one on the ground.
    if (aircraft.IsOnGround) {
        if (m_lastAirborneVs != 0) {
            m_landrate = m_lastAirborneVs;
            m_lastAirborneVs = 0;
        }
    } else {
        m_landrate = 0;
        m_lastAirborneVs = aircraft.VS;
    }
    aircraft.Landrate = m_landrate;
    return Done;
}

int FsInterfaceFlightGear::RequestAircraftPayload(aviation::structs::AircraftPayload &payload)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    std::vector<std::string> answers;
    if (!exchange(flightgear::payloadGets(), &answers))
        return LinkError;
    payload = flightgear::payloadFromAnswers(answers);
    return Done;
}

int FsInterfaceFlightGear::SetAircraftPayload(const aviation::structs::AircraftPayload &payload)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return write(flightgear::payloadSets(payload));
}

int FsInterfaceFlightGear::RequestAircraftFuel(aviation::structs::AircraftFuel &fuel)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    std::vector<std::string> answers;
    if (!exchange(flightgear::fuelGets(), &answers))
        return LinkError;
    fuel = flightgear::fuelFromAnswers(answers);
    return Done;
}

int FsInterfaceFlightGear::SetAircraftFuel(const aviation::structs::AircraftFuel &fuel)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return write(flightgear::fuelSets(fuel));
}

int FsInterfaceFlightGear::SetXPWeather(const XPWeather &weather, int)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return writeWeather(flightgear::xpWeatherSets(weather));
}

int FsInterfaceFlightGear::SetWeatherMetar(const QString &metar)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    const std::string text = metar.simplified().toStdString();
    if (text.empty() || text.size() > PropsClient::kMaxValueLength) {
        logError(QStringLiteral("METAR refused: %1 characters").arg(text.size()));
        return LinkError;
    }
    std::vector<std::string> answers;
    if (!exchange(flightgear::metarSets(text), &answers))
        return LinkError;
    if (answers.empty() || answers.front() != "true") {
        logError(QStringLiteral("FlightGear cannot parse the METAR \"%1\"").arg(metar.simplified()));
        return LinkError;
    }
    if (!exchange(flightgear::metarRestart()))
        return LinkError;
    return writeWeather({});
}

int FsInterfaceFlightGear::SetNewWeather(const NewWeather &weather)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return writeWeather(flightgear::newWeatherSets(weather));
}

int FsInterfaceFlightGear::SetXPWind(const std::vector<XPWindLayer> &layers)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return writeWeather(flightgear::xpWindSets(layers));
}

int FsInterfaceFlightGear::SetWind(const Wind &wind)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return writeWeather(flightgear::windSets(wind));
}

int FsInterfaceFlightGear::RequestAircraftRadios(aviation::structs::AircraftRadios &radios)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    std::vector<std::string> answers;
    if (!exchange(flightgear::radioGets(), &answers))
        return LinkError;
    radios = flightgear::radiosFromAnswers(answers);
    return Done;
}

int FsInterfaceFlightGear::SetAircraftRadios(const aviation::structs::AircraftRadios &radios)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return write(flightgear::radioSets(radios));
}
