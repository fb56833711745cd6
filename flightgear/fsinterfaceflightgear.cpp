#include "fsinterfaceflightgear.h"

#include "flightgearproperties.h"
#include "logtext.h"

#include <QStringList>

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

FsInterfaceFlightGear::~FsInterfaceFlightGear()
{
    stopBackgroundWork();
}

void FsInterfaceFlightGear::setTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    m_client.setTimeout(timeout);
}

void FsInterfaceFlightGear::logError(const QString &text)
{
    emit sigDebugString(kTag + text, LogLevel::Error);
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
        linkLost();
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

int FsInterfaceFlightGear::doConnect()
{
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
    emit sigDebugString(kTag + QStringLiteral("Connected to FlightGear %1 at %2:%3").arg(version, m_host).arg(m_port),
                        LogLevel::Info);
    return Done;
}

int FsInterfaceFlightGear::doDisconnect()
{
    connected = 0;
    m_client.close();
    return Done;
}

int FsInterfaceFlightGear::doSetWeatherModeCustom()
{
    return write(flightgear::customWeatherSets());
}

int FsInterfaceFlightGear::doGetFsType(int &fsType, QString &fsName)
{
    fsType = kFsType;
    fsName = m_version.empty() ? QStringLiteral("FlightGear")
                               : QStringLiteral("FlightGear ") + QString::fromStdString(m_version).trimmed();
    return Done;
}

int FsInterfaceFlightGear::doGetInterfaceType(int &interfaceType, QString &interfaceName)
{
    interfaceType = LinkKind::FlightGear;
    interfaceName = QStringLiteral("FlightGear");
    return Done;
}

int FsInterfaceFlightGear::doShowText(const std::string &text, int)
{
    return write(flightgear::textSets(text));
}

int FsInterfaceFlightGear::doRequestAircraft(aviation::structs::AircraftData &aircraft)
{
    std::vector<std::string> answers;
    if (!exchange(flightgear::aircraftGets(), &answers))
        return LinkError;
    aircraft = flightgear::aircraftFromAnswers(answers);
    aircraft.Landrate = m_landrate.next(aircraft.IsOnGround, aircraft.VS);
    return Done;
}

int FsInterfaceFlightGear::doRequestAircraftPayload(aviation::structs::AircraftPayload &payload)
{
    std::vector<std::string> answers;
    if (!exchange(flightgear::payloadGets(), &answers))
        return LinkError;
    payload = flightgear::payloadFromAnswers(answers);
    return Done;
}

int FsInterfaceFlightGear::doSetAircraftPayload(const aviation::structs::AircraftPayload &payload)
{
    return write(flightgear::payloadSets(payload));
}

int FsInterfaceFlightGear::doRequestAircraftFuel(aviation::structs::AircraftFuel &fuel)
{
    std::vector<std::string> answers;
    if (!exchange(flightgear::fuelGets(), &answers))
        return LinkError;
    fuel = flightgear::fuelFromAnswers(answers);
    return Done;
}

int FsInterfaceFlightGear::doSetAircraftFuel(const aviation::structs::AircraftFuel &fuel)
{
    // Which tanks the aircraft has, and their names, decide where each station goes.
    std::vector<std::string> answers;
    if (!exchange(flightgear::fuelGets(), &answers))
        return LinkError;
    const flightgear::FuelWrite sets = flightgear::fuelSets(fuel, flightgear::fuelFromAnswers(answers));
    if (!sets.unmatched.empty()) {
        QStringList stations;
        for (const int station : sets.unmatched)
            stations << QString::number(station);
        emit sigDebugString(kTag + QStringLiteral("Fuel not written: this aircraft has no tank at StationID %1")
                                       .arg(stations.join(QStringLiteral(", "))),
                            LogLevel::Warning);
        return NoSuchStation;
    }
    return write(sets.commands);
}

int FsInterfaceFlightGear::doSetXPWeather(const XPWeather &weather, int)
{
    return writeWeather(flightgear::xpWeatherSets(weather));
}

int FsInterfaceFlightGear::doSetWeatherMetar(const QString &metar)
{
    const std::string text = metar.simplified().toStdString();
    if (text.empty() || text.size() > PropsClient::kMaxValueLength) {
        logError(QStringLiteral("METAR refused: %1 characters").arg(text.size()));
        return LinkError;
    }
    std::vector<std::string> answers;
    if (!exchange(flightgear::metarSets(text), &answers))
        return LinkError;
    if (answers.empty() || answers.front() != "true") {
        logError(QStringLiteral("FlightGear cannot parse the METAR \"%1\"").arg(escapedForLog(metar.simplified())));
        return LinkError;
    }
    if (!exchange(flightgear::metarRestart()))
        return LinkError;
    return writeWeather({});
}

int FsInterfaceFlightGear::doSetNewWeather(const NewWeather &weather)
{
    return writeWeather(flightgear::newWeatherSets(weather));
}

int FsInterfaceFlightGear::doSetXPWind(const std::vector<XPWindLayer> &layers)
{
    return writeWeather(flightgear::xpWindSets(layers));
}

int FsInterfaceFlightGear::doSetWind(const Wind &wind)
{
    return writeWeather(flightgear::windSets(wind));
}

int FsInterfaceFlightGear::doRequestAircraftRadios(aviation::structs::AircraftRadios &radios)
{
    std::vector<std::string> answers;
    if (!exchange(flightgear::radioGets(), &answers))
        return LinkError;
    radios = flightgear::radiosFromAnswers(answers);
    return Done;
}

int FsInterfaceFlightGear::doSetAircraftRadios(const aviation::structs::AircraftRadios &radios)
{
    return write(flightgear::radioSets(radios));
}
