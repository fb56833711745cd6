#include "fsbserver.h"

#include "aircraftfeedreader.h"
#include "fsbserverthread.h"
#include "fsbudpserver.h"
#include "fsinterfacebase.h"
#include "fsinterfaceauto.h"
#include "fsinterfaceflightgear.h"
#include "fsinterfacefsuipc.h"
#include "fsinterfacefsuipcsimconnect.h"
#include "fsinterfacesimconnect.h"
#include "settings.h"

#include <QDebug>
#include <QHostAddress>

namespace {

constexpr int kFeedIntervalMs = 1000;
constexpr int kStopPauseMs = 500;

} // namespace

FSBServer::FSBServer(Settings *settings, QObject *parent)
    : QTcpServer(parent)
    , m_settings(settings)
    , m_factory([settings](int kind, QObject *parent) { return createInterface(kind, parent, settings); })
    , m_nextUdpPort(settings->portUdp())
    , m_logLevel(settings->logLevel())
    , m_feedReader(new AircraftFeedReader)
{
    qRegisterMetaType<FsbMessage>("FsbMessage");
    m_feedReader->moveToThread(&m_feedThread);
    connect(&m_feedThread, &QThread::finished, m_feedReader, &QObject::deleteLater);
    connect(this, &FSBServer::sigReadAircraft, m_feedReader, &AircraftFeedReader::read);
    connect(m_feedReader, &AircraftFeedReader::aircraftRead, this, &FSBServer::sendAircraft);
    connect(m_feedReader, &AircraftFeedReader::readDone, this, [this] { m_feedReadInFlight = false; });
    m_feedThread.start();

    connect(this, &QTcpServer::acceptError, this, &FSBServer::OnAcceptError);
    connect(&m_timer, &QTimer::timeout, this, &FSBServer::OnTimerAircraft);
    m_timer.start(kFeedIntervalMs);
}

FSBServer::~FSBServer()
{
    m_timer.stop();
    joinThreads();
    m_feedThread.quit();
    m_feedThread.wait();
}

FsInterfaceBase *FSBServer::createInterface(int kind, QObject *parent, const Settings *settings)
{
    const auto flightGear = [settings](QObject *owner) {
        return settings ? new FsInterfaceFlightGear(settings->flightGearHost(),
                                                    static_cast<quint16>(settings->flightGearPort()), owner)
                        : new FsInterfaceFlightGear(QStringLiteral("127.0.0.1"), FsInterfaceFlightGear::kDefaultPort, owner);
    };
    switch (kind) {
    case 0:
        return new FsInterfaceAuto({new FSInterfaceFSUIPC, new FsInterfaceSimConnect, flightGear(nullptr)}, parent);
    case 1:
        return new FSInterfaceFSUIPC(parent);
    case 2:
        return new FsInterfaceSimConnect(parent);
    case 3: {
        auto *simConnect = new FsInterfaceSimConnect;
        // The composite owns its members, so the pump never outlives the one it calls.
        return new FsInterfaceFSUIPC_SimConnect(new FSInterfaceFSUIPC, simConnect,
                                                [simConnect] { simConnect->PumpMessagesNow(); }, parent);
    }
    case 4:
        return flightGear(parent);
    default:
        return nullptr;
    }
}

bool FSBServer::startServer()
{
    QHostAddress address;
    // An address that does not parse must never become "every interface".
    if (!address.setAddress(m_settings->ip()) || !listen(address, static_cast<quint16>(m_settings->port()))) {
        OnDebugString(QStringLiteral("(Server) - Could not start server"), 3);
        return false;
    }
    OnDebugString(QStringLiteral("(Server) - Listening to port %1").arg(serverPort()), 1);
    return true;
}

void FSBServer::stopServer()
{
    if (isListening())
        close();
    QThread::msleep(kStopPauseMs);
    joinThreads();
    OnDebugString(QStringLiteral("(Server) - Server stopped"), 1);
}

void FSBServer::joinThreads()
{
    emit sigStopServer();
    for (FSBServerThread *thread : qAsConst(m_threads))
        thread->wait();
}

void FSBServer::incomingConnection(qintptr socketDescriptor)
{
    qDebug() << socketDescriptor << " Connecting...";
    if (FsInterfaceBase *created = m_factory(m_settings->interfaceType(), this)) {
        m_simInterface = created;
        connect(created, &FsInterfaceBase::sigDebugString, this, &FSBServer::OnDebugString);
    }

    auto *thread = new FSBServerThread(socketDescriptor, m_simInterface, this);
    // Every connection gets a port of its own, so overlapping clients never share one.
    thread->setUdpPort(m_nextUdpPort++);
    thread->setSettings(m_settings);
    thread->setServerApiVersion(QString::fromLatin1(kServerApiVersion));
    thread->setLogLevel(m_logLevel);
    connect(thread, &QThread::finished, this, &FSBServer::onTCPSocketFinished);
    connect(this, &FSBServer::sigStopServer, thread, &QThread::quit);
    connect(thread, &FSBServerThread::sigDebugString, this, &FSBServer::OnDebugString);
    connect(thread, &FSBServerThread::sigRemoteAdressUDP, this, &FSBServer::OnSetRemoteAddressUDP);
    m_threads.append(thread);
    thread->start();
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
    m_threads.removeAll(thread);
    removeTargetsOf(thread);
    thread->deleteLater();
}

void FSBServer::OnSetRemoteAddressUDP(const QString &address)
{
    auto *connection = qobject_cast<FSBServerThread *>(sender());
    // A registration that arrives after its connection ended has no one left to feed.
    if (!connection || !m_threads.contains(connection))
        return;
    const QHostAddress host(address.trimmed());
    for (FsbUdpServer *target : qAsConst(m_udpServers)) {
        if (m_targetConnection.value(target) == connection && target->address() == host)
            return;
    }
    auto *target = new FsbUdpServer(this);
    // The port the client was told when it registered.
    target->setPort(connection->udpPort());
    target->setAddress(host);
    m_udpServers.append(target);
    m_targetConnection.insert(target, connection);
}

void FSBServer::removeTargetsOf(FSBServerThread *connection)
{
    for (auto it = m_udpServers.begin(); it != m_udpServers.end();) {
        FsbUdpServer *target = *it;
        if (m_targetConnection.value(target) != connection) {
            ++it;
            continue;
        }
        target->close();
        m_targetConnection.remove(target);
        target->deleteLater();
        it = m_udpServers.erase(it);
    }
}

void FSBServer::OnTimerAircraft()
{
    // One read at a time: a link that answers slowly is not asked again until it has.
    if (!m_simInterface || !m_simInterface->connected || m_feedReadInFlight)
        return;
    m_feedReadInFlight = true;
    emit sigReadAircraft(m_simInterface);
}

void FSBServer::sendAircraft(const FsbMessage &message)
{
    for (FsbUdpServer *target : qAsConst(m_udpServers)) {
        if (target->address().isNull())
            continue;
        const qint64 sent = target->sendDatagram(message, target->address(), target->port());
        qDebug() << "(UDP-Server) - Bytes sent:" << sent;
    }
}
