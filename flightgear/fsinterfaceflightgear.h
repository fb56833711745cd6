#pragma once

#include "fsinterfacebase.h"
#include "landratetracker.h"
#include "propsclient.h"

#include <QString>

#include <chrono>
#include <string>
#include <vector>

// FlightGear reached through its telnet property server (--telnet=socket,bi,60,HOST,PORT,tcp).
// Every read is one batch of `get`s, one round trip. Thread safe through the contract's lock,
// which setTimeout takes too.
class FsInterfaceFlightGear : public FsInterfaceBase
{
    Q_OBJECT

public:
    // The FSTYPE of the status answer; no other link reports it.
    static constexpr int kFsType = 20;
    static constexpr quint16 kDefaultPort = 5401;

    FsInterfaceFlightGear(QString host, quint16 port, QObject *parent = nullptr);
    ~FsInterfaceFlightGear() override;

    // How long one exchange with FlightGear may take before the link counts as lost.
    void setTimeout(std::chrono::milliseconds timeout);

protected:
    // Opens the property channel again, so a FlightGear that came back is found; 0 or 1.
    int doConnect() override;
    int doDisconnect() override;
    int doSetWeatherModeCustom() override;
    // 20 and "FlightGear" with the version it reports.
    int doGetFsType(int &fsType, QString &fsName) override;
    int doGetInterfaceType(int &interfaceType, QString &interfaceName) override;
    // On FlightGear's message line; it keeps the text for its own time, not `seconds`.
    int doShowText(const std::string &text, int seconds) override;
    int doRequestAircraft(aviation::structs::AircraftData &aircraft) override;
    int doRequestAircraftPayload(aviation::structs::AircraftPayload &payload) override;
    int doSetAircraftPayload(const aviation::structs::AircraftPayload &payload) override;
    int doRequestAircraftFuel(aviation::structs::AircraftFuel &fuel) override;
    int doSetAircraftFuel(const aviation::structs::AircraftFuel &fuel) override;
    int doSetXPWeather(const XPWeather &weather, int mode) override;
    // 8 when FlightGear cannot parse the METAR; its weather then stays as it was.
    int doSetWeatherMetar(const QString &metar) override;
    int doSetNewWeather(const NewWeather &weather) override;
    int doSetXPWind(const std::vector<XPWindLayer> &layers) override;
    int doSetWind(const Wind &wind) override;
    int doRequestAircraftRadios(aviation::structs::AircraftRadios &radios) override;
    int doSetAircraftRadios(const aviation::structs::AircraftRadios &radios) override;

private:
    // The caller holds operationMutex(). One round trip: the commands and the version check.
    bool exchange(std::vector<std::string> commands, std::vector<std::string> *answers = nullptr);
    // Writes that must reach the tables at once: the commands, then the environment toggle.
    int writeWeather(const std::vector<std::string> &commands);
    int write(const std::vector<std::string> &commands);
    void logError(const QString &text);

    QString m_host;
    quint16 m_port;
    PropsClient m_client;
    std::string m_version;
    LandrateTracker m_landrate;
};
