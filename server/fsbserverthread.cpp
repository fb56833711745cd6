#include "fsbserverthread.h"

#include "fsbserver.h"
#include "fsinterfacebase.h"
#include "halvanelog.h"
#include "logtext.h"

#include <QDebug>
#include <QTimer>

#include <cerrno>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

namespace {

constexpr int kSendTimeoutMs = 5000;
// What the socket reads ahead of the frame reader: a peer that sends faster than it is answered
// waits in its own buffers, not in ours.
constexpr qint64 kReadAheadBytes = 256 * 1024;

} // namespace

FSBServerThread::FSBServerThread(qintptr socketDescriptor, FsInterfaceBase *simInterface, QObject *parent)
    : QThread(parent)
    , m_socketDescriptor(socketDescriptor)
    , m_simInterface(simInterface)
    , m_openDescriptor(static_cast<int>(socketDescriptor))
{
}

FSBServerThread::~FSBServerThread()
{
    // The owner waits before deleting; this only guards against a thread left running.
    quit();
    wait();
    // A thread that never ran still owns its interface.
    deleteInterface();
}

std::shared_ptr<FsInterfaceBase> FSBServerThread::borrowConnectedInterface()
{
    std::lock_guard<std::mutex> lock(m_interfaceMutex);
    if (!m_simInterface || m_interfaceRetired || !m_simInterface->connected)
        return {};
    ++m_interfaceLoans;
    return std::shared_ptr<FsInterfaceBase>(m_simInterface, [this](FsInterfaceBase *) {
        {
            std::lock_guard<std::mutex> returned(m_interfaceMutex);
            --m_interfaceLoans;
        }
        m_interfaceReturned.notify_all();
    });
}

void FSBServerThread::retireInterface()
{
    {
        std::lock_guard<std::mutex> lock(m_interfaceMutex);
        if (m_interfaceRetired)
            return;
        m_interfaceRetired = true;
    }
    if (m_simInterface)
        m_simInterface->Disconnect();
}

void FSBServerThread::deleteInterface()
{
    retireInterface();
    FsInterfaceBase *retired = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_interfaceMutex);
        m_interfaceReturned.wait(lock, [this] { return m_interfaceLoans == 0; });
        retired = m_simInterface;
        m_simInterface = nullptr;
    }
    // Outside the lock: a link may take its time to go, and the feed's timer on the main
    // thread takes that lock to ask this connection for its link.
    delete retired;
}

void FSBServerThread::setLimits(const ServerLimits &limits)
{
    m_maxMessageBytes = limits.maxMessageBytes;
    resetReader();
    m_udpTargets = UdpTargets(limits.maxUdpTargets);
}

void FSBServerThread::setBufferBudget(std::shared_ptr<BufferBudget> budget)
{
    m_budget = std::move(budget);
    resetReader();
}

void FSBServerThread::resetReader()
{
    m_reader = FrameReader(m_maxMessageBytes);
    if (!m_budget)
        return;
    m_budget->giveBack(m_buffered);
    m_buffered = 0;
    m_reader.setGate([this](qsizetype change) { return changeBuffered(change); });
}

bool FSBServerThread::changeBuffered(qsizetype change)
{
    if (change > 0 && !m_budget->tryTake(change)) {
        m_refused = change;
        return false;
    }
    if (change < 0)
        m_budget->giveBack(-change);
    m_buffered += change;
    return true;
}

void FSBServerThread::settleBuffered()
{
    if (!m_budget)
        return;
    const qsizetype change = m_reader.heldBytes() - m_buffered;
    if (change > 0)
        m_budget->take(change);
    else
        m_budget->giveBack(-change);
    m_buffered += change;
}

void FSBServerThread::overBudget()
{
    const QString peer = m_socket ? FSBServer::endpointText(m_socket->peerAddress(), m_socket->peerPort()) : QString();
    log(QStringLiteral("(ServerThread) - SocketID: %1, peer %2 held %3 bytes and would take %4 more, past the %5 "
                       "all connections may hold (maxbufferedbytes): connection closed")
            .arg(m_socketDescriptor)
            .arg(peer)
            .arg(m_buffered)
            .arg(m_refused)
            .arg(m_budget->limit()),
        LogLevel::Warning);
    endConnection();
}

int FSBServerThread::jobsCount() const
{
    std::lock_guard<std::mutex> lock(m_jobsMutex);
    return m_jobsCount;
}

void FSBServerThread::changeJobsCount(int delta)
{
    int count;
    {
        std::lock_guard<std::mutex> lock(m_jobsMutex);
        m_jobsCount += delta;
        count = m_jobsCount;
    }
    emit sigJobsCount(count);
}

bool FSBServerThread::socketClosed() const
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_socketClosed || m_openDescriptor < 0)
        return true;
#ifdef _WIN32
    // No read-hang-up event here: a peer's end shows as a readable socket with nothing to read.
    const SOCKET socket = static_cast<SOCKET>(m_openDescriptor);
    WSAPOLLFD peer{socket, POLLRDNORM, 0};
    if (WSAPoll(&peer, 1, 0) <= 0)
        return false;
    if ((peer.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return true;
    char next;
    return (peer.revents & POLLRDNORM) != 0 && ::recv(socket, &next, 1, MSG_PEEK) == 0;
#else
    pollfd peer{m_openDescriptor, POLLRDHUP, 0};
    return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
#endif
}

void FSBServerThread::markSocketClosed()
{
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_openDescriptor = -1;
        if (m_socketClosed)
            return;
        m_socketClosed = true;
    }
    emit sigSocketClosed();
}

void FSBServerThread::log(const QString &text, int level)
{
    if (logs(level))
        emit sigDebugString(text, level);
}

void FSBServerThread::run()
{
    qCDebug(lcHalvane) << " Thread started";
    log(QStringLiteral("(ServerThread) - Thread started"), LogLevel::Info);

    QTcpSocket socket;
    if (!socket.setSocketDescriptor(m_socketDescriptor)) {
        markSocketClosed();
        emit error(socket.error());
        deleteInterface();
        return;
    }
    socket.setReadBufferSize(kReadAheadBytes);
    m_socket = &socket;
    m_socketDescriptor = socket.socketDescriptor();
    connect(&socket, &QTcpSocket::readyRead, this, &FSBServerThread::readyRead, Qt::DirectConnection);
    // On this thread, not the window's: the interface's Disconnect may block on its link.
    connect(&socket, &QTcpSocket::disconnected, this, &FSBServerThread::disconnected, Qt::DirectConnection);
    QTimer stallTimer;
    stallTimer.setSingleShot(true);
    stallTimer.setInterval(m_stallTimeoutMs);
    connect(&stallTimer, &QTimer::timeout, this, &FSBServerThread::messageStalled, Qt::DirectConnection);
    m_stallTimer = &stallTimer;
    log(QStringLiteral("(ServerThread) - SocketDescriptor: %1 Client connected").arg(m_socketDescriptor),
        LogLevel::Info);

    exec();

    m_stallTimer = nullptr;
    socket.disconnect(this);
    markSocketClosed();
    socket.abort();
    m_socket = nullptr;
    resetReader();
    deleteInterface();
}

void FSBServerThread::readyRead()
{
    // Nothing more is read from a peer whose connection has been ended.
    if (m_ended)
        return;
    // Waiting for an answer to go out can pull the next request into the socket's buffer
    // without a new readyRead, so read until the buffer is empty. A connection that ended, or
    // a server that stops, takes nothing more: a pipelined backlog of slow link operations
    // would keep the thread, and the stop, for as long as it lasts.
    while (m_socket && m_socket->bytesAvailable() > 0 && !finishing()) {
        // The budget is asked before the bytes are read, so no read takes it past its limit.
        const qint64 arrived = m_socket->bytesAvailable();
        if (m_budget && !changeBuffered(arrived)) {
            overBudget();
            return;
        }
        m_reader.feed(m_socket->read(arrived));
        FrameEvent event;
        while (!finishing() && m_reader.next(event)) {
            if (event.kind == FrameEvent::OverBudget) {
                overBudget();
                return;
            }
            if (event.kind != FrameEvent::Message) {
                log(QStringLiteral("(ServerThread) - SocketID: %1 , Wrong Message").arg(m_socketDescriptor),
                    LogLevel::Error);
                if (event.kind == FrameEvent::WrongMessage)
                    continue;
                log(QStringLiteral("(ServerThread) - SocketID: %1, a message announced more than %2 bytes "
                                   "(maxmessagebytes): connection closed")
                        .arg(m_socketDescriptor)
                        .arg(m_maxMessageBytes),
                    LogLevel::Warning);
                endConnection();
                return;
            }
            changeJobsCount(+1);
            if (logs(LogLevel::Trace)) {
                log(QStringLiteral("(ServerThread) - SocketID: %1 Data in Command: %2 MsgId: %3")
                        .arg(m_socketDescriptor)
                        .arg(event.message.commandName(), escapedForLog(QString::fromStdString(event.idField))),
                    LogLevel::Trace);
            }
            m_router.dispatch(event.message);
        }
        event = FrameEvent();
        settleBuffered();
    }
    // Every arrival that leaves a message begun gives it the full time again.
    if (m_stallTimer) {
        if (m_reader.hasIncompleteMessage())
            m_stallTimer->start();
        else
            m_stallTimer->stop();
    }
}

void FSBServerThread::messageStalled()
{
    log(QStringLiteral("(ServerThread) - SocketID: %1, Message not complete.").arg(m_socketDescriptor),
        LogLevel::Error);
    endConnection();
}

void FSBServerThread::endConnection()
{
    if (m_stallTimer)
        m_stallTimer->stop();
    resetReader();
    // Closed now, not once the link has let go: the peer learns at once, and its place is free.
    if (m_socket) {
        m_socket->disconnect(this);
        markSocketClosed();
        m_socket->abort();
    }
    disconnected();
}

void FSBServerThread::disconnected()
{
    // A stalled message and the client's own close may both end the connection.
    if (m_ended)
        return;
    m_ended = true;
    markSocketClosed();
    if (m_reader.hasIncompleteMessage())
        log(QStringLiteral("(ServerThread) - SocketID: %1, Message not complete.").arg(m_socketDescriptor),
            LogLevel::Error);
    emit sigFSMessage(QStringLiteral("Disconnected"));
    retireInterface();
    log(QStringLiteral("[Orlithv3] (ServerThread) - SocketDescriptor: %1 Client disconnected").arg(m_socketDescriptor),
        LogLevel::Info);
    quit();
}

qint64 FSBServerThread::sendMessage(const FsbMessage &message)
{
    if (logs(LogLevel::Trace)) {
        log(QStringLiteral("(ServerThread) - SocketID: %1 Send Data Command:%2 MessageId: %3 Message: %4")
                .arg(m_socketDescriptor)
                .arg(message.command())
                .arg(message.messageId())
                .arg(escapedForLog(QString::fromUtf8(message.payloadRef()))),
            LogLevel::Trace);
    }
    qint64 written = 0;
    if (m_socket) {
        const QByteArray wire = message.toWire();
        // Straight to the kernel while nothing is queued: the socket's own buffered write arms
        // and disarms a write notifier for every answer, two needless wake-ups of this thread.
        qint64 sent = 0;
        if (m_socket->bytesToWrite() == 0) {
#ifdef _WIN32
            // Qt keeps the socket non-blocking, and Windows raises no signal for a closed peer.
            const int put = ::send(static_cast<SOCKET>(m_socket->socketDescriptor()), wire.constData(), wire.size(), 0);
#else
            const ssize_t put = ::send(m_socket->socketDescriptor(), wire.constData(), size_t(wire.size()),
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
#endif
            sent = put > 0 ? put : 0;
        }
        written = sent;
        if (sent < wire.size()) {
            // The rest, or an error, goes the socket's way, which also notices a lost peer.
            const qint64 rest = m_socket->write(wire.constData() + sent, wire.size() - sent);
            written = rest < 0 || !m_socket->waitForBytesWritten(kSendTimeoutMs) ? 0 : sent + rest;
        }
    }
    changeJobsCount(-1);
    return written;
}

void FSBServerThread::notify(Notice notice, const QString &text)
{
    switch (notice) {
    case Notice::ClientApiVersion:
        emit sigClientApiVersion(text);
        break;
    case Notice::SimText:
        emit sigFSMessage(text);
        break;
    case Notice::RemoteAddressUdp:
        emit sigRemoteAdressUDP(text);
        break;
    case Notice::GpsWindow:
        emit sigHwndGps(text);
        break;
    case Notice::WindowRequestStart:
        emit sigRequestWindow(true);
        break;
    case Notice::WindowRequestStop:
        emit sigRequestWindow(false);
        break;
    case Notice::ActivateWeather:
        emit sigActivateWeather();
        break;
    case Notice::SimulatedKeyPressed:
        emit sigSimulatedKeyPressed(text);
        break;
    }
}
