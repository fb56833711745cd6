#pragma once

#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <functional>

class AircraftFeedReader;
class FSBServerThread;
class FsInterfaceBase;
class FsbMessage;
class FsbUdpServer;
class Settings;

// The listening side of the bridge: one interface object and one thread per connection,
// the one-second aircraft feed over UDP, and the log lines of its connections.
// Lives on the main thread; stopServer() and the destructor join every thread it started.
class FSBServer : public QTcpServer
{
    Q_OBJECT

public:
    // Makes the interface object for a link kind (0 Auto, 1 FSUIPC, 2 SimConnect, 3 both,
    // 4 FlightGear), with the server as parent; nullptr when that kind makes none.
    using InterfaceFactory = std::function<FsInterfaceBase *(int kind, QObject *parent)>;

    static constexpr const char *kServerApiVersion = "3.3";

    explicit FSBServer(Settings *settings, QObject *parent = nullptr);
    ~FSBServer() override;

    // The links built into this program; FlightGear's address comes from the settings when given.
    static FsInterfaceBase *createInterface(int kind, QObject *parent, const Settings *settings = nullptr);
    // Must be called before the first connection arrives.
    void setInterfaceFactory(InterfaceFactory factory) { m_factory = std::move(factory); }
    // The lowest level of the log lines new connections emit; the settings' level unless set.
    void setLogLevel(int level) { m_logLevel = level; }

    bool startServer();
    void stopServer();

    FsInterfaceBase *simInterface() const { return m_simInterface; }
    QList<FsbUdpServer *> udpServers() const { return m_udpServers; }
    int nextUdpPort() const { return m_nextUdpPort; }
    int connectionCount() const { return m_threads.size(); }

signals:
    void sigDebugString(const QString &text, int level);
    void sigStopServer();
    void sigReadAircraft(FsInterfaceBase *simInterface);

public slots:
    void OnDebugString(const QString &text, int level);
    void OnAcceptError(QAbstractSocket::SocketError socketError);
    void OnTimerAircraft();
    void onTCPSocketFinished();
    void OnSetRemoteAddressUDP(const QString &address);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void sendAircraft(const FsbMessage &message);
    void removeTargetsOf(FSBServerThread *connection);
    void joinThreads();

    Settings *m_settings;
    InterfaceFactory m_factory;
    FsInterfaceBase *m_simInterface = nullptr;
    QList<FSBServerThread *> m_threads;
    QList<FsbUdpServer *> m_udpServers;
    QHash<FsbUdpServer *, FSBServerThread *> m_targetConnection;
    QTimer m_timer;
    int m_nextUdpPort;
    int m_logLevel;

    QThread m_feedThread;
    AircraftFeedReader *m_feedReader;
    bool m_feedReadInFlight = false;
};
