#include "fsinterfacexplane.h"

#include "xplaneclient.h"
#include "xplanedatarefs.h"
#include "xplaneweather.h"

#include <QDate>
#include <QStringList>

#include <cmath>
#include <utility>

namespace {

const QString kTag = QStringLiteral("(Interface X-Plane) - ");
// How near a value read back must be to the one written (relative; never below 0.01).
constexpr double kTolerance = 1e-4;

} // namespace

FsInterfaceXPlane::FsInterfaceXPlane(QString host, quint16 port, quint16 localPort, QObject *parent)
    : FsInterfaceBase(parent)
    , m_host(std::move(host))
    , m_port(port)
    , m_localPort(localPort)
    , m_paths(xplane::subscriptionPaths())
{
}

FsInterfaceXPlane::~FsInterfaceXPlane()
{
    stopBackgroundWork();
}

void FsInterfaceXPlane::setTiming(Timing timing)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    m_timing = timing;
}

void FsInterfaceXPlane::logError(const QString &text)
{
    emit sigDebugString(kTag + text, LogLevel::Error);
}

QString FsInterfaceXPlane::where() const
{
    if (m_client && !m_client->target().isEmpty())
        return m_client->target();
    return m_host.isEmpty() ? QStringLiteral("(by its beacon)") : QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

bool FsInterfaceXPlane::read(const std::vector<int> &indices, std::vector<float> &values)
{
    if (!m_client || !connected)
        return false;
    checkClouds();
    if (m_client->waitFresh(indices, m_timing.freshness, m_timing.wait, values))
        return true;
    const auto silence = xplane::XPlaneClient::Clock::now() - m_client->lastHeard();
    if (silence >= m_timing.lostAfter) {
        logError(QStringLiteral("X-Plane at %1 lost: nothing heard for %2 ms")
                     .arg(where())
                     .arg(std::chrono::duration_cast<std::chrono::milliseconds>(silence).count()));
        m_client->stop();
        linkLost();
    } else {
        logError(QStringLiteral("X-Plane at %1 sent no values newer than %2 ms").arg(where()).arg(m_timing.freshness.count()));
    }
    return false;
}

int FsInterfaceXPlane::write(const std::vector<std::pair<int, float>> &writes, const char *what)
{
    if (!m_client || !connected)
        return LinkError;
    checkClouds();
    const auto sent = xplane::XPlaneClient::Clock::now();
    send(writes);
    // DREF has no answer: only the subscription can say X-Plane took the values.
    if (m_client->waitWritten(writes, sent, kTolerance, m_timing.wait))
        return Done;
    logError(QStringLiteral("X-Plane at %1 did not take the %2 within %3 ms (a dataref not writable, or X-Plane gone)")
                 .arg(where(), QLatin1String(what)).arg(m_timing.wait.count()));
    return LinkError;
}

void FsInterfaceXPlane::send(const std::vector<std::pair<int, float>> &writes)
{
    for (const auto &[index, value] : writes)
        m_client->write(m_paths[static_cast<std::size_t>(index)], value);
}

int FsInterfaceXPlane::writeWeather(const xplane::WeatherWrites &writes)
{
    if (!m_client || !connected)
        return LinkError;
    const auto sent = xplane::XPlaneClient::Clock::now();
    send(writes.unconfirmed);
    send(writes.atUpdate);
    const int result = write(writes.now, "weather");
    if (result == Done && !writes.atUpdate.empty()) {
        m_clouds = writes.atUpdate;
        m_cloudsSent = sent;
    }
    return result;
}

void FsInterfaceXPlane::checkClouds()
{
    if (m_clouds.empty())
        return;
    if (m_client->waitWritten(m_clouds, m_cloudsSent, kTolerance, std::chrono::milliseconds(0))) {
        m_clouds.clear();
        return;
    }
    if (xplane::XPlaneClient::Clock::now() - m_cloudsSent < m_timing.cloudsWait)
        return;
    m_clouds.clear();
    logError(QStringLiteral("X-Plane at %1 did not take the clouds within %2 ms (a dataref not writable, or X-Plane gone)")
                 .arg(where()).arg(m_timing.cloudsWait.count()));
}

int FsInterfaceXPlane::doConnect()
{
    if (!m_client)
        m_client = std::make_unique<xplane::XPlaneClient>(m_paths, m_host, m_port, m_localPort);
    QString error;
    if (!m_client->start(&error)) {
        logError(QStringLiteral("Could not connect to X-Plane at %1: %2").arg(where(), error));
        return ConnectFailed;
    }
    std::vector<float> values;
    const int version = xplane::indexOf(xplane::Ref::Version);
    if (!m_client->waitFresh({version}, m_timing.freshness, m_timing.wait, values)) {
        logError(QStringLiteral("Could not connect to X-Plane at %1: no answer within %2 ms")
                     .arg(where()).arg(m_timing.wait.count()));
        m_client->stop();
        return ConnectFailed;
    }
    m_version = static_cast<int>(std::lround(values[static_cast<std::size_t>(version)]));
    if (m_version <= 0)
        m_version = m_client->beaconVersion();
    connected = 1;
    emit sigDebugString(kTag + QStringLiteral("Connected to X-Plane %1 at %2").arg(xplane::versionName(m_version), where()),
                        LogLevel::Info);
    return Done;
}

int FsInterfaceXPlane::doDisconnect()
{
    connected = 0;
    if (m_client)
        m_client->stop();
    return Done;
}

int FsInterfaceXPlane::doGetFsType(int &fsType, QString &fsName)
{
    fsType = kFsType;
    const QString version = xplane::versionName(m_version);
    fsName = version.isEmpty() ? QStringLiteral("X-Plane") : QStringLiteral("X-Plane ") + version;
    return Done;
}

int FsInterfaceXPlane::doGetInterfaceType(int &interfaceType, QString &interfaceName)
{
    interfaceType = LinkKind::XPlane;
    interfaceName = QStringLiteral("X-Plane");
    return Done;
}

int FsInterfaceXPlane::doShowText(const std::string &, int)
{
    return NotSupported;
}

int FsInterfaceXPlane::doSetWeatherMetar(const QString &)
{
    emit sigDebugString(kTag + QStringLiteral("METAR not written: X-Plane takes no METAR over its UDP interface"),
                        LogLevel::Warning);
    return NotSupported;
}

int FsInterfaceXPlane::doRequestAircraft(aviation::structs::AircraftData &aircraft)
{
    std::vector<float> values;
    if (!read(xplane::aircraftIndices(), values))
        return LinkError;
    // X-Plane keeps no year: the machine's.
    aircraft = xplane::aircraftFromValues(values, QDate::currentDate().year());
    aircraft.Landrate = m_landrate.next(aircraft.IsOnGround, aircraft.VS);
    return Done;
}

int FsInterfaceXPlane::doRequestAircraftPayload(aviation::structs::AircraftPayload &payload)
{
    std::vector<float> values;
    if (!read(xplane::payloadIndices(), values))
        return LinkError;
    payload = xplane::payloadFromValues(values);
    return Done;
}

int FsInterfaceXPlane::doRequestAircraftFuel(aviation::structs::AircraftFuel &fuel)
{
    std::vector<float> values;
    if (!read(xplane::fuelIndices(), values))
        return LinkError;
    fuel = xplane::fuelFromValues(values);
    return Done;
}

int FsInterfaceXPlane::doRequestAircraftRadios(aviation::structs::AircraftRadios &radios)
{
    std::vector<float> values;
    if (!read(xplane::radioIndices(), values))
        return LinkError;
    radios = xplane::radiosFromValues(values);
    return Done;
}

int FsInterfaceXPlane::doSetAircraftPayload(const aviation::structs::AircraftPayload &payload)
{
    return write(xplane::payloadWrites(payload), "payload");
}

int FsInterfaceXPlane::doSetAircraftFuel(const aviation::structs::AircraftFuel &fuel)
{
    // The tanks X-Plane has, and their capacities, decide where each station goes.
    std::vector<float> values;
    if (!read(xplane::fuelIndices(), values))
        return LinkError;
    const xplane::FuelWrites writes = xplane::fuelWrites(fuel, values);
    if (!writes.unmatched.empty()) {
        QStringList stations;
        for (const int station : writes.unmatched)
            stations << QString::number(station);
        emit sigDebugString(kTag + QStringLiteral("Fuel not written: this aircraft has no tank at StationID %1")
                                       .arg(stations.join(QStringLiteral(", "))),
                            LogLevel::Warning);
        return NoSuchStation;
    }
    return write(writes.writes, "fuel");
}

int FsInterfaceXPlane::doSetAircraftRadios(const aviation::structs::AircraftRadios &radios)
{
    return write(xplane::radioWrites(radios), "radios");
}

int FsInterfaceXPlane::doSetXPWeather(const XPWeather &weather, int)
{
    return writeWeather(xplane::xpWeatherWrites(weather, xplane::majorVersion(m_version)));
}

int FsInterfaceXPlane::doSetNewWeather(const NewWeather &weather)
{
    return writeWeather(xplane::newWeatherWrites(weather, xplane::majorVersion(m_version)));
}

int FsInterfaceXPlane::doSetXPWind(const std::vector<XPWindLayer> &layers)
{
    return writeWeather(xplane::xpWindWrites(layers, xplane::majorVersion(m_version)));
}

int FsInterfaceXPlane::doSetWind(const Wind &wind)
{
    return writeWeather(xplane::windWrites(wind, xplane::majorVersion(m_version)));
}
