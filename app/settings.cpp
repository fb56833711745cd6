#include "settings.h"

#include "fsbmessage.h"
#include "halvanelog.h"
#include "linkfactory.h"
#include "protocolids.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <iterator>
#include <limits>

enum class Settings::Key : int {
    Ip,
    Port,
    InterfaceType,
    PortUdp,
    PathFs,
    WindowGeometry,
    WindowState,
    InstallPath,
    LogFile,
    MinimizeToTray,
    StartServerOnLaunch,
    FlightGearHost,
    FlightGearPort,
    XPlaneHost,
    XPlanePort,
    XPlaneLocalPort,
    Count
};

namespace {

using Key = Settings::Key;

constexpr const char *kKeys[] = {
    "interface/ip",
    "interface/port",
    "interface/interfacetype",
    "interface/portudp",
    "interface/pathfs",
    "main/windowgeometry",
    "main/windowstate",
    "main/halvaneinstallpath",
    "main/logfile",
    "main/minimizetotray",
    "main/startserveronlaunch",
    "flightgear/host",
    "flightgear/port",
    "xplane/host",
    "xplane/port",
    "xplane/localport",
};
static_assert(std::size(kKeys) == static_cast<std::size_t>(Key::Count), "one name per key");

constexpr const char *name(Key key) { return kKeys[static_cast<std::size_t>(key)]; }

struct LimitKey
{
    const char *key;
    int ServerLimits::*field;
    int lowest;
    int highest;
};

// Keep-alive times and probes end where the system's own ranges end (Linux's, the narrower).
constexpr LimitKey kLimitKeys[] = {
    {"limits/maxclients", &ServerLimits::maxClients, 1, std::numeric_limits<int>::max()},
    {"limits/maxmessagebytes", &ServerLimits::maxMessageBytes, 1, static_cast<int>(FsbMessage::kMaxLength)},
    {"limits/maxbufferedbytes", &ServerLimits::maxBufferedBytes, 1, std::numeric_limits<int>::max()},
    {"limits/maxudptargets", &ServerLimits::maxUdpTargets, 1, std::numeric_limits<int>::max()},
    {"limits/keepaliveidle", &ServerLimits::keepAliveIdleSeconds, 1, 32767},
    {"limits/keepaliveinterval", &ServerLimits::keepAliveIntervalSeconds, 1, 32767},
    {"limits/keepaliveprobes", &ServerLimits::keepAliveProbes, 1, 127},
};

} // namespace

Settings::Settings(QObject *parent)
    : Settings(QString::fromLatin1(kFileName), parent)
{
}

Settings::Settings(const QString &fileName, QObject *parent)
    : QObject(parent)
    , m_settings(fileName, QSettings::IniFormat)
{
    qCDebug(lcHalvane).noquote() << "Expecting settings at" << m_settings.fileName();
}

Settings::~Settings()
{
    sync();
}

QVariant Settings::value(Key key, const QVariant &defaultValue) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings.value(QLatin1String(name(key)), defaultValue);
}

void Settings::setValue(Key key, const QVariant &value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.setValue(QLatin1String(name(key)), value);
}

QString Settings::fileName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings.fileName();
}

void Settings::sync()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.sync();
}

QString Settings::ip() const { return value(Key::Ip, QStringLiteral("192.168.2.40")).toString(); }
void Settings::setIp(const QString &ip) { setValue(Key::Ip, ip); }
int Settings::port() const { return value(Key::Port, DefaultPort::Tcp).toInt(); }
void Settings::setPort(int port) { setValue(Key::Port, port); }
int Settings::interfaceType() const { return value(Key::InterfaceType, kDefaultLinkKind).toInt(); }
void Settings::setInterfaceType(int type) { setValue(Key::InterfaceType, type); }
int Settings::portUdp() const { return value(Key::PortUdp, DefaultPort::FirstUdp).toInt(); }
void Settings::setPortUdp(int port) { setValue(Key::PortUdp, port); }
QString Settings::pathFs() const { return value(Key::PathFs, QStringLiteral("./")).toString(); }
void Settings::setPathFs(const QString &path) { setValue(Key::PathFs, path); }
QByteArray Settings::windowGeometry() const { return value(Key::WindowGeometry, QByteArray()).toByteArray(); }
void Settings::setWindowGeometry(const QByteArray &geometry) { setValue(Key::WindowGeometry, geometry); }
QByteArray Settings::windowState() const { return value(Key::WindowState, QByteArray()).toByteArray(); }
void Settings::setWindowState(const QByteArray &state) { setValue(Key::WindowState, state); }
QString Settings::installPath() const
{
    return value(Key::InstallPath, QStringLiteral("C:/Program Files (x86)/Halvane 3.0")).toString();
}
void Settings::setInstallPath(const QString &path) { setValue(Key::InstallPath, path); }
bool Settings::logFileEnabled() const { return value(Key::LogFile, true).toBool(); }
void Settings::setLogFileEnabled(bool enabled) { setValue(Key::LogFile, enabled); }
bool Settings::minimizeToTray() const { return value(Key::MinimizeToTray, false).toBool(); }
void Settings::setMinimizeToTray(bool enabled) { setValue(Key::MinimizeToTray, enabled); }
bool Settings::startServerOnLaunch() const { return value(Key::StartServerOnLaunch, false).toBool(); }
void Settings::setStartServerOnLaunch(bool enabled) { setValue(Key::StartServerOnLaunch, enabled); }

QString Settings::logFilePath() const
{
    return QFileInfo(fileName()).absoluteDir().filePath(QString::fromLatin1(kLogFileName));
}

QString Settings::flightGearHost() const { return value(Key::FlightGearHost, QStringLiteral("127.0.0.1")).toString(); }
void Settings::setFlightGearHost(const QString &host) { setValue(Key::FlightGearHost, host); }
int Settings::flightGearPort() const { return value(Key::FlightGearPort, links::FlightGearAddress().port).toInt(); }
void Settings::setFlightGearPort(int port) { setValue(Key::FlightGearPort, port); }
QString Settings::xplaneHost() const { return value(Key::XPlaneHost, links::XPlaneAddress().host).toString(); }
void Settings::setXPlaneHost(const QString &host) { setValue(Key::XPlaneHost, host); }
int Settings::xplanePort() const { return value(Key::XPlanePort, links::XPlaneAddress().port).toInt(); }
void Settings::setXPlanePort(int port) { setValue(Key::XPlanePort, port); }
int Settings::xplaneLocalPort() const { return value(Key::XPlaneLocalPort, links::XPlaneAddress().localPort).toInt(); }
void Settings::setXPlaneLocalPort(int port) { setValue(Key::XPlaneLocalPort, port); }

ServerLimits Settings::limits() const
{
    ServerLimits limits;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const LimitKey &limit : kLimitKeys) {
        bool isNumber = false;
        const int number = m_settings.value(QLatin1String(limit.key)).toString().trimmed().toInt(&isNumber);
        if (isNumber && number >= limit.lowest && number <= limit.highest)
            limits.*limit.field = number;
    }
    return limits;
}

void Settings::setLimits(const ServerLimits &limits)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const LimitKey &limit : kLimitKeys)
        m_settings.setValue(QLatin1String(limit.key), limits.*limit.field);
}

QStringList Settings::keys()
{
    QStringList keys;
    for (const char *key : kKeys)
        keys << QString::fromLatin1(key);
    for (const LimitKey &limit : kLimitKeys)
        keys << QString::fromLatin1(limit.key);
    return keys;
}

std::optional<QString> Settings::unreadNumber(const QString &key) const
{
    const QString wanted = QStringLiteral("interface/") + key;
    const auto *found = std::find_if(std::begin(kKeys), std::end(kKeys),
                                     [&wanted](const char *candidate) { return wanted == QLatin1String(candidate); });
    if (found == std::end(kKeys))
        return std::nullopt;
    const QVariant stored = value(static_cast<Key>(found - std::begin(kKeys)), QVariant());
    bool isNumber = false;
    stored.toInt(&isNumber);
    if (stored.isNull() || isNumber)
        return std::nullopt;
    // QSettings reads "1,2" as a list.
    return stored.type() == QVariant::StringList ? stored.toStringList().join(QLatin1Char(',')) : stored.toString();
}
