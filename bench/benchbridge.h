#pragma once
// The bridge as the benchmarks drive it: its server on a thread of its own, a blocking TCP client
// of its protocol, latency measuring with p50/p99, and a bare TCP peer as the floor.
#include "fsbmessage.h"
#include "fsbserver.h"
#include "linkfactory.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halvane::bench {

using Clock = std::chrono::steady_clock;

constexpr int kIoTimeoutMs = 5000;

// Event loops on other threads want an application object; made once, on the main thread.
inline void ensureApplication(const char *programName)
{
    static int argc = 1;
    static std::string name = programName;
    static char *argv[] = {&name[0], nullptr};
    static QCoreApplication application(argc, argv);
}

// The connection log goes through qDebug; on stderr it would bury the result table.
inline void quietDebugOutput()
{
    static const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (type != QtDebugMsg && previous)
                previous(type, context, text);
        });
}

struct BridgeSetup
{
    const char *programName = "bench";
    int interfaceType = -1; // below 0: the settings' own
    // A receiver like the console's, which drops level 0 at once; it also tells when a connection
    // thread has its socket. Off where nothing waits for that, so the bridge carries no receiver.
    bool countConnections = false;
    void (*quietMore)() = nullptr;
    // The links the bridge's connections get; none: the program's own.
    FSBServer::InterfaceFactory links;
    // Connections the bridge takes at once; 0: the settings' own.
    int maxClients = 0;
};

// The bridge's server on a thread of its own with an event loop, as in the program, created and
// destroyed on that thread. Settings live in a scratch working folder.
class BridgeHost
{
public:
    explicit BridgeHost(const BridgeSetup &setup)
    {
        ensureApplication(setup.programName);
        quietDebugOutput();
        if (setup.quietMore)
            setup.quietMore();
        m_previousDir = QDir::currentPath();
        if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path()))
            return;
        m_settings = std::make_unique<Settings>();
        m_settings->setIp(QStringLiteral("127.0.0.1"));
        m_settings->setPort(0);
        m_settings->setPortUdp(47744);
        if (setup.interfaceType >= 0)
            m_settings->setInterfaceType(setup.interfaceType);
        if (setup.maxClients > 0) {
            ServerLimits limits = m_settings->limits();
            limits.maxClients = setup.maxClients;
            m_settings->setLimits(limits);
        }
        m_thread.start();
        m_context.moveToThread(&m_thread);
        onServerThread([this, &setup] {
            m_server = new FSBServer(m_settings.get(),
                                     setup.links ? setup.links : FSBServer::InterfaceFactory([](int kind, QObject *parent) { return links::createInterface(kind, parent, {}); }));
            if (setup.countConnections) {
                QObject::connect(m_server, &FSBServer::sigDebugString, m_server,
                                 [this](const QString &text, int level) {
                                     if (level < LogLevel::Info)
                                         return;
                                     if (text.endsWith(QLatin1String("Client connected")))
                                         ++m_connected;
                                 });
            }
            if (m_server->startServer())
                m_port = m_server->serverPort();
        });
    }

    ~BridgeHost()
    {
        if (m_thread.isRunning()) {
            QThread *home = QThread::currentThread();
            onServerThread([this, home] {
                delete m_server;
                m_context.moveToThread(home);
            });
            m_thread.quit();
            m_thread.wait();
        }
        m_settings.reset();
        QDir::setCurrent(m_previousDir);
    }

    BridgeHost(const BridgeHost &) = delete;
    BridgeHost &operator=(const BridgeHost &) = delete;

    quint16 port() const { return m_port; }
    // Connections whose thread has taken over its socket; only with countConnections.
    int settledConnections() const { return m_connected.load(); }
    int connectionCount()
    {
        int count = 0;
        onServerThread([&] { count = m_server->connectionCount(); });
        return count;
    }

private:
    template <typename F>
    void onServerThread(F f)
    {
        QMetaObject::invokeMethod(&m_context, f, Qt::BlockingQueuedConnection);
    }

    QTemporaryDir m_dir;
    QString m_previousDir;
    std::unique_ptr<Settings> m_settings;
    QThread m_thread;
    QObject m_context;
    FSBServer *m_server = nullptr;
    quint16 m_port = 0;
    std::atomic<int> m_connected{0};
};

// ---- client side of the TCP protocol ----

inline const std::string kRequest = FsbMessage(FsbMessage::REQUEST, 2, "").toWire().toStdString();
inline const std::string kStatusRequest = FsbMessage(FsbMessage::COFS, 1, "").toWire().toStdString();

constexpr const char *kAircraftAnswer = "@0007;0002;";
constexpr const char *kConnectedAnswer = "@0002;0081;";

inline int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A peer that stops answering ends the run instead of hanging it.
    const timeval timeout{kIoTimeoutMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool readExactly(int fd, char *data, size_t size)
{
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            return false;
        }
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

inline bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
        if (put <= 0) {
            if (put < 0 && errno == EINTR)
                continue;
            return false;
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// The payload length of a header "@<command>;<id>;<length>;" with that command and id, else -1.
inline long payloadLength(const char *header, const char *commandAndId)
{
    if (std::memcmp(header, commandAndId, 11) != 0 || header[19] != ';')
        return -1;
    long length = 0;
    for (int i = 11; i < 19; ++i) {
        if (header[i] < '0' || header[i] > '9')
            return -1;
        length = length * 10 + (header[i] - '0');
    }
    return length;
}

// One request and its whole answer, which must carry the given command and id.
inline bool exchangeMessage(int fd, const std::string &request, const char *commandAndId, std::string &buffer)
{
    if (!writeAll(fd, request.data(), request.size()))
        return false;
    buffer.resize(FsbMessage::kHeaderLength);
    if (!readExactly(fd, &buffer[0], FsbMessage::kHeaderLength))
        return false;
    const long length = payloadLength(buffer.data(), commandAndId);
    if (length <= 0)
        return false;
    buffer.resize(FsbMessage::kHeaderLength + static_cast<size_t>(length));
    return readExactly(fd, &buffer[FsbMessage::kHeaderLength], static_cast<size_t>(length));
}

template <typename Predicate>
bool waitUntil(Predicate done, Clock::duration timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Many clients of one bridge on one epoll set; every socket and the set close when it goes.
template <typename Client>
class ClientSet
{
public:
    explicit ClientSet(int count)
        : clients(static_cast<size_t>(count))
        , epoll(::epoll_create1(EPOLL_CLOEXEC))
    {
    }
    ~ClientSet()
    {
        for (Client &client : clients) {
            if (client.fd >= 0)
                ::close(client.fd);
        }
        if (epoll >= 0)
            ::close(epoll);
    }
    ClientSet(const ClientSet &) = delete;
    ClientSet &operator=(const ClientSet &) = delete;

    // Connects every client, in batches that the bridge must accept before the next one, so the
    // listen backlog never overflows into SYN retries.
    bool connect(BridgeHost &bridge, int batch, Clock::duration settleTimeout)
    {
        const int count = static_cast<int>(clients.size());
        bool connected = epoll >= 0;
        for (int i = 0; i < count && connected; ++i) {
            clients[size_t(i)].fd = connectLoopback(bridge.port());
            connected = clients[size_t(i)].fd >= 0;
            if (connected && ((i + 1) % batch == 0 || i + 1 == count))
                connected = waitUntil([&] { return bridge.settledConnections() == i + 1; }, settleTimeout);
        }
        return connected;
    }

    // Every socket non-blocking and watched for input, with the client as the event's data.
    void watchInput()
    {
        for (Client &client : clients) {
            ::fcntl(client.fd, F_SETFL, ::fcntl(client.fd, F_GETFL) | O_NONBLOCK);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.ptr = &client;
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, client.fd, &event);
        }
    }

    std::vector<Client> clients;
    const int epoll;
};

// ---- latency ----

// The median and 99th percentile of the latencies, as the p50_us and p99_us counters.
inline void setLatencyCounters(benchmark::State &state, std::vector<double> &latenciesUs)
{
    if (latenciesUs.empty())
        return;
    const auto percentile = [&](double fraction) {
        auto at = latenciesUs.begin() + static_cast<std::ptrdiff_t>(fraction * (latenciesUs.size() - 1));
        std::nth_element(latenciesUs.begin(), at, latenciesUs.end());
        return *at;
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
}

// True when `count` exchanges one after another all succeeded; stops at the first that fails.
template <typename Exchange>
bool inARow(int count, Exchange exchange)
{
    for (int i = 0; i < count; ++i) {
        if (!exchange())
            return false;
    }
    return true;
}

// One METAR write the simulators take, and how many of them a row sends one after another.
const std::string kMetarWrite =
    FsbMessage(FsbMessage::WRIT, 8, "EDDF 121250Z 27015KT 9999 FEW030 12/05 Q1019").toWire().toStdString();
constexpr int kMetarsInARow = 50;

// Times each round trip after the warm-up; false when one failed (the run is then skipped).
template <typename RoundTrip>
bool measureRoundTrips(benchmark::State &state, int warmUpRoundTrips, RoundTrip roundTrip)
{
    for (int i = 0; i < warmUpRoundTrips; ++i) {
        if (!roundTrip()) {
            state.SkipWithError("request lost or answer wrong");
            return false;
        }
    }
    std::vector<double> latenciesUs;
    latenciesUs.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (!roundTrip()) {
            state.SkipWithError("request lost or answer wrong");
            return false;
        }
        latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    setLatencyCounters(state, latenciesUs);
    return true;
}

// ---- the floor ----

// Nothing between a request and its answer.
struct NoLink
{
    bool ready() const { return true; }
    bool exchange() { return true; }
};

// The bridge's floor: a bare TCP peer that answers each 20-byte request with the bridge's answer
// bytes, after Link's exchange, what the bridge's own link does per request at its floor.
template <typename Link>
class EchoFloor
{
public:
    EchoFloor(std::string answer, bool noDelay) : m_answer(std::move(answer)), m_noDelay(noDelay)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_answer.empty() || !m_link.ready() || m_listener < 0
            || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, 4) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~EchoFloor()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    EchoFloor(const EchoFloor &) = delete;
    EchoFloor &operator=(const EchoFloor &) = delete;

    quint16 port() const { return m_port; }

private:
    void serve()
    {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, kIoTimeoutMs) != 1)
            return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (m_noDelay) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        const timeval timeout{kIoTimeoutMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char request[FsbMessage::kHeaderLength];
        // Ends when the client closes, or after a silent timeout.
        while (readExactly(fd, request, sizeof request) && m_link.exchange()
               && writeAll(fd, m_answer.data(), m_answer.size())) {
        }
        ::close(fd);
    }

    const std::string m_answer;
    const bool m_noDelay;
    Link m_link;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

} // namespace halvane::bench
