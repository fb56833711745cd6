// The bridge over real loopback sockets: latency of one aircraft request against a bare TCP
// peer sending the same bytes, and 200 pipelining clients at once for throughput and memory.
#include "aircraftdata.h"
#include "benchtargets.h"
#include "sampleaircraft.h"
#include "fsbmessage.h"
#include "fsbserver.h"
#include "fsinterfacebase.h"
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
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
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

using namespace aviation::structs;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kIoTimeoutMs = 5000;
const std::string kRequest = FsbMessage(FsbMessage::REQUEST, 2, "").toWire().toStdString();

// What the bridge sends for REQUEST 2; the floor sends the same bytes.
const std::string &expectedAnswer()
{
    static const std::string answer = FsbMessage(FsbMessage::ANSW, cruisingAircraft()).toWire().toStdString();
    return answer;
}

// A link that answers at once, so only the bridge's own path is measured.
class InstantInterface : public FsInterfaceBase
{
public:
    using FsInterfaceBase::FsInterfaceBase;

    int GetFsType(int &fsType, QString &fsName) override
    {
        std::lock_guard<std::mutex> lock(operationMutex());
        fsType = 3;
        fsName = QStringLiteral("Bench Sim");
        return Done;
    }
    int GetInterfaceType(int &type, QString &name) override
    {
        std::lock_guard<std::mutex> lock(operationMutex());
        type = 2;
        name = QStringLiteral("Instant");
        return Done;
    }
    int ShowText(const std::string &, int) override
    {
        std::lock_guard<std::mutex> lock(operationMutex());
        return Done;
    }
    int RequestAircraft(AircraftData &aircraft) override
    {
        std::lock_guard<std::mutex> lock(operationMutex());
        aircraft = m_aircraft;
        return Done;
    }

private:
    const AircraftData m_aircraft = cruisingAircraft();
};

// Event loops on other threads want an application object; made once, on the main thread.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "bench_server";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// The connection log goes through qDebug; on stderr it would bury the result table.
void quietDebugOutput()
{
    static const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (type != QtDebugMsg && previous)
                previous(type, context, text);
        });
}

// The bridge's server on a thread of its own with an event loop, as in the program,
// created and destroyed on that thread. Settings live in a scratch working folder.
class BridgeHost
{
public:
    BridgeHost()
    {
        ensureApplication();
        quietDebugOutput();
        m_previousDir = QDir::currentPath();
        if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path()))
            return;
        m_settings = std::make_unique<Settings>();
        m_settings->setIp(QStringLiteral("127.0.0.1"));
        m_settings->setPort(0);
        m_settings->setPortUdp(47744);
        m_thread.start();
        m_context.moveToThread(&m_thread);
        onServerThread([this] {
            m_server = new FSBServer(m_settings.get());
            m_server->setInterfaceFactory([](int, QObject *parent) { return new InstantInterface(parent); });
            // A receiver like the console's, which drops level 0 at once; it also tells when
            // a connection thread has its socket.
            QObject::connect(m_server, &FSBServer::sigDebugString, m_server, [this](const QString &text, int level) {
                if (level < 1)
                    return;
                if (text.endsWith(QLatin1String("Client connected")))
                    ++m_connected;
            });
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

    quint16 port() const { return m_port; }
    // Connections whose thread has taken over its socket.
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

int connectLoopback(quint16 port)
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

bool readExactly(int fd, char *data, size_t size)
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

bool writeAll(int fd, const char *data, size_t size)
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

// The payload length of an ANSW id 2 header, or -1 for any other header.
long answerLength(const char *header)
{
    if (std::memcmp(header, "@0007;0002;", 11) != 0 || header[19] != ';')
        return -1;
    long length = 0;
    for (int i = 11; i < 19; ++i) {
        if (header[i] < '0' || header[i] > '9')
            return -1;
        length = length * 10 + (header[i] - '0');
    }
    return length;
}

// One request, its whole answer read as the header announces it, and checked.
bool roundTrip(int fd, std::string &buffer)
{
    if (!writeAll(fd, kRequest.data(), kRequest.size()))
        return false;
    buffer.resize(FsbMessage::kHeaderLength);
    if (!readExactly(fd, &buffer[0], FsbMessage::kHeaderLength))
        return false;
    const long length = answerLength(buffer.data());
    if (length < 0)
        return false;
    buffer.resize(FsbMessage::kHeaderLength + static_cast<size_t>(length));
    return readExactly(fd, &buffer[FsbMessage::kHeaderLength], static_cast<size_t>(length))
        && buffer == expectedAnswer();
}

// A bare TCP peer: for each 20-byte request it sends the bridge's answer bytes back.
class EchoFloor
{
public:
    EchoFloor()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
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
        const timeval timeout{kIoTimeoutMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const std::string &answer = expectedAnswer();
        char request[FsbMessage::kHeaderLength];
        // Ends when the client closes, or after a silent timeout.
        while (readExactly(fd, request, sizeof request) && writeAll(fd, answer.data(), answer.size())) {
        }
        ::close(fd);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

constexpr int kWarmUpRoundTrips = 200;

void measureRoundTrips(benchmark::State &state, quint16 port)
{
    if (port == 0) {
        state.SkipWithError("no server listening");
        return;
    }
    const int fd = connectLoopback(port);
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    std::string buffer;
    for (int i = 0; i < kWarmUpRoundTrips; ++i) {
        if (!roundTrip(fd, buffer)) {
            ::close(fd);
            state.SkipWithError("request lost or answer wrong");
            return;
        }
    }
    std::vector<double> latenciesUs;
    latenciesUs.reserve(static_cast<size_t>(state.max_iterations));
    bool failed = false;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (!roundTrip(fd, buffer)) {
            failed = true;
            state.SkipWithError("request lost or answer wrong");
            break;
        }
        latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(fd);
    if (failed)
        return;
    const auto percentile = [&](double fraction) {
        auto at = latenciesUs.begin() + static_cast<std::ptrdiff_t>(fraction * (latenciesUs.size() - 1));
        std::nth_element(latenciesUs.begin(), at, latenciesUs.end());
        return *at;
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRequest.size() + expectedAnswer().size()));
}

void BM_RoundTrip(benchmark::State &state)
{
    BridgeHost bridge;
    measureRoundTrips(state, bridge.port());
}

void BM_RoundTripFloor(benchmark::State &state)
{
    EchoFloor floor;
    measureRoundTrips(state, floor.port());
}

// ---- many clients at once ----

constexpr int kClients = 200;
constexpr int kRequestsPerClient = 1000;
constexpr int kWindow = 10;
constexpr int kConnectBatch = 25;
constexpr auto kSettleTimeout = std::chrono::seconds(10);
constexpr auto kLoadTimeout = std::chrono::seconds(120);
constexpr auto kStallTimeout = std::chrono::seconds(10);

// A field of /proc/self/status in kB, 0 when missing.
long statusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::stol(line.substr(length + 1));
    }
    return 0;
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

struct LoadClient
{
    int fd = -1;
    int sent = 0;
    int answered = 0;
    std::string in;
    size_t inPos = 0;
    std::string out;
    size_t outPos = 0;
    bool wantsWrite = false;
};

class LoadRun
{
public:
    explicit LoadRun(int epoll) : m_epoll(epoll) {}

    // Queues requests until the window is full, and sends what the socket takes.
    bool topUp(LoadClient &client)
    {
        while (client.sent < kRequestsPerClient && client.sent - client.answered < kWindow) {
            client.out += kRequest;
            ++client.sent;
        }
        return flush(client);
    }

    bool flush(LoadClient &client)
    {
        while (client.outPos < client.out.size()) {
            const ssize_t put = ::send(client.fd, client.out.data() + client.outPos, client.out.size() - client.outPos,
                                       MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (put <= 0)
                return false;
            client.outPos += static_cast<size_t>(put);
        }
        if (client.outPos == client.out.size()) {
            client.out.clear();
            client.outPos = 0;
        }
        const bool wantsWrite = !client.out.empty();
        if (wantsWrite != client.wantsWrite) {
            epoll_event event{};
            event.events = wantsWrite ? EPOLLIN | EPOLLOUT : EPOLLIN;
            event.data.ptr = &client;
            ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, client.fd, &event);
            client.wantsWrite = wantsWrite;
        }
        return true;
    }

    // Reads what arrived and takes every whole answer; false on a closed socket or a bad answer.
    bool receive(LoadClient &client)
    {
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t got = ::recv(client.fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (got <= 0)
                return false;
            client.in.append(chunk, static_cast<size_t>(got));
        }
        const std::string &expected = expectedAnswer();
        while (client.in.size() - client.inPos >= static_cast<size_t>(FsbMessage::kHeaderLength)) {
            const char *header = client.in.data() + client.inPos;
            const long length = answerLength(header);
            if (length < 0)
                return false;
            const size_t whole = FsbMessage::kHeaderLength + static_cast<size_t>(length);
            if (client.in.size() - client.inPos < whole)
                break;
            if (whole != expected.size() || std::memcmp(header, expected.data(), whole) != 0)
                return false;
            client.inPos += whole;
            ++client.answered;
            ++m_answered;
        }
        client.in.erase(0, client.inPos);
        client.inPos = 0;
        return topUp(client);
    }

    long answered() const { return m_answered; }

private:
    int m_epoll;
    long m_answered = 0;
};

void BM_Load(benchmark::State &state)
{
    const long total = long(kClients) * kRequestsPerClient;
    BridgeHost bridge;
    if (bridge.port() == 0) {
        state.SkipWithError("no server listening");
        return;
    }
    const long rssBeforeKb = statusKb("VmRSS");
    std::vector<LoadClient> clients(kClients);
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    const auto closeAll = [&] {
        for (LoadClient &client : clients) {
            if (client.fd >= 0)
                ::close(client.fd);
            client.fd = -1;
        }
        if (epoll >= 0)
            ::close(epoll);
    };

    // In batches, so the listen backlog never overflows into SYN retries.
    bool connected = epoll >= 0;
    for (int i = 0; i < kClients && connected; ++i) {
        clients[i].fd = connectLoopback(bridge.port());
        connected = clients[i].fd >= 0;
        if (connected && ((i + 1) % kConnectBatch == 0 || i + 1 == kClients))
            connected = waitUntil([&] { return bridge.settledConnections() == i + 1; }, kSettleTimeout);
    }
    if (!connected || bridge.connectionCount() != kClients) {
        closeAll();
        state.SkipWithError("clients did not all connect");
        return;
    }
    // Let each connection thread reach its event loop before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long rssIdleKb = statusKb("VmRSS");

    LoadRun run(epoll);
    for (LoadClient &client : clients) {
        ::fcntl(client.fd, F_SETFL, ::fcntl(client.fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &client;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, client.fd, &event);
    }

    bool ok = true;
    double seconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const Clock::time_point deadline = start + kLoadTimeout;
        for (LoadClient &client : clients)
            ok = ok && run.topUp(client);
        Clock::time_point lastAnswer = start;
        long answeredBefore = 0;
        epoll_event events[64];
        while (ok && run.answered() < total && Clock::now() < deadline) {
            const int ready = ::epoll_wait(epoll, events, 64, 1000);
            if (ready < 0 && errno != EINTR)
                ok = false;
            if (run.answered() != answeredBefore) {
                answeredBefore = run.answered();
                lastAnswer = Clock::now();
            } else if (Clock::now() - lastAnswer > kStallTimeout) {
                break;
            }
            for (int i = 0; i < ready && ok; ++i) {
                LoadClient &client = *static_cast<LoadClient *>(events[i].data.ptr);
                if (events[i].events & EPOLLOUT)
                    ok = run.flush(client);
                if (ok && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                    ok = run.receive(client);
            }
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    closeAll();

    state.counters["answered"] = static_cast<double>(run.answered());
    state.counters["requests_per_second"] = seconds > 0 ? run.answered() / seconds : 0;
    state.counters["idle_kb_per_connection"] = double(rssIdleKb - rssBeforeKb) / kClients;
    state.counters["peak_rss_mb"] = statusKb("VmHWM") / 1024.0;
    if (!ok)
        state.SkipWithError("connection lost or answer wrong");
    else if (run.answered() != total)
        state.SkipWithError("answers stopped coming or took too long");
}

} // namespace

// No modifiers that lengthen the name: the result table pairs a benchmark with its floor by name.
BENCHMARK(BM_RoundTrip)->Name("RoundTrip/REQUEST 2");
BENCHMARK(BM_RoundTripFloor)->Name("RoundTrip/REQUEST 2_floor");
HALVANE_BENCH_TARGET("RoundTrip/REQUEST 2", 1.5);
BENCHMARK(BM_Load)->Name("Load/200 clients x 1000 requests")->Iterations(1)->Unit(benchmark::kMillisecond);
