#pragma once

#include "fsinterfacebase.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

// The simulator reached through FSUIPC alone, over the process-wide link that every instance
// shares. Thread safe: the contract's lock is held around each operation and the link's lock
// around each batch. The aircraft, fuel, payload and radio reads are shared: callers of any
// instance that wait for the same read at the same moment are served by one, each with its
// own copy of the answer and its own result; a caller waits there holding only its own
// instance's lock. An instance that connected holds the link until it disconnects or is
// destroyed; the link closes when the last holder disconnects.
class FSInterfaceFSUIPC : public FsInterfaceBase
{
    Q_OBJECT

public:
    explicit FSInterfaceFSUIPC(QObject *parent = nullptr);
    ~FSInterfaceFSUIPC() override;

    // Callers of the shared reads, in every instance, still waiting for their answer.
    static std::size_t sharedReadsWaiting();

protected:
    // 0 when the link is open afterwards (the simulator is then identified again), 1 otherwise.
    int doConnect() override;
    // Closes the link unless another connected instance still holds it; always 0.
    int doDisconnect() override;
    int doSetWeatherModeCustom() override;
    int doGetFsType(int &fsType, QString &fsName) override;
    int doGetInterfaceType(int &interfaceType, QString &interfaceName) override;
    int doShowText(const std::string &text, int seconds) override;
    // 19 while the simulator shows a menu, leaving the record untouched.
    int doRequestAircraft(aviation::structs::AircraftData &aircraft) override;
    int doRequestAircraftPayload(aviation::structs::AircraftPayload &payload) override;
    int doSetAircraftPayload(const aviation::structs::AircraftPayload &payload) override;
    int doRequestAircraftFuel(aviation::structs::AircraftFuel &fuel) override;
    int doSetAircraftFuel(const aviation::structs::AircraftFuel &fuel) override;
    // Writes the record and waits for FSUIPC to take it; 1 when its counter never moves.
    int doSetNewWeather(const NewWeather &weather) override;
    // A wind the client means as "none", or a speed outside 0 to 200, is dropped with 0.
    int doSetWind(const Wind &wind) override;
    // FSUIPC's one weather text; the position is not used.
    int doRequestWeatherObservation(QString &metar, double latitude, double longitude) override;
    int doRequestAircraftRadios(aviation::structs::AircraftRadios &radios) override;
    int doSetAircraftRadios(const aviation::structs::AircraftRadios &radios) override;

private:
    // The unlocked parts; the caller holds operationMutex().
    void identifySimulator();
    std::uint32_t readWeatherCounter();

    QString m_simName;
    int m_simType = 0;
    std::int32_t m_fsTime = -1; // of the last aircraft read that succeeded
    std::uint32_t m_weatherCounter = 0;
    bool m_holdsLink = false; // written under both the operation's and the link's lock
};
