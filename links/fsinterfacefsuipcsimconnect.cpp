#include "fsinterfacefsuipcsimconnect.h"

#include <utility>

namespace {

bool isConnected(int result)
{
    return result == FsInterfaceBase::Done || result == FsInterfaceBase::ConnectedToo;
}

int doneOrLinkError(int result)
{
    return result == FsInterfaceBase::Done ? FsInterfaceBase::Done : FsInterfaceBase::LinkError;
}

} // namespace

FsInterfaceFSUIPC_SimConnect::FsInterfaceFSUIPC_SimConnect(FsInterfaceBase *fsuipc,
                                                           FsInterfaceBase *simConnect,
                                                           QObject *parent)
    : FsInterfaceFSUIPC_SimConnect(fsuipc, simConnect, Pump(), parent)
{
}

FsInterfaceFSUIPC_SimConnect::FsInterfaceFSUIPC_SimConnect(FsInterfaceBase *fsuipc,
                                                           FsInterfaceBase *simConnect,
                                                           Pump pumpSimConnect, QObject *parent)
    : LinkGroup({fsuipc, simConnect}, parent)
    , m_fsuipc(fsuipc)
    , m_simConnect(simConnect)
    , m_pumpSimConnect(std::move(pumpSimConnect))
{
}

FsInterfaceFSUIPC_SimConnect::~FsInterfaceFSUIPC_SimConnect() = default;

int FsInterfaceFSUIPC_SimConnect::doConnect()
{
    // Both are always tried, so that each logs its own reason for failing.
    const int fsuipcResult = m_fsuipc->Connect();
    const int simConnectResult = m_simConnect->Connect();
    if (!isConnected(fsuipcResult))
        return fsuipcResult;
    if (!isConnected(simConnectResult))
        return ConnectFailed;
    connected = 1;
    return Done;
}

int FsInterfaceFSUIPC_SimConnect::doDisconnect()
{
    return forward(m_fsuipc, [this](FsInterfaceBase &link) {
        connected = 0;
        return link.Disconnect();
    });
}

int FsInterfaceFSUIPC_SimConnect::doSetWeatherModeCustom()
{
    return forward(m_fsuipc, [](FsInterfaceBase &link) { return link.SetWeatherModeCustom(); });
}

int FsInterfaceFSUIPC_SimConnect::doGetFsType(int &fsType, QString &fsName)
{
    return forward(m_fsuipc, [&](FsInterfaceBase &link) { return link.GetFsType(fsType, fsName); });
}

int FsInterfaceFSUIPC_SimConnect::doGetInterfaceType(int &interfaceType, QString &interfaceName)
{
    QString fsuipcName;
    QString simConnectName;
    m_fsuipc->GetInterfaceType(interfaceType, fsuipcName);
    const int result = m_simConnect->GetInterfaceType(interfaceType, simConnectName);
    interfaceType = LinkKind::FsuipcAndSimConnect;
    interfaceName = fsuipcName + QStringLiteral(" + ") + simConnectName;
    return result;
}

int FsInterfaceFSUIPC_SimConnect::doShowText(const std::string &text, int seconds)
{
    return forward(m_simConnect, [&](FsInterfaceBase &link) { return link.ShowText(text, seconds); });
}

int FsInterfaceFSUIPC_SimConnect::doRequestAircraft(aviation::structs::AircraftData &aircraft)
{
    return forward(m_fsuipc, [&](FsInterfaceBase &link) { return link.RequestAircraft(aircraft); });
}

int FsInterfaceFSUIPC_SimConnect::doRequestAircraftPayload(aviation::structs::AircraftPayload &payload)
{
    return forward(m_fsuipc, [&](FsInterfaceBase &link) { return link.RequestAircraftPayload(payload); });
}

int FsInterfaceFSUIPC_SimConnect::doSetAircraftPayload(const aviation::structs::AircraftPayload &payload)
{
    return forward(m_fsuipc, [&](FsInterfaceBase &link) { return link.SetAircraftPayload(payload); });
}

int FsInterfaceFSUIPC_SimConnect::doRequestAircraftFuel(aviation::structs::AircraftFuel &fuel)
{
    return forward(m_fsuipc, [&](FsInterfaceBase &link) { return link.RequestAircraftFuel(fuel); });
}

int FsInterfaceFSUIPC_SimConnect::doSetAircraftFuel(const aviation::structs::AircraftFuel &fuel)
{
    return forward(m_fsuipc, [&](FsInterfaceBase &link) { return link.SetAircraftFuel(fuel); });
}

int FsInterfaceFSUIPC_SimConnect::doSetWeatherMetar(const QString &metar)
{
    return forward(m_simConnect, [&](FsInterfaceBase &link) {
        const int result = link.SetWeatherMetar(metar);
        if (m_pumpSimConnect)
            m_pumpSimConnect();
        return result;
    });
}

int FsInterfaceFSUIPC_SimConnect::doSetNewWeather(const NewWeather &weather)
{
    return forward(m_fsuipc, [&](FsInterfaceBase &link) { return link.SetNewWeather(weather); });
}

int FsInterfaceFSUIPC_SimConnect::doSetWeatherTheme(const std::string &themeName)
{
    return forward(m_simConnect, [&](FsInterfaceBase &link) { return doneOrLinkError(link.SetWeatherTheme(themeName)); });
}

int FsInterfaceFSUIPC_SimConnect::doSetWind(const Wind &wind)
{
    return forward(m_fsuipc, [&](FsInterfaceBase &link) { return link.SetWind(wind); });
}

int FsInterfaceFSUIPC_SimConnect::doRequestWeatherObservation(QString &metar, double latitude,
                                                              double longitude)
{
    return forward(m_simConnect, [&](FsInterfaceBase &link) {
        return doneOrLinkError(link.RequestWeatherObservation(metar, latitude, longitude));
    });
}

int FsInterfaceFSUIPC_SimConnect::doCreateWeatherStation(const char *icao, const char *name,
                                                         float latitude, float longitude,
                                                         float altitude)
{
    return forward(m_simConnect, [&](FsInterfaceBase &link) {
        return link.CreateWeatherStation(icao, name, latitude, longitude, altitude);
    });
}

int FsInterfaceFSUIPC_SimConnect::doRequestAircraftRadios(aviation::structs::AircraftRadios &radios)
{
    return forward(m_fsuipc, [&](FsInterfaceBase &link) { return link.RequestAircraftRadios(radios); });
}

int FsInterfaceFSUIPC_SimConnect::doSetAircraftRadios(const aviation::structs::AircraftRadios &radios)
{
    return forward(m_fsuipc, [&](FsInterfaceBase &link) { return link.SetAircraftRadios(radios); });
}

int FsInterfaceFSUIPC_SimConnect::doLoadFlightPlan(const QString &path)
{
    return forward(m_simConnect, [&](FsInterfaceBase &link) { return link.LoadFlightPlan(path); });
}
