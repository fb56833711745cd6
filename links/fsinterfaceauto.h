#pragma once

#include "linkgroup.h"

// "Auto": whichever link connects, tried in order at every Connect (FSUIPC, SimConnect, then
// FlightGear). Until one has connected it answers like a link that is not there. Thread safe,
// as LinkGroup.
class FsInterfaceAuto : public LinkGroup
{
    Q_OBJECT

public:
    // Takes ownership of both members.
    FsInterfaceAuto(FsInterfaceBase *fsuipc, FsInterfaceBase *simConnect, QObject *parent = nullptr);
    // Takes ownership of the members, tried in this order.
    explicit FsInterfaceAuto(std::vector<FsInterfaceBase *> members, QObject *parent = nullptr);
    ~FsInterfaceAuto() override;

    // The first member that connects (0 or 2) is chosen and its result returned; 1 when none
    // does. A member that loses the choice is disconnected.
    int Connect() override;
    int Disconnect() override;
    int SetWeatherModeCustom() override;
    int GetFsType(int &fsType, QString &fsName) override;
    // The chosen member's number and name; 0 and "Auto" while none is chosen.
    int GetInterfaceType(int &interfaceType, QString &interfaceName) override;
    int ShowText(const std::string &text, int seconds) override;
    int RequestAircraft(aviation::structs::AircraftData &aircraft) override;
    int RequestAircraftPayload(aviation::structs::AircraftPayload &payload) override;
    int SetAircraftPayload(const aviation::structs::AircraftPayload &payload) override;
    int RequestAircraftFuel(aviation::structs::AircraftFuel &fuel) override;
    int SetAircraftFuel(const aviation::structs::AircraftFuel &fuel) override;
    int RequestSimDateTime(QDateTime &dateTime) override;
    int SetXPWeather(const XPWeather &weather, int mode) override;
    int SetWeatherMetar(const QString &metar) override;
    int SetNewWeather(const NewWeather &weather) override;
    int SetWeatherTheme(const std::string &themeName) override;
    int SetXPWind(const std::vector<XPWindLayer> &layers) override;
    int SetWind(const Wind &wind) override;
    int WriteData14(const QByteArray &data) override;
    int WriteData15(const QByteArray &data) override;
    int RequestWeatherObservation(QString &metar, double latitude, double longitude) override;
    int CreateWeatherStation(const char *icao, const char *name, float latitude,
                             float longitude, float altitude) override;
    int RequestAircraftRadios(aviation::structs::AircraftRadios &radios) override;
    int SetAircraftRadios(const aviation::structs::AircraftRadios &radios) override;
    int LoadFlightPlan(const QString &path) override;

private:
    FsInterfaceBase *m_chosen = nullptr; // guarded by operationMutex()
};
