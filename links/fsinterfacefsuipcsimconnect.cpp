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
    : FsInterfaceBase(parent)
    , m_fsuipc(fsuipc)
    , m_simConnect(simConnect)
    , m_pumpSimConnect(std::move(pumpSimConnect))
{
    m_fsuipc->setParent(this);
    m_simConnect->setParent(this);
    connect(m_simConnect, &FsInterfaceBase::sigDebugString, this, &FsInterfaceBase::OnDebugString);
    connect(m_fsuipc, &FsInterfaceBase::sigDebugString, this, &FsInterfaceBase::OnDebugString);
}

FsInterfaceFSUIPC_SimConnect::~FsInterfaceFSUIPC_SimConnect()
{
    // The reverse of the order the members were made in.
    delete m_simConnect;
    delete m_fsuipc;
}

int FsInterfaceFSUIPC_SimConnect::Connect()
{
    std::lock_guard<std::mutex> operation(operationMutex());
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

int FsInterfaceFSUIPC_SimConnect::Disconnect()
{
    std::lock_guard<std::mutex> operation(operationMutex());
    connected = 0;
    return m_fsuipc->Disconnect();
}

int FsInterfaceFSUIPC_SimConnect::SetWeatherModeCustom()
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return m_fsuipc->SetWeatherModeCustom();
}

int FsInterfaceFSUIPC_SimConnect::GetFsType(int &fsType, QString &fsName)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return m_fsuipc->GetFsType(fsType, fsName);
}

int FsInterfaceFSUIPC_SimConnect::GetInterfaceType(int &interfaceType, QString &interfaceName)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    QString fsuipcName;
    QString simConnectName;
    m_fsuipc->GetInterfaceType(interfaceType, fsuipcName);
    const int result = m_simConnect->GetInterfaceType(interfaceType, simConnectName);
    interfaceType = 3;
    interfaceName = fsuipcName + QStringLiteral(" + ") + simConnectName;
    return result;
}

int FsInterfaceFSUIPC_SimConnect::ShowText(const std::string &text, int seconds)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return m_simConnect->ShowText(text, seconds);
}

int FsInterfaceFSUIPC_SimConnect::RequestAircraft(aviation::structs::AircraftData &aircraft)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return m_fsuipc->RequestAircraft(aircraft);
}

int FsInterfaceFSUIPC_SimConnect::RequestAircraftPayload(aviation::structs::AircraftPayload &payload)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return m_fsuipc->RequestAircraftPayload(payload);
}

int FsInterfaceFSUIPC_SimConnect::SetAircraftPayload(const aviation::structs::AircraftPayload &payload)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return m_fsuipc->SetAircraftPayload(payload);
}

int FsInterfaceFSUIPC_SimConnect::RequestAircraftFuel(aviation::structs::AircraftFuel &fuel)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return m_fsuipc->RequestAircraftFuel(fuel);
}

int FsInterfaceFSUIPC_SimConnect::SetAircraftFuel(const aviation::structs::AircraftFuel &fuel)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return m_fsuipc->SetAircraftFuel(fuel);
}

int FsInterfaceFSUIPC_SimConnect::SetWeatherMetar(const QString &metar)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    const int result = m_simConnect->SetWeatherMetar(metar);
    if (m_pumpSimConnect)
        m_pumpSimConnect();
    return result;
}

int FsInterfaceFSUIPC_SimConnect::SetNewWeather(const NewWeather &weather)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return m_fsuipc->SetNewWeather(weather);
}

int FsInterfaceFSUIPC_SimConnect::SetWeatherTheme(const std::string &themeName)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return doneOrLinkError(m_simConnect->SetWeatherTheme(themeName));
}

int FsInterfaceFSUIPC_SimConnect::SetWind(const Wind &wind)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return m_fsuipc->SetWind(wind);
}

int FsInterfaceFSUIPC_SimConnect::RequestWeatherObservation(QString &metar, double latitude,
                                                            double longitude)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return doneOrLinkError(m_simConnect->RequestWeatherObservation(metar, latitude, longitude));
}

int FsInterfaceFSUIPC_SimConnect::CreateWeatherStation(const char *icao, const char *name,
                                                       float latitude, float longitude,
                                                       float altitude)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return m_simConnect->CreateWeatherStation(icao, name, latitude, longitude, altitude);
}

int FsInterfaceFSUIPC_SimConnect::RequestAircraftRadios(aviation::structs::AircraftRadios &radios)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return m_fsuipc->RequestAircraftRadios(radios);
}

int FsInterfaceFSUIPC_SimConnect::SetAircraftRadios(const aviation::structs::AircraftRadios &radios)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return m_fsuipc->SetAircraftRadios(radios);
}

int FsInterfaceFSUIPC_SimConnect::LoadFlightPlan(const QString &path)
{
    std::lock_guard<std::mutex> operation(operationMutex());
    return m_simConnect->LoadFlightPlan(path);
}
