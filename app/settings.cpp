#include "settings.h"

#include "fsbmessage.h"
#include "halvanelog.h"
#include "linkfactory.h"
#include "protocolids.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <limits>

namespace {

constexpr const char *kIp = "interface/ip";
constexpr const char *kPort = "interface/port";
constexpr const char *kInterfaceType = "interface/interfacetype";
constexpr const char *kPortUdp = "interface/portudp";
constexpr const char *kPathFs = "interface/pathfs";
constexpr const char *kWindowGeometry = "main/windowgeometry";
constexpr const char *kWindowState = "main/windowstate";
constexpr const char *kInstallPath = "main/halvaneinstallpath";
constexpr const char *kLogFile = "main/logfile";
constexpr const char *kMinimizeToTray = "main/minimizetotray";
constexpr const char *kStartServerOnLaunch = "main/startserveronlaunch";
constexpr const char *kFlightGearHost = "flightgear/host";
constexpr const char *kFlightGearPort = "flightgear/port";
constexpr const char *kXPlaneHost = "xplane/host";
constexpr const char *kXPlanePort = "xplane/port";
constexpr const char *kXPlaneLocalPort = "xplane/localport";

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

QVariant Settings::value(const char *key, const QVariant &defaultValue) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings.value(QLatin1String(key), defaultValue);
}

void Settings::setValue(const char *key, const QVariant &value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.setValue(QLatin1String(key), value);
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

QString Settings::ip() const { return value(kIp, QStringLiteral("192.168.2.40")).toString(); }
void Settings::setIp(const QString &ip) { setValue(kIp, ip); }
int Settings::port() const { return value(kPort, DefaultPort::Tcp).toInt(); }
void Settings::setPort(int port) { setValue(kPort, port); }
int Settings::interfaceType() const { return value(kInterfaceType, kDefaultLinkKind).toInt(); }
void Settings::setInterfaceType(int type) { setValue(kInterfaceType, type); }
int Settings::portUdp() const { return value(kPortUdp, DefaultPort::FirstUdp).toInt(); }
void Settings::setPortUdp(int port) { setValue(kPortUdp, port); }
QString Settings::pathFs() const { return value(kPathFs, QStringLiteral("./")).toString(); }
void Settings::setPathFs(const QString &path) { setValue(kPathFs, path); }
QByteArray Settings::windowGeometry() const { return value(kWindowGeometry, QByteArray()).toByteArray(); }
void Settings::setWindowGeometry(const QByteArray &geometry) { setValue(kWindowGeometry, geometry); }
QByteArray Settings::windowState() const { return value(kWindowState, QByteArray()).toByteArray(); }
void Settings::setWindowState(const QByteArray &state) { setValue(kWindowState, state); }
QString Settings::installPath() const
{
    return value(kInstallPath, QStringLiteral("C:/Program Files (x86)/Halvane 3.0")).toString();
}
void Settings::setInstallPath(const QString &path) { setValue(kInstallPath, path); }
bool Settings::logFileEnabled() const { return value(kLogFile, true).toBool(); }
void Settings::setLogFileEnabled(bool enabled) { setValue(kLogFile, enabled); }
bool Settings::minimizeToTray() const { return value(kMinimizeToTray, false).toBool(); }
void Settings::setMinimizeToTray(bool enabled) { setValue(kMinimizeToTray, enabled); }
bool Settings::startServerOnLaunch() const { return value(kStartServerOnLaunch, false).toBool(); }
void Settings::setStartServerOnLaunch(bool enabled) { setValue(kStartServerOnLaunch, enabled); }

QString Settings::logFilePath() const
{
    return QFileInfo(fileName()).absoluteDir().filePath(QString::fromLatin1(kLogFileName));
}

QString Settings::flightGearHost() const { return value(kFlightGearHost, QStringLiteral("127.0.0.1")).toString(); }
void Settings::setFlightGearHost(const QString &host) { setValue(kFlightGearHost, host); }
int Settings::flightGearPort() const { return value(kFlightGearPort, links::FlightGearAddress().port).toInt(); }
void Settings::setFlightGearPort(int port) { setValue(kFlightGearPort, port); }
QString Settings::xplaneHost() const { return value(kXPlaneHost, links::XPlaneAddress().host).toString(); }
void Settings::setXPlaneHost(const QString &host) { setValue(kXPlaneHost, host); }
int Settings::xplanePort() const { return value(kXPlanePort, links::XPlaneAddress().port).toInt(); }
void Settings::setXPlanePort(int port) { setValue(kXPlanePort, port); }
int Settings::xplaneLocalPort() const { return value(kXPlaneLocalPort, links::XPlaneAddress().localPort).toInt(); }
void Settings::setXPlaneLocalPort(int port) { setValue(kXPlaneLocalPort, port); }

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

std::optional<QString> Settings::unreadNumber(const QString &key) const
{
    const QByteArray name = QByteArrayLiteral("interface/") + key.toLatin1();
    const QVariant stored = value(name.constData(), QVariant());
    bool isNumber = false;
    stored.toInt(&isNumber);
    if (stored.isNull() || isNumber)
        return std::nullopt;
    // QSettings reads "1,2" as a list.
    return stored.type() == QVariant::StringList ? stored.toStringList().join(QLatin1Char(',')) : stored.toString();
}
