#pragma once

#include "linkgroup.h"

// "Auto": whichever link connects, tried in order at every Connect (FSUIPC, SimConnect,
// FlightGear, then X-Plane). Until one has connected it answers like a link that is not there. Thread safe,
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

protected:
    // The first member that connects (0 or 2) is chosen and its result returned; 1 when none
    // does. A member that loses the choice is disconnected.
    int doConnect() override;
    int doDisconnect() override;
    int doSetWeatherModeCustom() override;
    int doGetFsType(int &fsType, QString &fsName) override;
    // The chosen member's number and name; 0 and "Auto" while none is chosen.
    int doGetInterfaceType(int &interfaceType, QString &interfaceName) override;
    int doShowText(const std::string &text, int seconds) override;
    int doRequestAircraft(aviation::structs::AircraftData &aircraft) override;
    int doRequestAircraftPayload(aviation::structs::AircraftPayload &payload) override;
    int doSetAircraftPayload(const aviation::structs::AircraftPayload &payload) override;
    int doRequestAircraftFuel(aviation::structs::AircraftFuel &fuel) override;
    int doSetAircraftFuel(const aviation::structs::AircraftFuel &fuel) override;
    int doRequestSimDateTime(QDateTime &dateTime) override;
    int doSetXPWeather(const XPWeather &weather, int mode) override;
    int doSetWeatherMetar(const QString &metar) override;
    int doSetNewWeather(const NewWeather &weather) override;
    int doSetWeatherTheme(const std::string &themeName) override;
    int doSetXPWind(const std::vector<XPWindLayer> &layers) override;
    int doSetWind(const Wind &wind) override;
    int doWriteData14(const QByteArray &data) override;
    int doWriteData15(const QByteArray &data) override;
    int doRequestWeatherObservation(QString &metar, double latitude, double longitude) override;
    int doCreateWeatherStation(const char *icao, const char *name, float latitude,
                               float longitude, float altitude) override;
    int doRequestAircraftRadios(aviation::structs::AircraftRadios &radios) override;
    int doSetAircraftRadios(const aviation::structs::AircraftRadios &radios) override;
    int doLoadFlightPlan(const QString &path) override;

private:
    FsInterfaceBase *m_chosen = nullptr; // guarded by operationMutex()
};
