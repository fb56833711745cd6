#pragma once

#include "linkgroup.h"

#include <functional>

// Both links at once: FSUIPC for the aircraft records, fuel, payload, radios and FSUIPC
// weather; SimConnect for METARs, themes, texts, stations and flight plans. Operations it
// does not name answer NotSupported. Thread safe, as LinkGroup.
class FsInterfaceFSUIPC_SimConnect : public LinkGroup
{
    Q_OBJECT

public:
    // Runs the SimConnect member's message pump, taking that member's lock itself.
    using Pump = std::function<void()>;

    // Takes ownership of both members; the SimConnect member's pump is not run after a METAR.
    FsInterfaceFSUIPC_SimConnect(FsInterfaceBase *fsuipc, FsInterfaceBase *simConnect,
                                 QObject *parent = nullptr);
    // As above, with the pump run after each SetWeatherMetar.
    FsInterfaceFSUIPC_SimConnect(FsInterfaceBase *fsuipc, FsInterfaceBase *simConnect,
                                 Pump pumpSimConnect, QObject *parent = nullptr);
    ~FsInterfaceFSUIPC_SimConnect() override;

protected:
    // Connects both members; 0 only when both connected, else FSUIPC's failure or 1.
    int doConnect() override;
    // Reaches the FSUIPC member only.
    int doDisconnect() override;
    int doSetWeatherModeCustom() override;
    // The FSUIPC member's simulator.
    int doGetFsType(int &fsType, QString &fsName) override;
    // 3 and both members' names joined by " + "; the SimConnect member's result.
    int doGetInterfaceType(int &interfaceType, QString &interfaceName) override;
    int doShowText(const std::string &text, int seconds) override;
    int doRequestAircraft(aviation::structs::AircraftData &aircraft) override;
    int doRequestAircraftPayload(aviation::structs::AircraftPayload &payload) override;
    int doSetAircraftPayload(const aviation::structs::AircraftPayload &payload) override;
    int doRequestAircraftFuel(aviation::structs::AircraftFuel &fuel) override;
    int doSetAircraftFuel(const aviation::structs::AircraftFuel &fuel) override;
    // SimConnect's result; the pump that follows only drains and logs what the METAR caused.
    int doSetWeatherMetar(const QString &metar) override;
    int doSetNewWeather(const NewWeather &weather) override;
    // 0 or 8.
    int doSetWeatherTheme(const std::string &themeName) override;
    int doSetWind(const Wind &wind) override;
    // 0 or 8.
    int doRequestWeatherObservation(QString &metar, double latitude, double longitude) override;
    int doCreateWeatherStation(const char *icao, const char *name, float latitude,
                               float longitude, float altitude) override;
    int doRequestAircraftRadios(aviation::structs::AircraftRadios &radios) override;
    int doSetAircraftRadios(const aviation::structs::AircraftRadios &radios) override;
    int doLoadFlightPlan(const QString &path) override;

private:
    FsInterfaceBase *const m_fsuipc;
    FsInterfaceBase *const m_simConnect;
    const Pump m_pumpSimConnect;
};
