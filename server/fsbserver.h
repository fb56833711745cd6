#pragma once

#include "aircraftfeed.h"
#include "bufferbudget.h"
#include "linkstate.h"
#include "loglevel.h"

#include <QDeadlineTimer>

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <set>

class FSBServerThread;
class FsInterfaceBase;
class ServerSettings;
struct ServerLimits;

// The listening side of the bridge: one interface object, one thread and one UDP port per
// connection, the log lines of its connections, and the aircraft feed, told which targets
// each connection registers and when they go.
// Knows the simulator only as FsInterfaceBase: the program hands it the factory of its links.
// Lives on the main thread; stopServer() and the destructor join every thread it started,
// beginStop() leaves them to end on their own.
class FSBServer : public QTcpServer
{
    Q_OBJECT

public:
    // Makes the interface object for a link kind, with the given parent (none: the connection
    // takes it); nullptr for a kind no link has.
    using InterfaceFactory = std::function<FsInterfaceBase *(int kind, QObject *parent)>;

    static constexpr const char *kServerApiVersion = "3.3";
    static constexpr int kLastUdpPort = 65535;

    FSBServer(ServerSettings *settings, InterfaceFactory factory, QObject *parent = nullptr);
    ~FSBServer() override;

    // The lowest level of the log lines new connections emit; the settings' level unless set.
    void setLogLevel(int level) { m_logLevel = level; }
    // How long a begun message may stall before its connection is closed, for new connections.
    void setStallTimeoutMs(int ms) { m_stallTimeoutMs = ms; }

    // Listens on the settings' address and port; logs where, or why not.
    bool startServer();
    // "(Server) - Listening on 127.0.0.1:23500; UDP feed from port 7744", every address listed.
    static QString listeningText(const QList<QHostAddress> &addresses, quint16 port, int firstUdpPort);
    // "127.0.0.1:23500", "[::1]:23500".
    static QString endpointText(const QHostAddress &address, quint16 port);
    // Closes the listener, ends every connection and waits for them all.
    void stopServer();
    // Closes the listener and tells every connection to end, without waiting: sigStopped
    // follows once the last one has ended.
    void beginStop();
    bool isStopping() const { return m_stopping; }

    const AircraftFeed &feed() const { return m_feed; }
    // The connections whose sockets are open: what maxclients counts.
    int connectionCount() const { return m_openConnections.size(); }
    // The connections whose threads have not finished, open or not.
    int threadCount() const { return m_threads.size(); }
    // The best LinkState among the open connections' links; NotConnected without one.
    int simulatorState() const { return m_simulatorState; }
    // What the connections hold together as they read (maxbufferedbytes bounds it).
    qint64 bufferedBytes() const { return m_bufferBudget->held(); }

signals:
    void sigDebugString(const QString &text, int level);
    void sigStopServer();
    void sigStopped();
    // A connection has begun or ended.
    void sigConnectionCountChanged(int count);
    // simulatorState() has changed.
    void sigSimulatorStateChanged(int state);

public slots:
    void OnDebugString(const QString &text, int level);
    void OnAcceptError(QAbstractSocket::SocketError socketError);
    void onTCPSocketFinished();
    void onSocketClosed();
    void OnSetRemoteAddressUDP(const QString &address);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    // Closes a connection over the limit, saying whose.
    void refuseConnection(qintptr socketDescriptor, int maxClients);
    // Gives an accepted socket its thread, link and UDP port.
    void startConnection(qintptr socketDescriptor, const ServerLimits &limits);
    // Starts the waiting sockets that have a place now, oldest first; refuses those whose grace
    // has passed.
    void admitWaiting();
    // Closes every waiting socket: the server is stopping.
    void dropWaiting();
    void joinThreads();
    // "port=70000 is not a port": the first setting the server cannot start with; empty if none.
    QString unusableSetting() const;
    // The setting's value as the user wrote it.
    QString writtenText(const QString &key, int value) const;
    FsInterfaceBase *interfaceForNewConnection();
    // The lowest free port at or above the first one; 0 when every one up to 65535 is held.
    int claimUdpPort();
    void finishStop();
    // Gives back a connection's place, port and targets, once; its thread may still run.
    void releaseConnection(FSBServerThread *thread);
    // Every connection whose socket has closed, whether or not its notice has come yet.
    void releaseClosedConnections();
    void setLinkState(FSBServerThread *thread, int state);
    void updateSimulatorState();

    ServerSettings *m_settings;
    const InterfaceFactory m_factory;
    QList<FSBServerThread *> m_threads;
    QSet<FSBServerThread *> m_openConnections;
    // The last state each open connection's link told.
    QHash<FSBServerThread *, int> m_linkStates;
    int m_simulatorState = LinkState::NotConnected;
    const int m_firstUdpPort;
    std::set<int> m_heldUdpPorts;
    int m_logLevel;
    int m_stallTimeoutMs;
    bool m_stopping = false;
    // A client that closed and came straight back can be accepted before the kernel shows its
    // old connection's end: over the limit, a new socket waits a moment for a place.
    struct WaitingSocket
    {
        qintptr descriptor;
        QDeadlineTimer grace;
    };
    QList<WaitingSocket> m_waiting;
    // Shared with every connection's thread, which may end after this server lets it go.
    const std::shared_ptr<BufferBudget> m_bufferBudget = std::make_shared<BufferBudget>();
    QTimer m_waitingTimer;
    // After m_threads, which it reads.
    AircraftFeed m_feed;
};
