#pragma once

#include "fsinterfacebase.h"
#include "landratetracker.h"

#include <QString>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace xplane {
class XPlaneClient;
struct WeatherWrites;
}

// X-Plane 11 or 12 over its own UDP interface, no plugin: every read answers from the newest
// values of one subscription set, none older than the freshness bound. Thread safe through the
// contract's lock.
class FsInterfaceXPlane : public FsInterfaceBase
{
    Q_OBJECT

public:
    // The FSTYPE of the status answer; no other link reports it.
    static constexpr int kFsType = 21;
    static constexpr quint16 kDefaultPort = 49000;

    struct Timing
    {
        // A value older than this is not answered from.
        std::chrono::milliseconds freshness{1000};
        // How long a read or a connect waits for fresh values.
        std::chrono::milliseconds wait{2000};
        // Silence after which X-Plane counts as gone.
        std::chrono::milliseconds lostAfter{3000};
        // X-Plane 12 applies written clouds at its next weather update, once a minute.
        std::chrono::milliseconds cloudsWait{90000};
    };

    // With no host, the first X-Plane whose beacon is heard; `localPort` 0 lets the system pick.
    FsInterfaceXPlane(QString host, quint16 port, quint16 localPort = 0, QObject *parent = nullptr);
    ~FsInterfaceXPlane() override;

    void setTiming(Timing timing);

protected:
    // Subscribes and waits for X-Plane's version; 0 or 1.
    int doConnect() override;
    int doDisconnect() override;
    // 21 and "X-Plane" with the version it reports.
    int doGetFsType(int &fsType, QString &fsName) override;
    int doGetInterfaceType(int &interfaceType, QString &interfaceName) override;
    // X-Plane shows no text sent over UDP.
    int doShowText(const std::string &text, int seconds) override;
    // X-Plane takes no METAR over UDP: NotSupported, with a warning line.
    int doSetWeatherMetar(const QString &metar) override;
    int doRequestAircraft(aviation::structs::AircraftData &aircraft) override;
    int doRequestAircraftPayload(aviation::structs::AircraftPayload &payload) override;
    int doRequestAircraftFuel(aviation::structs::AircraftFuel &fuel) override;
    int doRequestAircraftRadios(aviation::structs::AircraftRadios &radios) override;
    // Each write is confirmed by the subscription showing the new values within the wait.
    int doSetAircraftPayload(const aviation::structs::AircraftPayload &payload) override;
    int doSetAircraftFuel(const aviation::structs::AircraftFuel &fuel) override;
    int doSetAircraftRadios(const aviation::structs::AircraftRadios &radios) override;
    // Weather onto X-Plane 11's or 12's datarefs by the version; X-Plane 12's clouds are
    // confirmed later (checkClouds).
    int doSetXPWeather(const XPWeather &weather, int mode) override;
    int doSetNewWeather(const NewWeather &weather) override;
    int doSetXPWind(const std::vector<XPWindLayer> &layers) override;
    int doSetWind(const Wind &wind) override;

private:
    // The caller holds operationMutex(). The newest values, when those at `indices` are fresh.
    bool read(const std::vector<int> &indices, std::vector<float> &values);
    // The caller holds operationMutex(). Sends the DREFs and waits until X-Plane shows them.
    int write(const std::vector<std::pair<int, float>> &writes, const char *what);
    // The caller holds operationMutex(). Sends the DREFs, X-Plane answering nothing.
    void send(const std::vector<std::pair<int, float>> &writes);
    int writeWeather(const xplane::WeatherWrites &writes);
    // The caller holds operationMutex(). Logs the error when clouds written earlier have not
    // shown within their wait; nothing while that wait runs.
    void checkClouds();
    void logError(const QString &text);
    QString where() const;

    QString m_host;
    quint16 m_port;
    quint16 m_localPort;
    Timing m_timing;
    const std::vector<QByteArray> m_paths;
    std::unique_ptr<xplane::XPlaneClient> m_client;
    int m_version = 0;
    LandrateTracker m_landrate;
    // X-Plane 12's clouds of the last weather write, until they show or their wait ends.
    std::vector<std::pair<int, float>> m_clouds;
    std::chrono::steady_clock::time_point m_cloudsSent;
};
