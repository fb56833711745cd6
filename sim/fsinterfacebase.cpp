#include "fsinterfacebase.h"

#include <QSignalBlocker>

#include <utility>

namespace {

using Lock = std::lock_guard<std::mutex>;

const QString kTag = QStringLiteral("(Interface) - ");

bool connectedResult(int result)
{
    return result == FsInterfaceBase::Done || result == FsInterfaceBase::ConnectedToo;
}

} // namespace

FsInterfaceBase::FsInterfaceBase(QObject *parent)
    : FsInterfaceBase(ReconnectSchedule(), parent)
{
}

FsInterfaceBase::FsInterfaceBase(ReconnectSchedule schedule, QObject *parent)
    : FsInterfaceBase(schedule, std::chrono::seconds(10), parent)
{
}

FsInterfaceBase::FsInterfaceBase(ReconnectSchedule schedule, std::chrono::milliseconds silence, QObject *parent)
    : QObject(parent)
    , m_watch({[this] { reconnectInBackground(); }, [this] { reportSilence(); }}, schedule, silence)
{
}

FsInterfaceBase::~FsInterfaceBase() = default;

int FsInterfaceBase::Connect()
{
    int result;
    {
        const Lock operation(m_operationMutex);
        result = doConnect();
        if (connectedResult(result) && m_watch.markBack())
            reportBack();
    }
    noteLinkState();
    return result;
}

int FsInterfaceBase::Disconnect()
{
    // Before the lock: a try under way holds it, and is waited for.
    m_watch.stop();
    int result;
    {
        const Lock operation(m_operationMutex);
        result = doDisconnect();
    }
    noteLinkState();
    return result;
}

void FsInterfaceBase::linkLost()
{
    // A link that never came up, or was let go, is not lost.
    if (!connected.exchange(0))
        return;
    if (m_watch.markLost()) {
        emit sigDebugString(kTag + QStringLiteral("The simulator is lost; connecting again in the background"),
                            LogLevel::Warning);
    }
}

bool FsInterfaceBase::isLost() const
{
    return m_watch.lost();
}

int FsInterfaceBase::linkState() const
{
    if (!connected)
        return LinkState::NotConnected;
    return m_watch.silent() ? LinkState::NotAnswering : LinkState::Connected;
}

void FsInterfaceBase::noteLinkState()
{
    const Lock telling(m_stateMutex);
    const int state = linkState();
    if (std::exchange(m_toldState, state) != state)
        emit sigLinkStateChanged(state);
}

void FsInterfaceBase::reconnectInBackground()
{
    const Lock operation(m_operationMutex);
    if (!m_watch.lost())
        return;
    int result;
    {
        // A try that fails is the lost line's news, not a line of its own every time.
        const QSignalBlocker quiet(this);
        result = doConnect();
    }
    if (connectedResult(result) && m_watch.markBack())
        reportBack();
    noteLinkState();
}

void FsInterfaceBase::reportBack()
{
    emit sigDebugString(kTag + QStringLiteral("The simulator is back"), LogLevel::Info);
}

void FsInterfaceBase::reportSilence()
{
    emit sigDebugString(kTag + QStringLiteral("The simulator has answered nothing for 10 s while requests wait"),
                        LogLevel::Warning);
    noteLinkState();
}

int FsInterfaceBase::SetWeatherModeCustom()
{
    return operate([&] { return doSetWeatherModeCustom(); });
}

int FsInterfaceBase::GetFsType(int &fsType, QString &fsName)
{
    const Lock operation(m_operationMutex);
    return doGetFsType(fsType, fsName);
}

int FsInterfaceBase::GetInterfaceType(int &interfaceType, QString &interfaceName)
{
    const Lock operation(m_operationMutex);
    return doGetInterfaceType(interfaceType, interfaceName);
}

int FsInterfaceBase::ShowText(const std::string &text, int seconds)
{
    return operate([&] { return doShowText(text, seconds); });
}

int FsInterfaceBase::RequestAircraft(aviation::structs::AircraftData &aircraft)
{
    return operate([&] { return doRequestAircraft(aircraft); });
}

int FsInterfaceBase::RequestAircraftPayload(aviation::structs::AircraftPayload &payload)
{
    return operate([&] { return doRequestAircraftPayload(payload); });
}

int FsInterfaceBase::SetAircraftPayload(const aviation::structs::AircraftPayload &payload)
{
    return operate([&] { return doSetAircraftPayload(payload); });
}

int FsInterfaceBase::RequestAircraftFuel(aviation::structs::AircraftFuel &fuel)
{
    return operate([&] { return doRequestAircraftFuel(fuel); });
}

int FsInterfaceBase::SetAircraftFuel(const aviation::structs::AircraftFuel &fuel)
{
    return operate([&] { return doSetAircraftFuel(fuel); });
}

int FsInterfaceBase::RequestSimDateTime(QDateTime &dateTime)
{
    return operate([&] { return doRequestSimDateTime(dateTime); });
}

int FsInterfaceBase::SetXPWeather(const XPWeather &weather, int mode)
{
    return operate([&] { return doSetXPWeather(weather, mode); });
}

int FsInterfaceBase::SetWeatherMetar(const QString &metar)
{
    return operate([&] { return doSetWeatherMetar(metar); });
}

int FsInterfaceBase::SetNewWeather(const NewWeather &weather)
{
    return operate([&] { return doSetNewWeather(weather); });
}

int FsInterfaceBase::SetWeatherTheme(const std::string &themeName)
{
    return operate([&] { return doSetWeatherTheme(themeName); });
}

int FsInterfaceBase::SetXPWind(const std::vector<XPWindLayer> &layers)
{
    return operate([&] { return doSetXPWind(layers); });
}

int FsInterfaceBase::SetWind(const Wind &wind)
{
    return operate([&] { return doSetWind(wind); });
}

int FsInterfaceBase::WriteData14(const QByteArray &data)
{
    return operate([&] { return doWriteData14(data); });
}

int FsInterfaceBase::WriteData15(const QByteArray &data)
{
    return operate([&] { return doWriteData15(data); });
}

int FsInterfaceBase::RequestWeatherObservation(QString &metar, double latitude, double longitude)
{
    return operate([&] { return doRequestWeatherObservation(metar, latitude, longitude); });
}

int FsInterfaceBase::CreateWeatherStation(const char *icao, const char *name, float latitude,
                                          float longitude, float altitude)
{
    return operate([&] { return doCreateWeatherStation(icao, name, latitude, longitude, altitude); });
}

int FsInterfaceBase::RequestAircraftRadios(aviation::structs::AircraftRadios &radios)
{
    return operate([&] { return doRequestAircraftRadios(radios); });
}

int FsInterfaceBase::SetAircraftRadios(const aviation::structs::AircraftRadios &radios)
{
    return operate([&] { return doSetAircraftRadios(radios); });
}

int FsInterfaceBase::LoadFlightPlan(const QString &path)
{
    return operate([&] { return doLoadFlightPlan(path); });
}

int FsInterfaceBase::doConnect() { return NotSupported; }
int FsInterfaceBase::doDisconnect() { return NotSupported; }
int FsInterfaceBase::doSetWeatherModeCustom() { return NotSupported; }
int FsInterfaceBase::doRequestAircraft(aviation::structs::AircraftData &) { return NotSupported; }
int FsInterfaceBase::doRequestAircraftPayload(aviation::structs::AircraftPayload &) { return NotSupported; }
int FsInterfaceBase::doSetAircraftPayload(const aviation::structs::AircraftPayload &) { return NotSupported; }
int FsInterfaceBase::doRequestAircraftFuel(aviation::structs::AircraftFuel &) { return NotSupported; }
int FsInterfaceBase::doSetAircraftFuel(const aviation::structs::AircraftFuel &) { return NotSupported; }
int FsInterfaceBase::doRequestSimDateTime(QDateTime &) { return NotSupported; }
int FsInterfaceBase::doSetXPWeather(const XPWeather &, int) { return NotSupported; }
int FsInterfaceBase::doSetWeatherMetar(const QString &) { return NotSupported; }
int FsInterfaceBase::doSetNewWeather(const NewWeather &) { return NotSupported; }
int FsInterfaceBase::doSetWeatherTheme(const std::string &) { return NotSupported; }
int FsInterfaceBase::doSetXPWind(const std::vector<XPWindLayer> &) { return NotSupported; }
int FsInterfaceBase::doSetWind(const Wind &) { return NotSupported; }
int FsInterfaceBase::doWriteData14(const QByteArray &) { return NotSupported; }
int FsInterfaceBase::doWriteData15(const QByteArray &) { return NotSupported; }
int FsInterfaceBase::doRequestWeatherObservation(QString &, double, double) { return NotSupported; }
int FsInterfaceBase::doCreateWeatherStation(const char *, const char *, float, float, float)
{
    return NotSupported;
}
int FsInterfaceBase::doRequestAircraftRadios(aviation::structs::AircraftRadios &) { return NotSupported; }
int FsInterfaceBase::doSetAircraftRadios(const aviation::structs::AircraftRadios &) { return NotSupported; }
int FsInterfaceBase::doLoadFlightPlan(const QString &) { return NotSupported; }

void FsInterfaceBase::OnDebugString(const QString &item, int level)
{
    emit sigDebugString(item, level);
}

int FsInterfaceBase::BcdToInt(quint16 bcd)
{
    // The hex digits read as a decimal number; a digit above 9 ends the number.
    int value = 0;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const int digit = (bcd >> shift) & 0xF;
        if (digit > 9)
            break;
        value = value * 10 + digit;
    }
    return value;
}

quint16 FsInterfaceBase::IntToBcd(quint16 value)
{
    if (value == 0)
        return 0;
    return static_cast<quint16>((IntToBcd(value / 10) << 4) + value % 10);
}
