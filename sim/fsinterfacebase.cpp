#include "fsinterfacebase.h"


FsInterfaceBase::FsInterfaceBase(QObject *parent)
    : QObject(parent)
{
}

FsInterfaceBase::~FsInterfaceBase() = default;

int FsInterfaceBase::Connect() { return NotSupported; }
int FsInterfaceBase::Disconnect() { return NotSupported; }
int FsInterfaceBase::SetWeatherModeCustom() { return NotSupported; }
int FsInterfaceBase::RequestAircraft(aviation::structs::AircraftData &) { return NotSupported; }
int FsInterfaceBase::RequestAircraftPayload(aviation::structs::AircraftPayload &) { return NotSupported; }
int FsInterfaceBase::SetAircraftPayload(const aviation::structs::AircraftPayload &) { return NotSupported; }
int FsInterfaceBase::RequestAircraftFuel(aviation::structs::AircraftFuel &) { return NotSupported; }
int FsInterfaceBase::SetAircraftFuel(const aviation::structs::AircraftFuel &) { return NotSupported; }
int FsInterfaceBase::RequestSimDateTime(QDateTime &) { return NotSupported; }
int FsInterfaceBase::SetXPWeather(const XPWeather &, int) { return NotSupported; }
int FsInterfaceBase::SetWeatherMetar(const QString &) { return NotSupported; }
int FsInterfaceBase::SetNewWeather(const NewWeather &) { return NotSupported; }
int FsInterfaceBase::SetWeatherTheme(const std::string &) { return NotSupported; }
int FsInterfaceBase::SetXPWind(const std::vector<XPWindLayer> &) { return NotSupported; }
int FsInterfaceBase::SetWind(const Wind &) { return NotSupported; }
int FsInterfaceBase::WriteData14(const QByteArray &) { return NotSupported; }
int FsInterfaceBase::WriteData15(const QByteArray &) { return NotSupported; }
int FsInterfaceBase::RequestWeatherObservation(QString &, double, double) { return NotSupported; }
int FsInterfaceBase::CreateWeatherStation(const char *, const char *, float, float, float) { return NotSupported; }
int FsInterfaceBase::RequestAircraftRadios(aviation::structs::AircraftRadios &) { return NotSupported; }
int FsInterfaceBase::SetAircraftRadios(const aviation::structs::AircraftRadios &) { return NotSupported; }
int FsInterfaceBase::LoadFlightPlan(const QString &) { return NotSupported; }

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
