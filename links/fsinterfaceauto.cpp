#include "fsinterfaceauto.h"

namespace {

bool isConnected(int result)
{
    return result == FsInterfaceBase::Done || result == FsInterfaceBase::ConnectedToo;
}

} // namespace

FsInterfaceAuto::FsInterfaceAuto(FsInterfaceBase *fsuipc, FsInterfaceBase *simConnect, QObject *parent)
    : FsInterfaceAuto(std::vector<FsInterfaceBase *>{fsuipc, simConnect}, parent)
{
}

FsInterfaceAuto::FsInterfaceAuto(std::vector<FsInterfaceBase *> members, QObject *parent)
    : LinkGroup(std::move(members), parent)
{
}

FsInterfaceAuto::~FsInterfaceAuto() = default;

int FsInterfaceAuto::doConnect()
{
    FsInterfaceBase *chosen = nullptr;
    int result = ConnectFailed;
    for (FsInterfaceBase *member : members()) {
        result = member->Connect();
        if (isConnected(result)) {
            chosen = member;
            break;
        }
    }
    // The member left behind would otherwise keep its link open for nothing.
    if (m_chosen && m_chosen != chosen)
        m_chosen->Disconnect();
    m_chosen = chosen;
    if (!chosen)
        return ConnectFailed;
    connected = 1;
    return result;
}

int FsInterfaceAuto::doDisconnect()
{
    connected = 0;
    return forward(m_chosen, [](FsInterfaceBase &link) { return link.Disconnect(); });
}

int FsInterfaceAuto::doSetWeatherModeCustom()
{
    return forward(m_chosen, [](FsInterfaceBase &link) { return link.SetWeatherModeCustom(); });
}

int FsInterfaceAuto::doGetFsType(int &fsType, QString &fsName)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.GetFsType(fsType, fsName); });
}

int FsInterfaceAuto::doGetInterfaceType(int &interfaceType, QString &interfaceName)
{
    if (m_chosen)
        return m_chosen->GetInterfaceType(interfaceType, interfaceName);
    interfaceType = LinkKind::Auto;
    interfaceName = QStringLiteral("Auto");
    return Done;
}

int FsInterfaceAuto::doShowText(const std::string &text, int seconds)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.ShowText(text, seconds); });
}

int FsInterfaceAuto::doRequestAircraft(aviation::structs::AircraftData &aircraft)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.RequestAircraft(aircraft); });
}

int FsInterfaceAuto::doRequestAircraftPayload(aviation::structs::AircraftPayload &payload)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.RequestAircraftPayload(payload); });
}

int FsInterfaceAuto::doSetAircraftPayload(const aviation::structs::AircraftPayload &payload)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.SetAircraftPayload(payload); });
}

int FsInterfaceAuto::doRequestAircraftFuel(aviation::structs::AircraftFuel &fuel)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.RequestAircraftFuel(fuel); });
}

int FsInterfaceAuto::doSetAircraftFuel(const aviation::structs::AircraftFuel &fuel)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.SetAircraftFuel(fuel); });
}

int FsInterfaceAuto::doRequestSimDateTime(QDateTime &dateTime)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.RequestSimDateTime(dateTime); });
}

int FsInterfaceAuto::doSetXPWeather(const XPWeather &weather, int mode)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.SetXPWeather(weather, mode); });
}

int FsInterfaceAuto::doSetWeatherMetar(const QString &metar)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.SetWeatherMetar(metar); });
}

int FsInterfaceAuto::doSetNewWeather(const NewWeather &weather)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.SetNewWeather(weather); });
}

int FsInterfaceAuto::doSetWeatherTheme(const std::string &themeName)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.SetWeatherTheme(themeName); });
}

int FsInterfaceAuto::doSetXPWind(const std::vector<XPWindLayer> &layers)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.SetXPWind(layers); });
}

int FsInterfaceAuto::doSetWind(const Wind &wind)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.SetWind(wind); });
}

int FsInterfaceAuto::doWriteData14(const QByteArray &data)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.WriteData14(data); });
}

int FsInterfaceAuto::doWriteData15(const QByteArray &data)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.WriteData15(data); });
}

int FsInterfaceAuto::doRequestWeatherObservation(QString &metar, double latitude, double longitude)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.RequestWeatherObservation(metar, latitude, longitude); });
}

int FsInterfaceAuto::doCreateWeatherStation(const char *icao, const char *name, float latitude,
                                            float longitude, float altitude)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) {
        return link.CreateWeatherStation(icao, name, latitude, longitude, altitude);
    });
}

int FsInterfaceAuto::doRequestAircraftRadios(aviation::structs::AircraftRadios &radios)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.RequestAircraftRadios(radios); });
}

int FsInterfaceAuto::doSetAircraftRadios(const aviation::structs::AircraftRadios &radios)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.SetAircraftRadios(radios); });
}

int FsInterfaceAuto::doLoadFlightPlan(const QString &path)
{
    return forward(m_chosen, [&](FsInterfaceBase &link) { return link.LoadFlightPlan(path); });
}
