#include "xplaneside.h"

#include "aircraftmodel.h"
#include "littleendian.h"
#include "xplanesidedata.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kRrefRequestBytes = 5 + 4 + 4 + 400;
constexpr int kDrefBytes = 5 + 4 + 500;
constexpr int kPairsPerPacket = 128;
const char kBeaconGroup[] = "239.255.1.1";
constexpr quint16 kBeaconPort = 49707;

template <typename T>
T field(const QByteArray &packet, int offset)
{
    aviation::LittleEndian<T> bytes;
    std::memcpy(&bytes, packet.constData() + offset, sizeof bytes);
    return bytes.get();
}

template <typename T>
void append(QByteArray &packet, T value)
{
    aviation::LittleEndian<T> bytes;
    bytes.set(value);
    packet.append(reinterpret_cast<const char *>(&bytes), sizeof bytes);
}

// A NUL-terminated path in a fixed field; empty when it has no NUL.
QByteArray pathIn(const QByteArray &packet, int offset)
{
    const int end = packet.indexOf('\0', offset);
    return end < 0 ? QByteArray() : packet.mid(offset, end - offset);
}

QString key(const QHostAddress &address, quint16 port, qint32 index)
{
    return QStringLiteral("%1:%2#%3").arg(address.toString()).arg(port).arg(index);
}

} // namespace

XPlaneSide::XPlaneSide(AircraftModel &model, Options options, EventHandler events, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_options(options)
    , m_events(std::move(events))
    , m_weather(options.internalVersion, options.weatherUpdate)
{
}

bool XPlaneSide::start()
{
    m_socket = new QUdpSocket(this);
    if (!m_socket->bind(QHostAddress::AnyIPv4, m_options.port))
        return false;
    connect(m_socket, &QUdpSocket::readyRead, this, &XPlaneSide::readPackets);
    m_sendTimer = new QTimer(this);
    m_sendTimer->setInterval(10);
    connect(m_sendTimer, &QTimer::timeout, this, &XPlaneSide::sendDue);
    m_sendTimer->start();
    m_beaconSocket = new QUdpSocket(this);
    m_beaconTimer = new QTimer(this);
    m_beaconTimer->setInterval(1000);
    connect(m_beaconTimer, &QTimer::timeout, this, &XPlaneSide::sendBeacon);
    m_beaconTimer->start();
    return true;
}

quint16 XPlaneSide::port() const
{
    return m_socket ? m_socket->localPort() : 0;
}

void XPlaneSide::restart()
{
    m_subscriptions.clear();
}

void XPlaneSide::setSilent(bool silent)
{
    m_silent = silent;
    if (silent)
        m_subscriptions.clear();
}

void XPlaneSide::makeReadOnly(const QByteArray &path)
{
    m_readOnly.insert(path);
}

std::optional<float> XPlaneSide::value(const QByteArray &path)
{
    return read(m_model.state(), path);
}

std::optional<float> XPlaneSide::read(const AircraftState &state, const QByteArray &path)
{
    if (const auto weather = m_weather.read(path, std::chrono::steady_clock::now()))
        return weather;
    return xplaneside::read(state, m_options.internalVersion, path);
}

void XPlaneSide::readPackets()
{
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        if (m_silent)
            continue;
        const QByteArray packet = datagram.data();
        if (packet.startsWith(QByteArray("RREF", 5)))
            takeRref(packet, datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()));
        else if (packet.startsWith(QByteArray("DREF", 5)))
            takeDref(packet);
    }
}

void XPlaneSide::takeRref(const QByteArray &packet, const QHostAddress &from, quint16 port)
{
    if (packet.size() != kRrefRequestBytes)
        return;
    const qint32 frequency = field<qint32>(packet, 5);
    const qint32 index = field<qint32>(packet, 9);
    const QByteArray path = pathIn(packet, 13);
    const QString id = key(from, port, index);
    if (frequency <= 0 || path.isEmpty()) {
        m_subscriptions.remove(id);
        return;
    }
    Subscription subscription{from, port, index, path, std::chrono::milliseconds(1000 / std::min(frequency, 100)),
                              std::chrono::steady_clock::now()};
    m_subscriptions.insert(id, subscription);
}

void XPlaneSide::takeDref(const QByteArray &packet)
{
    if (packet.size() != kDrefBytes)
        return;
    const float value = field<float>(packet, 5);
    const QByteArray path = pathIn(packet, 9);
    bool taken = false;
    if (m_readOnly.contains(path) || m_weather.refuses(path))
        taken = false;
    else if (m_weather.write(path, value, std::chrono::steady_clock::now()))
        taken = true;
    else
        m_model.change([&](AircraftState &state) { taken = xplaneside::write(state, path, value); });
    m_events({{"event", taken ? "dref" : "dref-ignored"},
              {"path", QString::fromLatin1(path)},
              {"value", static_cast<double>(value)}});
}

void XPlaneSide::sendDue()
{
    if (m_silent || m_subscriptions.isEmpty())
        return;
    const auto now = std::chrono::steady_clock::now();
    const AircraftState state = m_model.state();
    // One packet per subscriber, pairs of its due subscriptions.
    QHash<QString, QByteArray> packets;
    QHash<QString, std::pair<QHostAddress, quint16>> targets;
    for (Subscription &subscription : m_subscriptions) {
        if (subscription.due > now)
            continue;
        subscription.due = now + subscription.interval;
        const auto value = read(state, subscription.path);
        if (!value)
            continue;
        const QString target = key(subscription.address, subscription.port, 0);
        QByteArray &packet = packets[target];
        if (packet.isEmpty()) {
            packet = QByteArray("RREF", 5);
            targets.insert(target, {subscription.address, subscription.port});
        }
        append<qint32>(packet, subscription.index);
        append<float>(packet, *value);
        if ((packet.size() - 5) / 8 == kPairsPerPacket) {
            m_socket->writeDatagram(packet, subscription.address, subscription.port);
            packet.clear();
        }
    }
    for (auto it = packets.cbegin(); it != packets.cend(); ++it) {
        if (!it.value().isEmpty())
            m_socket->writeDatagram(it.value(), targets[it.key()].first, targets[it.key()].second);
    }
}

void XPlaneSide::sendBeacon()
{
    if (m_silent)
        return;
    QByteArray packet("BECN", 5);
    packet.append(char(1)).append(char(2));
    append<qint32>(packet, 1);
    append<qint32>(packet, m_options.internalVersion);
    append<quint32>(packet, 1);
    append<quint16>(packet, port());
    packet.append(QHostInfo::localHostName().toUtf8()).append('\0');
    append<quint16>(packet, 0);
    // Where the network has no multicast route the beacon goes nowhere, as X-Plane's would.
    m_beaconSocket->writeDatagram(packet, QHostAddress(QString::fromLatin1(kBeaconGroup)), kBeaconPort);
}
