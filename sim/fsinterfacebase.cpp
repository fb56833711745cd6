#include "fsinterfacebase.h"

namespace {

using Lock = std::lock_guard<std::mutex>;

} // namespace

FsInterfaceBase::FsInterfaceBase(QObject *parent)
    : QObject(parent)
{
}

FsInterfaceBase::~FsInterfaceBase() = default;

int FsInterfaceBase::Connect()
{
    const Lock operation(m_operationMutex);
    return doConnect();
}

int FsInterfaceBase::Disconnect()
{
    const Lock operation(m_operationMutex);
    return doDisconnect();
}

int FsInterfaceBase::SetWeatherModeCustom()
{
    const Lock operation(m_operationMutex);
    return doSetWeatherModeCustom();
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
    const Lock operation(m_operationMutex);
    return doShowText(text, seconds);
}

int FsInterfaceBase::RequestAircraft(aviation::structs::AircraftData &aircraft)
{
    const Lock operation(m_operationMutex);
    return doRequestAircraft(aircraft);
}

int FsInterfaceBase::RequestAircraftPayload(aviation::structs::AircraftPayload &payload)
{
    const Lock operation(m_operationMutex);
    return doRequestAircraftPayload(payload);
}

int FsInterfaceBase::SetAircraftPayload(const aviation::structs::AircraftPayload &payload)
{
    const Lock operation(m_operationMutex);
    return doSetAircraftPayload(payload);
}

int FsInterfaceBase::RequestAircraftFuel(aviation::structs::AircraftFuel &fuel)
{
    const Lock operation(m_operationMutex);
    return doRequestAircraftFuel(fuel);
}

int FsInterfaceBase::SetAircraftFuel(const aviation::structs::AircraftFuel &fuel)
{
    const Lock operation(m_operationMutex);
    return doSetAircraftFuel(fuel);
}

int FsInterfaceBase::RequestSimDateTime(QDateTime &dateTime)
{
    const Lock operation(m_operationMutex);
    return doRequestSimDateTime(dateTime);
}

int FsInterfaceBase::SetXPWeather(const XPWeather &weather, int mode)
{
    const Lock operation(m_operationMutex);
    return doSetXPWeather(weather, mode);
}

int FsInterfaceBase::SetWeatherMetar(const QString &metar)
{
    const Lock operation(m_operationMutex);
    return doSetWeatherMetar(metar);
}

int FsInterfaceBase::SetNewWeather(const NewWeather &weather)
{
    const Lock operation(m_operationMutex);
    return doSetNewWeather(weather);
}

int FsInterfaceBase::SetWeatherTheme(const std::string &themeName)
{
    const Lock operation(m_operationMutex);
    return doSetWeatherTheme(themeName);
}

int FsInterfaceBase::SetXPWind(const std::vector<XPWindLayer> &layers)
{
    const Lock operation(m_operationMutex);
    return doSetXPWind(layers);
}

int FsInterfaceBase::SetWind(const Wind &wind)
{
    const Lock operation(m_operationMutex);
    return doSetWind(wind);
}

int FsInterfaceBase::WriteData14(const QByteArray &data)
{
    const Lock operation(m_operationMutex);
    return doWriteData14(data);
}

int FsInterfaceBase::WriteData15(const QByteArray &data)
{
    const Lock operation(m_operationMutex);
    return doWriteData15(data);
}

int FsInterfaceBase::RequestWeatherObservation(QString &metar, double latitude, double longitude)
{
    const Lock operation(m_operationMutex);
    return doRequestWeatherObservation(metar, latitude, longitude);
}

int FsInterfaceBase::CreateWeatherStation(const char *icao, const char *name, float latitude,
                                          float longitude, float altitude)
{
    const Lock operation(m_operationMutex);
    return doCreateWeatherStation(icao, name, latitude, longitude, altitude);
}

int FsInterfaceBase::RequestAircraftRadios(aviation::structs::AircraftRadios &radios)
{
    const Lock operation(m_operationMutex);
    return doRequestAircraftRadios(radios);
}

int FsInterfaceBase::SetAircraftRadios(const aviation::structs::AircraftRadios &radios)
{
    const Lock operation(m_operationMutex);
    return doSetAircraftRadios(radios);
}

int FsInterfaceBase::LoadFlightPlan(const QString &path)
{
    const Lock operation(m_operationMutex);
    return doLoadFlightPlan(path);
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
