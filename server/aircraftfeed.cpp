#include "aircraftfeed.h"

#include "aircraftfeedreader.h"
#include "fsbmessage.h"
#include "fsbserverthread.h"
#include "fsbudpserver.h"
#include "fsinterfacebase.h"
#include "halvanelog.h"

#include <QHostAddress>

#include <algorithm>
#include <utility>

namespace {

constexpr int kFeedIntervalMs = 1000;

} // namespace

AircraftFeed::AircraftFeed(const QList<FSBServerThread *> &connections, QObject *parent)
    : QObject(parent)
    , m_connections(connections)
    , m_reader(new AircraftFeedReader)
{
    qRegisterMetaType<FsbMessage>("FsbMessage");
    qRegisterMetaType<std::shared_ptr<FsInterfaceBase>>();
    m_reader->moveToThread(&m_readerThread);
    connect(&m_readerThread, &QThread::finished, m_reader, &QObject::deleteLater);
    connect(this, &AircraftFeed::sigReadAircraft, m_reader, &AircraftFeedReader::read);
    connect(m_reader, &AircraftFeedReader::aircraftRead, this, &AircraftFeed::sendAircraft);
    connect(m_reader, &AircraftFeedReader::readDone, this, [this] { m_readInFlight = false; });
    m_readerThread.start();

    connect(&m_timer, &QTimer::timeout, this, &AircraftFeed::OnTimerAircraft);
    m_timer.start(kFeedIntervalMs);
}

AircraftFeed::~AircraftFeed()
{
    m_timer.stop();
    m_readerThread.quit();
    m_readerThread.wait();
}

void AircraftFeed::addTarget(FSBServerThread *connection, const QString &address)
{
    const QHostAddress host(address.trimmed());
    for (FsbUdpServer *target : qAsConst(m_targets)) {
        if (m_targetConnection.value(target) == connection && target->address() == host)
            return;
    }
    auto *target = new FsbUdpServer(this);
    // The port the client was told when it registered.
    target->setPort(connection->udpPort());
    target->setAddress(host);
    m_targets.append(target);
    m_targetConnection.insert(target, connection);
}

void AircraftFeed::removeTargetsOf(FSBServerThread *connection)
{
    for (auto it = m_targets.begin(); it != m_targets.end();) {
        FsbUdpServer *target = *it;
        if (m_targetConnection.value(target) != connection) {
            ++it;
            continue;
        }
        target->close();
        m_targetConnection.remove(target);
        target->deleteLater();
        it = m_targets.erase(it);
    }
}

void AircraftFeed::OnTimerAircraft()
{
    // One read at a time: a link that answers slowly is not asked again until it has.
    if (m_readInFlight)
        return;
    const bool anyoneToFeed = std::any_of(m_targets.cbegin(), m_targets.cend(),
                                          [](const FsbUdpServer *target) { return !target->address().isNull(); });
    if (!anyoneToFeed)
        return;
    // The newest connection whose link is up; one that has not connected yet stops no one's feed.
    for (auto thread = m_connections.crbegin(); thread != m_connections.crend(); ++thread) {
        if (std::shared_ptr<FsInterfaceBase> link = (*thread)->borrowConnectedInterface()) {
            m_readInFlight = true;
            emit sigReadAircraft(std::move(link));
            return;
        }
    }
}

void AircraftFeed::sendAircraft(const FsbMessage &message)
{
    for (FsbUdpServer *target : qAsConst(m_targets)) {
        if (target->address().isNull())
            continue;
        const qint64 sent = target->sendDatagram(message, target->address(), target->port());
        qCDebug(lcHalvane) << "(UDP-Server) - Bytes sent:" << sent;
    }
}
