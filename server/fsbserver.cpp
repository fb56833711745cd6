#include "fsbserver.h"

#include "fsbserverthread.h"
#include "fsinterfacebase.h"
#include "halvanelog.h"
#include "keepalive.h"
#include "linkkind.h"
#include "plaineventdispatcher.h"
#include "serversettings.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

constexpr int kStopPauseMs = 500;
// How long a socket over the limit waits for an open connection's end to show.
constexpr int kPlaceGraceMs = 200;
constexpr int kPlaceCheckMs = 5;

} // namespace

FSBServer::FSBServer(ServerSettings *settings, InterfaceFactory factory, QObject *parent)
    : QTcpServer(parent)
    , m_settings(settings)
    , m_factory(std::move(factory))
    , m_firstUdpPort(std::max(1, settings->portUdp()))
    , m_logLevel(settings->logLevel())
    , m_stallTimeoutMs(FSBServerThread::kDefaultStallTimeoutMs)
    , m_feed(m_threads, this)
{
    // What the connections free of maxbufferedbytes must leave the process's memory too.
    returnLargeBuffersWhenFreed();
    connect(this, &QTcpServer::acceptError, this, &FSBServer::OnAcceptError);
    m_waitingTimer.setInterval(kPlaceCheckMs);
    connect(&m_waitingTimer, &QTimer::timeout, this, &FSBServer::admitWaiting);
}

FSBServer::~FSBServer()
{
    dropWaiting();
    // The feed's reader may still hold a link: its thread is joined after the connections'.
    joinThreads();
}

bool FSBServer::startServer()
{
    const QString ip = m_settings->ip();
    const int port = m_settings->port();
    const QString portText = writtenText(QStringLiteral("port"), port);
    QHostAddress address;
    // An address that does not parse must never become "every interface".
    QString reason;
    if (!address.setAddress(ip))
        reason = QStringLiteral("\"%1\" is not an IP address").arg(ip);
    else
        reason = unusableSetting();
    if (reason.isEmpty() && !listen(address, static_cast<quint16>(port)))
        reason = errorString();
    if (!reason.isEmpty()) {
        OnDebugString(QStringLiteral("(Server) - Could not start server on %1:%2: %3").arg(ip, portText, reason),
                      LogLevel::Error);
        return false;
    }
    QList<QHostAddress> addresses{address};
    // Listening everywhere: the user needs the addresses a client can really reach.
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4) {
        addresses.clear();
        const auto all = QNetworkInterface::allAddresses();
        for (const QHostAddress &local : all) {
            if (local.protocol() == QAbstractSocket::IPv4Protocol)
                addresses << local;
        }
    }
    OnDebugString(listeningText(addresses, serverPort(), m_firstUdpPort), LogLevel::Info);
    return true;
}

QString FSBServer::writtenText(const QString &key, int value) const
{
    return m_settings->unreadNumber(key).value_or(QString::number(value));
}

QString FSBServer::unusableSetting() const
{
    const int port = m_settings->port();
    const int udpPort = m_settings->portUdp();
    const int kind = m_settings->interfaceType();
    // Port 0 asks the system for a free one; the listening line names it.
    const struct
    {
        const char *key;
        int value;
        bool inRange;
        const char *what;
    } checks[] = {
        {"port", port, port >= 0 && port <= 65535, "a port"},
        {"portudp", udpPort, udpPort >= 1 && udpPort <= 65535, "a port"},
        {"interfacetype", kind, LinkKind::isKnown(kind), "a link kind"},
    };
    for (const auto &check : checks) {
        const QString key = QString::fromLatin1(check.key);
        if (!check.inRange || m_settings->unreadNumber(key))
            return QStringLiteral("%1=%2 is not %3")
                .arg(key, writtenText(key, check.value), QString::fromLatin1(check.what));
    }
    return QString();
}

QString FSBServer::endpointText(const QHostAddress &address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}

QString FSBServer::listeningText(const QList<QHostAddress> &addresses, quint16 port, int firstUdpPort)
{
    QStringList endpoints;
    for (const QHostAddress &address : addresses)
        endpoints << endpointText(address, port);
    return QStringLiteral("(Server) - Listening on %1; UDP feed from port %2")
        .arg(endpoints.join(QStringLiteral(", ")))
        .arg(firstUdpPort);
}

void FSBServer::stopServer()
{
    if (isListening())
        close();
    dropWaiting();
    QThread::msleep(kStopPauseMs);
    joinThreads();
    OnDebugString(QStringLiteral("(Server) - Server stopped"), LogLevel::Info);
}

void FSBServer::beginStop()
{
    if (isListening())
        close();
    dropWaiting();
    if (m_stopping)
        return;
    m_stopping = true;
    emit sigStopServer();
    if (m_threads.isEmpty())
        QTimer::singleShot(0, this, &FSBServer::finishStop);
}

void FSBServer::finishStop()
{
    OnDebugString(QStringLiteral("(Server) - Server stopped"), LogLevel::Info);
    emit sigStopped();
}

void FSBServer::joinThreads()
{
    emit sigStopServer();
    for (FSBServerThread *thread : qAsConst(m_threads))
        thread->wait();
}

FsInterfaceBase *FSBServer::interfaceForNewConnection()
{
    const int kind = m_settings->interfaceType();
    FsInterfaceBase *created = m_factory(kind, nullptr);
    if (!created) {
        OnDebugString(QStringLiteral("(Server) - Unknown interface type %1 in the settings: the connection has no "
                                     "simulator link")
                          .arg(kind),
                      LogLevel::Error);
        return nullptr;
    }
    connect(created, &FsInterfaceBase::sigDebugString, this, &FSBServer::OnDebugString);
    return created;
}

int FSBServer::claimUdpPort()
{
    int port = m_firstUdpPort;
    for (auto held = m_heldUdpPorts.lower_bound(port); held != m_heldUdpPorts.end() && *held == port; ++held)
        ++port;
    if (port > kLastUdpPort)
        return 0;
    m_heldUdpPorts.insert(port);
    return port;
}

void FSBServer::incomingConnection(qintptr socketDescriptor)
{
    qCDebug(lcHalvane) << socketDescriptor << " Connecting...";
    // A client that closed and came straight back may be here before its old connection's
    // notice: the old one's place and port are free all the same.
    releaseClosedConnections();
    const ServerLimits limits = m_settings->limits();
    if (!m_waiting.isEmpty() || m_openConnections.size() >= limits.maxClients) {
        m_waiting.append({socketDescriptor, QDeadlineTimer(kPlaceGraceMs)});
        if (!m_waitingTimer.isActive())
            m_waitingTimer.start();
        return;
    }
    startConnection(socketDescriptor, limits);
}

void FSBServer::admitWaiting()
{
    releaseClosedConnections();
    const ServerLimits limits = m_settings->limits();
    while (!m_waiting.isEmpty()) {
        if (m_openConnections.size() < limits.maxClients)
            startConnection(m_waiting.takeFirst().descriptor, limits);
        else if (m_waiting.first().grace.hasExpired())
            refuseConnection(m_waiting.takeFirst().descriptor, limits.maxClients);
        else
            break;
    }
    if (m_waiting.isEmpty())
        m_waitingTimer.stop();
}

void FSBServer::dropWaiting()
{
    m_waitingTimer.stop();
    for (const WaitingSocket &waiting : qAsConst(m_waiting)) {
        QTcpSocket socket;
        if (socket.setSocketDescriptor(waiting.descriptor))
            socket.abort();
    }
    m_waiting.clear();
}

void FSBServer::startConnection(qintptr socketDescriptor, const ServerLimits &limits)
{
    const QString keepAliveError = enableKeepAlive(socketDescriptor, limits.keepAliveIdleSeconds,
                                                   limits.keepAliveIntervalSeconds, limits.keepAliveProbes);
    if (!keepAliveError.isEmpty()) {
        OnDebugString(QStringLiteral("(Server) - No keep-alive on the new connection (%1): a peer that vanishes "
                                     "is not noticed")
                          .arg(keepAliveError),
                      LogLevel::Warning);
    }
    FsInterfaceBase *simInterface = interfaceForNewConnection();
    auto *thread = new FSBServerThread(socketDescriptor, simInterface, this);
    // Its own thread calls it, and deletes it there when the connection ends.
    if (simInterface) {
        simInterface->moveToThread(thread);
        // Queued: told from the link's threads, kept here.
        connect(simInterface, &FsInterfaceBase::sigLinkStateChanged, this,
                [this, thread](int state) { setLinkState(thread, state); });
    }

    // A port of its own while it lives, so overlapping clients never share one and a client
    // that comes back is told the same port again.
    const int udpPort = claimUdpPort();
    if (udpPort == 0) {
        OnDebugString(QStringLiteral("(Server) - No UDP port free from %1 to %2: the connection gets none")
                          .arg(m_firstUdpPort)
                          .arg(kLastUdpPort),
                      LogLevel::Error);
    }
    thread->setUdpPort(udpPort);
    thread->setStallTimeoutMs(m_stallTimeoutMs);
    thread->setSettings(m_settings);
    thread->setLimits(limits);
    m_bufferBudget->setLimit(limits.maxBufferedBytes);
    thread->setBufferBudget(m_bufferBudget);
    thread->setServerApiVersion(QString::fromLatin1(kServerApiVersion));
    thread->setLogLevel(m_logLevel);
    connect(thread, &QThread::finished, this, &FSBServer::onTCPSocketFinished);
    connect(thread, &FSBServerThread::sigSocketClosed, this, &FSBServer::onSocketClosed);
    connect(this, &FSBServer::sigStopServer, thread, &QThread::requestInterruption);
    connect(this, &FSBServer::sigStopServer, thread, &QThread::quit);
    connect(thread, &FSBServerThread::sigDebugString, this, &FSBServer::OnDebugString);
    connect(thread, &FSBServerThread::sigRemoteAdressUDP, this, &FSBServer::OnSetRemoteAddressUDP);
    m_threads.append(thread);
    m_openConnections.insert(thread);
    usePlainEventDispatcher(*thread);
    thread->start();
    emit sigConnectionCountChanged(connectionCount());
}

void FSBServer::refuseConnection(qintptr socketDescriptor, int maxClients)
{
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(socketDescriptor))
        return;
    OnDebugString(QStringLiteral("(Server) - Too many clients: closed the connection from %1 (maxclients %2)")
                      .arg(endpointText(socket.peerAddress(), socket.peerPort()))
                      .arg(maxClients),
                  LogLevel::Warning);
    socket.abort();
}

void FSBServer::OnDebugString(const QString &text, int level)
{
    emit sigDebugString(text, level);
}

void FSBServer::OnAcceptError(QAbstractSocket::SocketError)
{
}

void FSBServer::onTCPSocketFinished()
{
    auto *thread = qobject_cast<FSBServerThread *>(sender());
    if (!thread)
        return;
    releaseConnection(thread);
    m_threads.removeAll(thread);
    thread->deleteLater();
    if (m_stopping && m_threads.isEmpty())
        finishStop();
}

void FSBServer::onSocketClosed()
{
    if (auto *thread = qobject_cast<FSBServerThread *>(sender()))
        releaseConnection(thread);
    if (!m_waiting.isEmpty())
        admitWaiting();
}

void FSBServer::releaseConnection(FSBServerThread *thread)
{
    if (!m_openConnections.remove(thread))
        return;
    // At once: the port may be handed out again while this thread still runs.
    m_feed.removeTargetsOf(thread);
    m_heldUdpPorts.erase(thread->udpPort());
    m_linkStates.remove(thread);
    emit sigConnectionCountChanged(connectionCount());
    updateSimulatorState();
}

void FSBServer::setLinkState(FSBServerThread *thread, int state)
{
    // A link that still talks after its socket closed no longer counts.
    if (!m_openConnections.contains(thread))
        return;
    m_linkStates.insert(thread, state);
    updateSimulatorState();
}

void FSBServer::updateSimulatorState()
{
    int best = LinkState::NotConnected;
    for (const int state : qAsConst(m_linkStates))
        best = std::max(best, state);
    if (std::exchange(m_simulatorState, best) != best)
        emit sigSimulatorStateChanged(best);
}

void FSBServer::releaseClosedConnections()
{
    const QList<FSBServerThread *> open = m_openConnections.values();
    for (FSBServerThread *thread : open) {
        if (thread->socketClosed())
            releaseConnection(thread);
    }
}

void FSBServer::OnSetRemoteAddressUDP(const QString &address)
{
    auto *connection = qobject_cast<FSBServerThread *>(sender());
    // A registration that arrives after its socket closed has no one left to feed (and its port
    // may be another's now), and a connection without a port has been told so.
    if (!connection || !m_openConnections.contains(connection) || connection->udpPort() == 0)
        return;
    m_feed.addTarget(connection, address);
}
