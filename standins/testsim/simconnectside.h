#pragma once

#include "simconnectwire.h"

#include <QJsonObject>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class AircraftModel;
struct AircraftState;

// SimConnect as the bridge meets it: the `simconnect` socket of the desktop session (and, when
// asked, a TCP port on loopback for the stand-in library built for Windows), answering the
// calls of the client library stand-in over the shared aircraft model. One thread serves every
// connection, whichever way it came; events are reported from that thread.
class SimConnectSide
{
public:
    struct Options
    {
        std::string applicationName = "Halvane TestSim";
        std::array<std::uint32_t, 4> applicationVersion{{4, 5, 14, 0}};
        // Theme names are files in this folder (name with or without its extension).
        std::string themesFolder;
        // How long after a call its answer goes out, as the simulator answers on a later frame.
        int answerDelayMs = 5;
        // False for the newest simulator family, whose weather calls are deprecated: they are
        // reported and do nothing.
        bool takesWeather = true;
    };

    using EventHandler = std::function<void(const QJsonObject &)>;

    SimConnectSide(AircraftModel &model, Options options, EventHandler events);
    // Stops serving and removes the socket.
    ~SimConnectSide();
    SimConnectSide(const SimConnectSide &) = delete;
    SimConnectSide &operator=(const SimConnectSide &) = delete;

    // Also listens on TCP 127.0.0.1:port (0: any free one) once started; call before start().
    // False when the port is taken.
    bool listenOnTcp(std::uint16_t port);
    // The TCP port listened on; 0 for none.
    std::uint16_t tcpPort() const { return m_tcpPort; }

    // Listens; false when another simulator listens there already or the socket cannot be made.
    bool start();

    // From now on, answers and exceptions go out this long after their call, yet never before
    // anything sent earlier: one pipe keeps their order. Thread safe.
    void setAnswerDelay(int milliseconds) { m_answerDelayMs.store(milliseconds); }
    // Whether an open call is answered with the open message (as the simulator does); off plays
    // a simulator that never sends it. Thread safe.
    void setSendsOpen(bool sends) { m_sendsOpen.store(sends); }

    struct Datum;
    struct Client;

private:
    void serve();
    void accept(int listener);
    // False when the client is to be dropped.
    bool readFrom(Client &client);
    bool handle(Client &client, const char *packet, std::uint32_t size);
    void announceSimState(bool running);

    // Queues the record to go out after the delay, behind every record queued before it.
    void send(Client &client, const std::vector<char> &record);
    // For a simulator that takes no weather: a weather call reported and passed over.
    bool ignoredWeatherCall(std::uint32_t call);
    bool transmit(Client &client, const std::vector<char> &record);
    // Sends what is due; the time until the next record is due, or -1 for none.
    int sendDue();
    void exception(Client &client, std::uint32_t code, std::uint32_t packetId, std::uint32_t index);

    void open(Client &client, std::uint32_t packetId, simconnectwire::Reader &in);
    void addToDefinition(Client &client, std::uint32_t packetId, simconnectwire::Reader &in);
    void requestData(Client &client, std::uint32_t packetId, simconnectwire::Reader &in);
    void setData(Client &client, std::uint32_t packetId, simconnectwire::Reader &in);
    void systemState(Client &client, std::uint32_t packetId, simconnectwire::Reader &in);
    void subscribe(Client &client, std::uint32_t packetId, simconnectwire::Reader &in);
    void text(simconnectwire::Reader &in);
    void flightPlan(Client &client, std::uint32_t packetId, simconnectwire::Reader &in);
    void theme(Client &client, std::uint32_t packetId, simconnectwire::Reader &in);
    void custom();
    void observation(Client &client, std::uint32_t packetId, simconnectwire::Reader &in);
    void nearestObservation(Client &client, simconnectwire::Reader &in);
    void createStation(Client &client, std::uint32_t packetId, simconnectwire::Reader &in);

    bool themeExists(const std::string &name) const;

    AircraftModel &m_model;
    const Options m_options;
    const EventHandler m_events;
    std::string m_path;
    int m_listener = -1;
    int m_tcpListener = -1;
    std::uint16_t m_tcpPort = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;

    std::atomic<int> m_answerDelayMs;
    std::atomic<bool> m_sendsOpen{true};

    // Serving thread only.
    std::vector<std::unique_ptr<Client>> m_clients;
    std::string m_lastMetar;
    bool m_simRunning = true;
};
