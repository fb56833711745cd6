#include "soakclients.h"

#include "tally.h"

#include <QHostAddress>

namespace {

constexpr quint32 kGiantLength = 99999999;
constexpr int kGiantSentBytes = 2 * 1024 * 1024; // of it, before the connection is dropped

QByteArray wire(quint8 command, quint8 id, const QByteArray &payload = QByteArray())
{
    return FsbMessage(command, id, payload).toWire();
}

QByteArray radiosText(int com1, int com2)
{
    return QStringLiteral("comm1active=%1:comm1standby=11800:comm2active=%2:comm2standby=11800:nav1active=10800:"
                          "nav1standby=10800:nav2active=10800:nav2standby=10800:adf=384:transponder=7000")
        .arg(com1)
        .arg(com2)
        .toLatin1();
}

} // namespace

// ---- SoakClient ---------------------------------------------------------------------------

SoakClient::SoakClient(const SoakTarget &target, Tally &tally, quint32 seed, QObject *parent)
    : QObject(parent)
    , m_target(target)
    , m_tally(tally)
    , m_random(seed)
{
    m_later.setSingleShot(true);
    connect(&m_later, &QTimer::timeout, this, [this] {
        if (!m_stopped && m_step)
            m_step();
    });
}

void SoakClient::stop()
{
    m_stopped = true;
    m_later.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

void SoakClient::later(int ms, std::function<void()> step)
{
    m_step = std::move(step);
    m_later.start(ms);
}

void SoakClient::connectToBridge()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, [this] { onConnected(); });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { onBytes(); });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { onClosed(); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            onClosed();
    });
    m_socket->connectToHost(QHostAddress::LocalHost, m_target.port);
}

// ---- PollingClient ------------------------------------------------------------------------

void PollingClient::start()
{
    m_deadline.setInterval(500);
    connect(&m_deadline, &QTimer::timeout, this, &PollingClient::checkDeadline);
    m_deadline.start();
    connectToBridge();
}

void PollingClient::stop()
{
    m_deadline.stop();
    SoakClient::stop();
}

PollingClient::Step PollingClient::step(int index)
{
    switch (index) {
    case 0: return {FsbMessage::HELO, 1, "APIVERSION=3.3;"};
    case 1: return {FsbMessage::COFS, 0, {}};
    case 2: return {FsbMessage::REQUEST, 2, {}};
    case 3: return {FsbMessage::REQUEST, 3, {}};
    case 4: return {FsbMessage::REQUEST, 4, {}};
    case 5: return {FsbMessage::REQUEST, 18, {}};
    // COM 118.00 to 136.95, within the band a radio write is taken in.
    case 6: return {FsbMessage::WRIT, 18, radiosText(11800 + 5 * random(0, 379), 11800 + 5 * random(0, 379))};
    default:
        return {FsbMessage::WRIT, 8,
                QStringLiteral("EDDF 121250Z %1%2KT 9999 FEW030 12/05 Q10%3")
                    .arg(random(1, 36) * 10, 3, 10, QLatin1Char('0'))
                    .arg(random(0, 30), 2, 10, QLatin1Char('0'))
                    .arg(random(0, 30), 2, 10, QLatin1Char('0'))
                    .toLatin1()};
    }
}

QString PollingClient::requestName() const
{
    static const char *const names[] = {"HELO",        "COFS",       "REQUEST 2", "REQUEST 3",
                                        "REQUEST 4",   "REQUEST 18", "WRIT 18",   "WRIT 8"};
    return QLatin1String(names[m_index]);
}

void PollingClient::onConnected()
{
    m_reader = FrameReader();
    m_index = 0;
    sendNext();
}

void PollingClient::sendNext()
{
    if (m_stopped || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const Step next = step(m_index);
    m_socket->write(wire(next.command, next.id, next.payload));
    m_waiting = true;
    m_sent.start();
}

void PollingClient::onBytes()
{
    m_reader.feed(m_socket->readAll());
    FrameEvent event;
    while (m_reader.next(event)) {
        const FsbMessage &answer = event.message;
        if (event.kind != FrameEvent::Message || !m_waiting) {
            ++m_tally.strayAnswers;
            continue;
        }
        const Step sent = step(m_index);
        QString kind;
        if (sent.command == FsbMessage::HELO && answer.command() == FsbMessage::HELO && answer.messageId() == 1)
            kind = QStringLiteral("answered");
        else if (sent.command == FsbMessage::COFS && answer.command() == FsbMessage::COFS && answer.messageId() == 81)
            kind = QStringLiteral("CONNECTED");
        else if (sent.command == FsbMessage::COFS && answer.command() == FsbMessage::COFS && answer.messageId() == 82)
            kind = QStringLiteral("NOTCONNECTED");
        else if (answer.messageId() == sent.id && answer.command() == FsbMessage::ANSW)
            kind = sent.command == FsbMessage::WRIT ? QStringLiteral("OK") : QStringLiteral("data");
        else if (answer.messageId() == sent.id && answer.command() == FsbMessage::ERROR_ANSWER)
            kind = QStringLiteral("error");
        if (kind.isEmpty()) {
            ++m_tally.strayAnswers;
            continue;
        }
        m_tally.answer(requestName(), kind, int(m_sent.elapsed()));
        m_waiting = false;
        // After the handshake, round after round of the status and the polls.
        m_index = m_index == 7 ? 1 : m_index + 1;
        later(m_index == 1 ? random(300, 1200) : random(0, 100), [this] { sendNext(); });
    }
}

void PollingClient::checkDeadline()
{
    if (!m_waiting || m_sent.elapsed() <= m_target.answerBoundMs)
        return;
    // Counted once, then the client starts over on a fresh connection.
    ++m_tally.unanswered[requestName()];
    m_waiting = false;
    connectToBridge();
}

void PollingClient::onClosed()
{
    if (m_stopped)
        return;
    ++m_tally.droppedByBridge;
    m_waiting = false;
    later(200, [this] { connectToBridge(); });
}

// ---- ChurnClient --------------------------------------------------------------------------

void ChurnClient::start()
{
    m_deadline.setInterval(500);
    connect(&m_deadline, &QTimer::timeout, this, &ChurnClient::checkDeadline);
    m_deadline.start();
    again();
}

// The time runs from the connect: a bridge that takes no more connections fails it too.
void ChurnClient::again()
{
    m_waiting = true;
    m_sent.start();
    connectToBridge();
}

void ChurnClient::onConnected()
{
    m_reader = FrameReader();
    m_socket->write(wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
}

void ChurnClient::onClosed()
{
    if (m_stopped || !m_waiting)
        return;
    ++m_tally.droppedByBridge;
    m_waiting = false;
    later(200, [this] { again(); });
}

void ChurnClient::onBytes()
{
    m_reader.feed(m_socket->readAll());
    FrameEvent event;
    while (m_reader.next(event)) {
        if (event.kind != FrameEvent::Message || !m_waiting || event.message.messageId() != 25) {
            ++m_tally.strayAnswers;
            continue;
        }
        m_tally.answer(QStringLiteral("REQUEST 25"),
                       event.message.command() == FsbMessage::ANSW ? QStringLiteral("data") : QStringLiteral("error"),
                       int(m_sent.elapsed()));
        m_waiting = false;
        m_socket->disconnectFromHost();
        later(random(20, 200), [this] { again(); });
    }
}

void ChurnClient::checkDeadline()
{
    if (!m_waiting || m_sent.elapsed() <= m_target.answerBoundMs)
        return;
    ++m_tally.unanswered[QStringLiteral("REQUEST 25")];
    again();
}

// ---- HostileClient ------------------------------------------------------------------------

void HostileClient::start()
{
    m_attack = Attack(random(0, int(Attack::Count) - 1));
    connectToBridge();
}

QByteArray HostileClient::randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random(0, 255));
    return bytes;
}

void HostileClient::onConnected()
{
    static const char *const names[] = {"random bytes", "stalled payload", "announced giant", "pipelined flood",
                                        "dropped mid-message"};
    ++m_tally.hostile[QLatin1String(names[int(m_attack)])];
    m_began.start();
    m_reader = FrameReader();
    switch (m_attack) {
    case Attack::RandomBytes:
        // Now and then a start mark, so some of it reads as headers.
        for (int i = 0; i < 8; ++i)
            m_socket->write(randomBytes(random(1, 8192)) + (random(0, 1) ? QByteArray("@") : QByteArray()));
        later(random(100, 1000), [this] { finish(); });
        break;
    case Attack::Stall:
        // The bridge must end this one itself, in its time.
        m_socket->write(QByteArray("@0005;0020;00001000;") + randomBytes(random(0, 999)));
        later(kStallEndBoundMs, [this] {
            ++m_tally.stallsNotEnded;
            finish();
        });
        break;
    case Attack::Giant:
        m_socket->write(QByteArray("@0005;0011;") + QByteArray::number(kGiantLength) + ';');
        m_giantLeft = kGiantSentBytes;
        sendGiantPiece();
        break;
    case Attack::Flood: {
        QByteArray flood;
        for (int i = random(100, 1000); i > 0; --i)
            flood += wire(FsbMessage::REQUEST, i % 2 ? 84 : 23) + (i % 7 ? QByteArray() : wire(FsbMessage::COFS, 0));
        m_socket->write(flood);
        later(random(200, 2000), [this] { finish(); });
        break;
    }
    case Attack::DropMidMessage: {
        const QByteArray message = wire(FsbMessage::WRIT, 18, radiosText(11800, 12000));
        m_socket->write(message.left(random(1, message.size() - 1)));
        m_socket->flush();
        m_socket->abort();
        finish();
        break;
    }
    case Attack::Count:
        break;
    }
}

void HostileClient::sendGiantPiece()
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (m_giantLeft <= 0) {
        finish();
        return;
    }
    const int piece = std::min(m_giantLeft, 64 * 1024);
    m_socket->write(QByteArray(piece, 'x'));
    m_giantLeft -= piece;
    later(1, [this] { sendGiantPiece(); });
}

void HostileClient::onBytes()
{
    m_reader.feed(m_socket->readAll());
    FrameEvent event;
    while (m_reader.next(event))
        if (m_attack == Attack::Flood)
            ++m_tally.floodAnswers;
}

void HostileClient::onClosed()
{
    if (m_stopped || !m_socket)
        return;
    if (m_attack == Attack::Stall)
        m_tally.slowestStallEndMs = std::max(m_tally.slowestStallEndMs, int(m_began.elapsed()));
    finish();
}

void HostileClient::finish()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_attack = Attack((int(m_attack) + 1) % int(Attack::Count));
    later(random(50, 500), [this] { connectToBridge(); });
}
