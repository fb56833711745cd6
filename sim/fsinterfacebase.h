#pragma once

#include "linkkind.h"
#include "linkstate.h"
#include "linkwatch.h"
#include "loglevel.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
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
// output arguments untouched. Operations are thread safe whatever the implementation: each
// holds operationMutex() for its whole length around its protected do-call, as the connection
// thread and the feed's timer may call the same object at once. Implementations override the
// do-calls and take no lock for them.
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
        NoSuchStation = 10,          // a fuel or payload station the aircraft does not have
        SimulatorNotRunning = 19,
        NotSupported = 200,
    };

    explicit FsInterfaceBase(QObject *parent = nullptr);
    // With the pauses between tries to connect a lost link again.
    explicit FsInterfaceBase(ReconnectSchedule schedule, QObject *parent = nullptr);
    // And how long requests wait for an answer before the link counts as not answering.
    FsInterfaceBase(ReconnectSchedule schedule, std::chrono::milliseconds silence, QObject *parent = nullptr);
    ~FsInterfaceBase() override;

    // Connects the link; 0 or 2 on success, 1 when it failed. Brings a lost link back at once.
    int Connect();
    // Lets go of the link, and stops trying to bring it back; `connected` reads 0 from then
    // on, until the next Connect.
    int Disconnect();
    // Puts the simulator's weather into user-set mode.
    int SetWeatherModeCustom();
    // The simulator's class number and name.
    int GetFsType(int &fsType, QString &fsName);
    // The link's kind (LinkKind) and name.
    int GetInterfaceType(int &interfaceType, QString &interfaceName);
    // Shows a text inside the simulator for some seconds.
    int ShowText(const std::string &text, int seconds);
    // The aircraft's state.
    int RequestAircraft(aviation::structs::AircraftData &aircraft);
    // The aircraft's payload stations.
    int RequestAircraftPayload(aviation::structs::AircraftPayload &payload);
    // Sets the payload stations' weights.
    int SetAircraftPayload(const aviation::structs::AircraftPayload &payload);
    // The aircraft's fuel tanks.
    int RequestAircraftFuel(aviation::structs::AircraftFuel &fuel);
    // Sets the fuel tanks' levels.
    int SetAircraftFuel(const aviation::structs::AircraftFuel &fuel);
    // The simulator's date and time.
    int RequestSimDateTime(QDateTime &dateTime);
    // X-Plane style weather of the given kind.
    int SetXPWeather(const XPWeather &weather, int mode);
    // Weather from one METAR text.
    int SetWeatherMetar(const QString &metar);
    // A full FSUIPC weather record.
    int SetNewWeather(const NewWeather &weather);
    // Loads a weather theme by name.
    int SetWeatherTheme(const std::string &themeName);
    // X-Plane style wind layers.
    int SetXPWind(const std::vector<XPWindLayer> &layers);
    // The surface wind.
    int SetWind(const Wind &wind);
    // A raw data block.
    int WriteData14(const QByteArray &data);
    // A second raw data block.
    int WriteData15(const QByteArray &data);
    // The METAR observed nearest to a position.
    int RequestWeatherObservation(QString &metar, double latitude, double longitude);
    // Creates a weather station.
    int CreateWeatherStation(const char *icao, const char *name, float latitude, float longitude,
                             float altitude);
    // The radio frequencies.
    int RequestAircraftRadios(aviation::structs::AircraftRadios &radios);
    // Sets the radio frequencies.
    int SetAircraftRadios(const aviation::structs::AircraftRadios &radios);
    // Loads a flight plan file.
    int LoadFlightPlan(const QString &path);

    // 16-bit BCD radio value to its decimal number, stopping at the first non-decimal digit.
    static int BcdToInt(quint16 bcd);
    // Decimal number to 16-bit BCD.
    static quint16 IntToBcd(quint16 value);

    // 1 from a successful Connect until Disconnect or the link is lost; the feed reads through
    // connected links only.
    std::atomic<int> connected{0};
    // Whether the link was lost and is being connected again in the background. Every
    // operation but Connect, Disconnect, GetFsType and GetInterfaceType then answers
    // LinkError at once.
    bool isLost() const;
    // LinkState: connected, connected with requests long unanswered, or not connected.
    int linkState() const;

signals:
    void sigDebugString(const QString &text, int level);
    // After any call or background event that changed linkState(); from the calling thread.
    void sigLinkStateChanged(int state);

public slots:
    void OnDebugString(const QString &item, int level);

protected:
    // What each operation does, called with operationMutex() held. The lock is not recursive:
    // a do-call must not call a public operation of its own object.
    virtual int doConnect();
    virtual int doDisconnect();
    virtual int doSetWeatherModeCustom();
    virtual int doGetFsType(int &fsType, QString &fsName) = 0;
    virtual int doGetInterfaceType(int &interfaceType, QString &interfaceName) = 0;
    virtual int doShowText(const std::string &text, int seconds) = 0;
    virtual int doRequestAircraft(aviation::structs::AircraftData &aircraft);
    virtual int doRequestAircraftPayload(aviation::structs::AircraftPayload &payload);
    virtual int doSetAircraftPayload(const aviation::structs::AircraftPayload &payload);
    virtual int doRequestAircraftFuel(aviation::structs::AircraftFuel &fuel);
    virtual int doSetAircraftFuel(const aviation::structs::AircraftFuel &fuel);
    virtual int doRequestSimDateTime(QDateTime &dateTime);
    virtual int doSetXPWeather(const XPWeather &weather, int mode);
    virtual int doSetWeatherMetar(const QString &metar);
    virtual int doSetNewWeather(const NewWeather &weather);
    virtual int doSetWeatherTheme(const std::string &themeName);
    virtual int doSetXPWind(const std::vector<XPWindLayer> &layers);
    virtual int doSetWind(const Wind &wind);
    virtual int doWriteData14(const QByteArray &data);
    virtual int doWriteData15(const QByteArray &data);
    virtual int doRequestWeatherObservation(QString &metar, double latitude, double longitude);
    virtual int doCreateWeatherStation(const char *icao, const char *name, float latitude,
                                       float longitude, float altitude);
    virtual int doRequestAircraftRadios(aviation::structs::AircraftRadios &radios);
    virtual int doSetAircraftRadios(const aviation::structs::AircraftRadios &radios);
    virtual int doLoadFlightPlan(const QString &path);

    // Held around every operation's do-call; an implementation's own entry points that are
    // not operations take it themselves.
    std::mutex &operationMutex() { return m_operationMutex; }

    // A do-call that finds the simulator gone says so: `connected` goes to 0, and doConnect is
    // tried in the background until it succeeds. Nothing for a link that is not connected.
    void linkLost();
    // Ends the background tries, waiting for one under way. A link that calls linkLost calls
    // this first in its destructor, as a try calls its doConnect.
    void stopBackgroundWork() { m_watch.stop(); }

private:
    template <typename Call>
    int operate(Call call)
    {
        if (m_watch.lost())
            return LinkError;
        m_watch.operationBegun();
        int result;
        {
            const std::lock_guard<std::mutex> operation(m_operationMutex);
            result = call();
        }
        m_watch.operationEnded();
        noteLinkState();
        return result;
    }
    void reconnectInBackground();
    // Emits sigLinkStateChanged when the state differs from the one last told.
    void noteLinkState();
    void reportBack();
    void reportSilence();

    std::mutex m_operationMutex;
    // Around reading and telling the state, so states told from several threads end on the last.
    std::mutex m_stateMutex;
    int m_toldState = LinkState::NotConnected;
    // Last: its thread, which calls into the object, ends first.
    LinkWatch m_watch;
};
