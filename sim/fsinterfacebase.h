#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace aviation::structs {
struct AircraftData;
struct AircraftRadios;
struct AircraftFuel;
struct AircraftPayload;
} // namespace aviation::structs

struct NewWeather;
struct XPWeather;
struct XPWindLayer;
struct Wind;

// The simulator as every command sees it. Each operation returns 0 when done or a result
// code (ResultCode); an operation a link does not offer answers NotSupported and leaves its
// output arguments untouched. Operations are thread safe in every implementation: each holds
// operationMutex() for its whole length, as the connection thread and the feed's timer may
// call the same object at once.
class FsInterfaceBase : public QObject
{
    Q_OBJECT

public:
    enum ResultCode : int {
        Done = 0,
        ConnectFailed = 1,
        ConnectedToo = 2,            // callers of Connect take it like Done
        StationNotCreated = 6,
        LinkError = 8,
        FlightPlanNotLoaded = 9,
        SimulatorNotRunning = 19,
        NotSupported = 200,
    };

    explicit FsInterfaceBase(QObject *parent = nullptr);
    ~FsInterfaceBase() override;

    // Connects the link; 0 or 2 on success, 1 when it failed.
    virtual int Connect();
    // Lets go of the link; `connected` reads 0 from then on, until the next Connect.
    virtual int Disconnect();
    // Puts the simulator's weather into user-set mode.
    virtual int SetWeatherModeCustom();
    // The simulator's class number and name.
    virtual int GetFsType(int &fsType, QString &fsName) = 0;
    // The link's number (1 FSUIPC, 2 SimConnect, 3 both) and name.
    virtual int GetInterfaceType(int &interfaceType, QString &interfaceName) = 0;
    // Shows a text inside the simulator for some seconds.
    virtual int ShowText(const std::string &text, int seconds) = 0;
    // The aircraft's state.
    virtual int RequestAircraft(aviation::structs::AircraftData &aircraft);
    // The aircraft's payload stations.
    virtual int RequestAircraftPayload(aviation::structs::AircraftPayload &payload);
    // Sets the payload stations' weights.
    virtual int SetAircraftPayload(const aviation::structs::AircraftPayload &payload);
    // The aircraft's fuel tanks.
    virtual int RequestAircraftFuel(aviation::structs::AircraftFuel &fuel);
    // Sets the fuel tanks' levels.
    virtual int SetAircraftFuel(const aviation::structs::AircraftFuel &fuel);
    // The simulator's date and time.
    virtual int RequestSimDateTime(QDateTime &dateTime);
    // X-Plane style weather of the given kind.
    virtual int SetXPWeather(const XPWeather &weather, int mode);
    // Weather from one METAR text.
    virtual int SetWeatherMetar(const QString &metar);
    // A full FSUIPC weather record.
    virtual int SetNewWeather(const NewWeather &weather);
    // Loads a weather theme by name.
    virtual int SetWeatherTheme(const std::string &themeName);
    // X-Plane style wind layers.
    virtual int SetXPWind(const std::vector<XPWindLayer> &layers);
    // The surface wind.
    virtual int SetWind(const Wind &wind);
    // A raw data block.
    virtual int WriteData14(const QByteArray &data);
    // A second raw data block.
    virtual int WriteData15(const QByteArray &data);
    // The METAR observed nearest to a position.
    virtual int RequestWeatherObservation(QString &metar, double latitude, double longitude);
    // Creates a weather station.
    virtual int CreateWeatherStation(const char *icao, const char *name, float latitude,
                                     float longitude, float altitude);
    // The radio frequencies.
    virtual int RequestAircraftRadios(aviation::structs::AircraftRadios &radios);
    // Sets the radio frequencies.
    virtual int SetAircraftRadios(const aviation::structs::AircraftRadios &radios);
    // Loads a flight plan file.
    virtual int LoadFlightPlan(const QString &path);

    // 16-bit BCD radio value to its decimal number, stopping at the first non-decimal digit.
    static int BcdToInt(quint16 bcd);
    // Decimal number to 16-bit BCD.
    static quint16 IntToBcd(quint16 value);

    // 1 from a successful Connect until Disconnect; the feed reads through connected links only.
    std::atomic<int> connected{0};

signals:
    void sigDebugString(const QString &text, int level);

public slots:
    void OnDebugString(const QString &item, int level);

protected:
    // Held by an implementation for the whole of each operation.
    std::mutex &operationMutex() { return m_operationMutex; }

private:
    std::mutex m_operationMutex;
};
