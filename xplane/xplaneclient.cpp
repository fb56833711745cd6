#include "xplaneclient.h"

#include "xplanepackets.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cmath>

namespace xplane {

XPlaneClient::XPlaneClient(std::vector<QByteArray> paths, QString host, quint16 port, quint16 localPort)
    : m_thread(std::make_unique<QThread>())
{
    m_shared.values.assign(paths.size(), std::nanf(""));
    m_shared.arrived.assign(paths.size(), Clock::time_point{});
    m_worker = new ClientWorker(*this, std::move(paths), std::move(host), port, localPort);
    m_worker->moveToThread(m_thread.get());
    m_thread->setObjectName(QStringLiteral("X-Plane link"));
    m_thread->start();
}

XPlaneClient::~XPlaneClient()
{
    stop();
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

bool XPlaneClient::start(QString *error)
{
    bool opened = false;
    QMetaObject::invokeMethod(m_worker, [&] { opened = m_worker->open(error); }, Qt::BlockingQueuedConnection);
    return opened;
}

void XPlaneClient::stop()
{
    QMetaObject::invokeMethod(m_worker, &ClientWorker::close, Qt::BlockingQueuedConnection);
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    std::fill(m_shared.arrived.begin(), m_shared.arrived.end(), Clock::time_point{});
}

void XPlaneClient::write(const QByteArray &path, float value)
{
    const QByteArray packet = drefPacket(value, path);
    if (!packet.isEmpty())
        QMetaObject::invokeMethod(m_worker, [worker = m_worker, packet] { worker->send(packet); }, Qt::QueuedConnection);
}

bool XPlaneClient::waitFresh(const std::vector<int> &indices, std::chrono::milliseconds maxAge,
                             std::chrono::milliseconds wait, std::vector<float> &values)
{
    std::unique_lock<std::mutex> lock(m_shared.mutex);
    const auto fresh = [&] {
        const Clock::time_point oldest = Clock::now() - maxAge;
        for (const int index : indices) {
            if (index < 0 || static_cast<std::size_t>(index) >= m_shared.arrived.size()
                || m_shared.arrived[static_cast<std::size_t>(index)] < oldest)
                return false;
        }
        return true;
    };
    if (!m_shared.changed.wait_for(lock, wait, fresh))
        return false;
    values = m_shared.values;
    return true;
}

bool XPlaneClient::waitWritten(const std::vector<std::pair<int, float>> &writes, Clock::time_point since,
                               double tolerance, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(m_shared.mutex);
    const auto shown = [&] {
        for (const auto &[index, value] : writes) {
            const std::size_t at = static_cast<std::size_t>(index);
            if (index < 0 || at >= m_shared.values.size() || m_shared.arrived[at] < since
                || !(std::fabs(m_shared.values[at] - value) <= std::max(0.01, std::fabs(value) * tolerance)))
                return false;
        }
        return true;
    };
    return m_shared.changed.wait_for(lock, wait, shown);
}

XPlaneClient::Clock::time_point XPlaneClient::lastHeard() const
{
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    return m_shared.lastHeard;
}

int XPlaneClient::beaconVersion() const
{
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    return m_shared.beaconVersion;
}

QString XPlaneClient::target() const
{
    return m_worker->target();
}

int XPlaneClient::ignoredPackets() const
{
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    return m_shared.ignored;
}

void XPlaneClient::store(const QByteArray &packet)
{
    const auto pairs = decodeRref(packet);
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    if (!pairs) {
        ++m_shared.ignored;
        return;
    }
    const Clock::time_point now = Clock::now();
    m_shared.lastHeard = now;
    for (const RrefValue &pair : *pairs) {
        // An index the link never asked for is someone else's subscription.
        if (pair.index < 0 || static_cast<std::size_t>(pair.index) >= m_shared.values.size())
            continue;
        m_shared.values[static_cast<std::size_t>(pair.index)] = pair.value;
        m_shared.arrived[static_cast<std::size_t>(pair.index)] = now;
    }
    m_shared.changed.notify_all();
}

void XPlaneClient::heardBeacon(int version)
{
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    m_shared.beaconVersion = version;
}

void XPlaneClient::ignored()
{
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    ++m_shared.ignored;
}

ClientWorker::ClientWorker(XPlaneClient &client, std::vector<QByteArray> paths, QString host, quint16 port,
                           quint16 localPort)
    : m_client(client)
    , m_paths(std::move(paths))
    , m_host(std::move(host))
    , m_port(port)
    , m_localPort(localPort)
{
}

QString ClientWorker::target() const
{
    std::lock_guard<std::mutex> lock(m_targetMutex);
    return m_address.isNull() ? m_host : QStringLiteral("%1:%2").arg(m_address.toString()).arg(m_port);
}

bool ClientWorker::open(QString *error)
{
    close();
    m_socket = new QUdpSocket(this);
    if (!m_socket->bind(QHostAddress::AnyIPv4, m_localPort)) {
        if (error)
            *error = QStringLiteral("cannot listen on port %1: %2").arg(m_localPort).arg(m_socket->errorString());
        close();
        return false;
    }
    connect(m_socket, &QUdpSocket::readyRead, this, &ClientWorker::readAnswers);
    m_pacer = new QTimer(this);
    m_pacer->setSingleShot(true);
    m_pacer->setInterval(XPlaneClient::kPause);
    connect(m_pacer, &QTimer::timeout, this, &ClientWorker::sendQueued);
    m_refresh = new QTimer(this);
    m_refresh->setInterval(XPlaneClient::kRefresh);
    connect(m_refresh, &QTimer::timeout, this, &ClientWorker::subscribe);
    m_refresh->start();
    if (m_host.isEmpty()) {
        m_beacons = new QUdpSocket(this);
        const QHostAddress group(QString::fromLatin1(kBeaconGroup));
        if (!m_beacons->bind(QHostAddress::AnyIPv4, kBeaconPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)
            || !m_beacons->joinMulticastGroup(group)) {
            if (error)
                *error = QStringLiteral("cannot listen for X-Plane's beacon: %1").arg(m_beacons->errorString());
            close();
            return false;
        }
        connect(m_beacons, &QUdpSocket::readyRead, this, &ClientWorker::readBeacons);
        // An X-Plane found before keeps its place until the link is made anew.
        if (!m_address.isNull())
            subscribe();
        return true;
    }
    QHostAddress address(m_host);
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        // A name: its first IPv4 address, looked up on this thread.
        address = QHostAddress();
        for (const QHostAddress &found : QHostInfo::fromName(m_host).addresses()) {
            if (found.protocol() == QAbstractSocket::IPv4Protocol) {
                address = found;
                break;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_targetMutex);
        m_address = address;
    }
    if (m_address.isNull()) {
        if (error)
            *error = QStringLiteral("%1 has no IPv4 address").arg(m_host);
        close();
        return false;
    }
    subscribe();
    return true;
}

void ClientWorker::close()
{
    if (m_socket && !m_address.isNull()) {
        sendAll(0);
        // The socket goes now: whatever waits goes at once.
        for (const QByteArray &packet : m_queue)
            m_socket->writeDatagram(packet, m_address, m_port);
    }
    m_queue.clear();
    delete m_pacer;
    m_pacer = nullptr;
    delete m_refresh;
    m_refresh = nullptr;
    delete m_socket;
    m_socket = nullptr;
    delete m_beacons;
    m_beacons = nullptr;
}

void ClientWorker::send(const QByteArray &packet)
{
    if (!m_socket || !m_pacer || m_address.isNull())
        return;
    m_queue.push_back(packet);
    if (!m_pacer->isActive())
        sendQueued();
}

void ClientWorker::sendQueued()
{
    int sent = 0;
    for (; sent < XPlaneClient::kBurst && !m_queue.empty(); ++sent) {
        m_socket->writeDatagram(m_queue.front(), m_address, m_port);
        m_queue.pop_front();
    }
    // After every burst, so that the next one waits its pause even when it comes later.
    if (sent > 0)
        m_pacer->start();
}

void ClientWorker::subscribe()
{
    sendAll(XPlaneClient::kFrequency);
}

void ClientWorker::sendAll(int frequency)
{
    for (std::size_t index = 0; index < m_paths.size(); ++index)
        send(rrefRequest(frequency, static_cast<std::int32_t>(index), m_paths[index]));
}

void ClientWorker::readAnswers()
{
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        // Only the X-Plane the link talks to; anyone else's packets are not taken.
        if (m_address.isNull() || datagram.senderAddress().toIPv4Address() != m_address.toIPv4Address())
            m_client.ignored();
        else
            m_client.store(datagram.data());
    }
}

void ClientWorker::readBeacons()
{
    while (m_beacons && m_beacons->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_beacons->receiveDatagram();
        const auto beacon = decodeBeacon(datagram.data());
        if (!beacon || beacon->hostId != kBeaconHostXPlane) {
            m_client.ignored();
            continue;
        }
        if (!m_address.isNull())
            continue;
        {
            std::lock_guard<std::mutex> lock(m_targetMutex);
            m_address = QHostAddress(datagram.senderAddress().toIPv4Address());
            m_port = beacon->port;
        }
        m_client.heardBeacon(beacon->version);
        subscribe();
    }
}

} // namespace xplane
