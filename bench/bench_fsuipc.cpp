// The FSUIPC link against the simulator stand-in (halvane-testsim, a child process): one aircraft
// batch on the link, one aircraft request through the bridge, and 50 clients polling at once.
// The floors do the same socket and memory traffic with nothing else in the way.
#include "benchtargets.h"
#include "fsbmessage.h"
#include "fsbserver.h"
#include "fsinterfacebase.h"
#include "fsuipcconversions.h"
#include "fsuipcipc.h"
#include "settings.h"
#include "windowsocket.h"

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
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kIoTimeoutMs = 5000;
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(5);

// ---- the session folder and the stand-in ----

// One private desktop folder for the whole run, named in the environment before the first
// platform call so that this process and every stand-in meet there; removed at exit.
class Desktop
{
public:
    static const std::string &folder()
    {
        static Desktop instance;
        return instance.m_folder;
    }

private:
    Desktop()
    {
        // A stand-in that died must not take the run down when we write to its pipe.
        std::signal(SIGPIPE, SIG_IGN);
        char name[] = "/tmp/halvane-bench-XXXXXX";
        if (::mkdtemp(name)) {
            m_folder = name;
            ::setenv("HALVANE_DESKTOP", name, 1);
        }
    }
    ~Desktop()
    {
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }

    std::string m_folder;
};

// halvane-testsim as a child process, ready once its windows listen; told to quit (and killed
// if it does not) when this object goes, whatever happened meanwhile.
class StandIn
{
public:
    StandIn()
    {
        if (Desktop::folder().empty())
            return;
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        if (::pipe2(input, O_CLOEXEC) != 0)
            return;
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        char path[] = HALVANE_TESTSIM_PATH;
        char *argv[] = {path, nullptr};
        if (::posix_spawn(&m_pid, path, &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
        m_ready = m_pid > 0 && waitForReady();
    }

    ~StandIn()
    {
        if (m_input >= 0) {
            const char quit[] = "quit\n";
            [[maybe_unused]] const ssize_t ignored = ::write(m_input, quit, sizeof quit - 1);
            ::close(m_input);
        }
        if (m_pid > 0) {
            const Clock::time_point deadline = Clock::now() + kStopTimeout;
            while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (m_output >= 0)
            ::close(m_output);
    }

    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;

    bool ready() const { return m_ready; }

    // CPU time of all its threads so far, in nanoseconds; for the per-exchange cost of the other side.
    double cpuNs() const
    {
        double total = 0;
        std::error_code error;
        const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
        for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream stat(task.path() / "schedstat");
            double running = 0;
            if (stat >> running)
                total += running;
        }
        return total;
    }

private:
    bool waitForReady()
    {
        const Clock::time_point deadline = Clock::now() + kStartTimeout;
        std::string text;
        for (;;) {
            for (std::string::size_type end = text.find('\n'); end != std::string::npos; end = text.find('\n')) {
                if (text.compare(0, end, R"({"event":"ready"})") == 0)
                    return true;
                text.erase(0, end + 1);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd waiting{m_output, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            char chunk[512];
            const ssize_t got = ::read(m_output, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            text.append(chunk, static_cast<size_t>(got));
        }
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    bool m_ready = false;
};

// A stand-in that stops answering fails the run in seconds instead of the link's twenty.
void shortenLinkRetries()
{
    FsuipcIpc::Timing timing = FsuipcIpc::timing();
    timing.tries = 2;
    FsuipcIpc::setTiming(timing);
}

// ---- the bare floor of one exchange ----

// A read's header in the request block; the block ends in a 4-byte terminator.
constexpr size_t kReadHeaderBytes = 16;
constexpr size_t kTerminatorBytes = 4;

template <size_t N>
size_t blockBytes(const std::array<fsuipc::Read, N> &reads)
{
    size_t bytes = kTerminatorBytes;
    for (const fsuipc::Read &read : reads)
        bytes += kReadHeaderBytes + read.size;
    return bytes;
}

size_t aircraftBlockBytes()
{
    fsuipc::AircraftRaw raw;
    return blockBytes(fsuipc::aircraftReads(raw));
}

// The menu byte alone.
constexpr size_t kMenuBlockBytes = kReadHeaderBytes + 1 + kTerminatorBytes;

using platform::windowsocket::kAnswerSize;
using platform::windowsocket::kRequestSize;

// The floor of one FSUIPC exchange, what no implementation of it can avoid: a connection per
// message to a Unix socket, the 24-byte message and the 8-byte answer, and the block's bytes
// moved through shared memory once each way (the sender copies its block in, the peer copies
// its answer over it, the sender copies the answer out). Left out: finding the window by
// name, the atom and the named mapping the stand-in opens per message, and parsing the block.
class ExchangePeer
{
public:
    ExchangePeer()
    {
        static std::atomic<int> serial{0};
        m_path = Desktop::folder() + "/floor-" + std::to_string(serial++);
        m_block = static_cast<unsigned char *>(::mmap(nullptr, FsuipcIpc::kBlockSize, PROT_READ | PROT_WRITE,
                                                      MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        if (m_block == MAP_FAILED) {
            m_block = nullptr;
            return;
        }
        std::memset(m_space, 0x5A, sizeof m_space);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (Desktop::folder().empty() || m_path.size() >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, SOMAXCONN) != 0)
            return;
        m_thread = std::thread([this] { serve(); });
    }

    ~ExchangePeer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0) {
            ::close(m_listener);
            ::unlink(m_path.c_str());
        }
        if (m_block)
            ::munmap(m_block, FsuipcIpc::kBlockSize);
    }

    bool listening() const { return m_thread.joinable(); }
    // CPU time the peer spent answering, in nanoseconds.
    double cpuNs() const { return m_cpuNs.load(); }

    // One message for a block of the given size, as the link's sender makes it.
    bool exchange(size_t bytes)
    {
        std::memcpy(m_block, m_request, bytes);
        const bool answered = sendAndWait(bytes);
        std::memcpy(m_answer, m_block, bytes);
        return answered;
    }

private:
    bool sendAndWait(size_t bytes)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        unsigned char message[kRequestSize] = {};
        const std::uint64_t size = bytes;
        std::memcpy(message + 8, &size, sizeof size);
        unsigned char answer[kAnswerSize];
        size_t received = 0;
        bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
                  && ::send(fd, message, sizeof message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof message);
        while (ok && received < sizeof answer) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, kIoTimeoutMs) <= 0) {
                ok = false;
                break;
            }
            const ssize_t got = ::recv(fd, answer + received, sizeof answer - received, 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            ok = got > 0;
            if (ok)
                received += static_cast<size_t>(got);
        }
        ::close(fd);
        return ok;
    }

    void serve()
    {
        while (!m_stop) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0)
                continue;
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0)
                continue;
            timespec before{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
            answer(connection);
            ::close(connection);
            timespec after{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
            m_cpuNs = m_cpuNs.load() + (after.tv_sec - before.tv_sec) * 1e9 + (after.tv_nsec - before.tv_nsec);
        }
    }

    void answer(int connection)
    {
        unsigned char message[kRequestSize];
        size_t received = 0;
        while (received < sizeof message) {
            pollfd waiting{connection, POLLIN, 0};
            if (::poll(&waiting, 1, kIoTimeoutMs) <= 0)
                return;
            const ssize_t got = ::recv(connection, message + received, sizeof message - received, 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (got <= 0)
                return;
            received += static_cast<size_t>(got);
        }
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, message + 8, sizeof bytes);
        std::memcpy(m_block, m_space, std::min<std::uint64_t>(bytes, sizeof m_space));
        const std::int64_t taken = 1;
        unsigned char reply[kAnswerSize];
        std::memcpy(reply, &taken, sizeof reply);
        ::send(connection, reply, sizeof reply, MSG_NOSIGNAL);
    }

    std::string m_path;
    int m_listener = -1;
    unsigned char *m_block = nullptr;
    unsigned char m_request[FsuipcIpc::kBlockSize] = {};
    unsigned char m_answer[FsuipcIpc::kBlockSize] = {};
    unsigned char m_space[FsuipcIpc::kBlockSize] = {};
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_cpuNs{0};
    std::thread m_thread;
};

// ---- 1: one aircraft batch on the link ----

void BM_AircraftBatch(benchmark::State &state)
{
    Desktop::folder();
    shortenLinkRetries();
    StandIn standIn;
    if (!standIn.ready()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    std::uint32_t code = 0;
    {
        std::lock_guard<std::mutex> link(FsuipcIpc::linkMutex());
        FsuipcIpc::open(code);
    }
    if (code != FsuipcIpc::Ok) {
        state.SkipWithError("the link did not open");
        return;
    }
    fsuipc::AircraftRaw raw;
    const auto reads = fsuipc::aircraftReads(raw);
    const double cpuBefore = standIn.cpuNs();
    for (auto _ : state) {
        // Queued as the interface queues them, the lock held for the whole batch.
        std::lock_guard<std::mutex> link(FsuipcIpc::linkMutex());
        std::uint32_t ignored = 0;
        for (const fsuipc::Read &read : reads)
            FsuipcIpc::read(read.offset, read.size, read.destination, ignored);
        if (!FsuipcIpc::process(code)) {
            state.SkipWithError("a batch was not answered");
            break;
        }
    }
    state.counters["peer_cpu_us"] = (standIn.cpuNs() - cpuBefore) / 1e3 / std::max<double>(1, state.iterations());
    {
        std::lock_guard<std::mutex> link(FsuipcIpc::linkMutex());
        FsuipcIpc::close();
    }
    if (code == FsuipcIpc::Ok && raw.year.get() == 0)
        state.SkipWithError("the batch came back empty");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(blockBytes(reads)));
}

void BM_AircraftBatchFloor(benchmark::State &state)
{
    Desktop::folder();
    ExchangePeer peer;
    if (!peer.listening()) {
        state.SkipWithError("the floor's peer did not listen");
        return;
    }
    const size_t bytes = aircraftBlockBytes();
    for (auto _ : state) {
        if (!peer.exchange(bytes)) {
            state.SkipWithError("an exchange was not answered");
            break;
        }
    }
    state.counters["peer_cpu_us"] = peer.cpuNs() / 1e3 / std::max<double>(1, state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// ---- the bridge ----

// Event loops on other threads want an application object; made once, on the main thread.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "bench_fsuipc";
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

// The bridge's server on a thread of its own with an event loop, as in the program, with the
// links built into it and link kind 1 in its settings (in a scratch working folder).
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
        m_settings->setInterfaceType(1);
        m_thread.start();
        m_context.moveToThread(&m_thread);
        onServerThread([this] {
            m_server = new FSBServer(m_settings.get());
            QObject::connect(m_server, &FSBServer::sigDebugString, m_server, [this](const QString &text, int level) {
                if (level >= 1 && text.endsWith(QLatin1String("Client connected")))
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

const std::string kRequest = FsbMessage(FsbMessage::REQUEST, 2, "").toWire().toStdString();
const std::string kStatusRequest = FsbMessage(FsbMessage::COFS, 1, "").toWire().toStdString();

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

// The payload length of a header "@<command>;<id>;<length>;" with that command and id, else -1.
long payloadLength(const char *header, const char *commandAndId)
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

constexpr const char *kAircraftAnswer = "@0007;0002;";
constexpr const char *kConnectedAnswer = "@0002;0081;";

// One request and its whole answer, which must carry the given command and id.
bool exchangeMessage(int fd, const std::string &request, const char *commandAndId, std::string &buffer)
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

// What the bridge answered to REQUEST 2 the last time; the floor sends these bytes.
std::string &lastAircraftAnswer()
{
    static std::string answer;
    return answer;
}

// A typical answer when the floor runs alone: the stand-in's aircraft as the bridge encodes it.
const std::string &floorAnswer()
{
    std::string &answer = lastAircraftAnswer();
    if (!answer.empty())
        return answer;
    StandIn standIn;
    BridgeHost bridge;
    const int fd = standIn.ready() && bridge.port() != 0 ? connectLoopback(bridge.port()) : -1;
    std::string buffer;
    if (fd >= 0 && exchangeMessage(fd, kStatusRequest, kConnectedAnswer, buffer)
        && exchangeMessage(fd, kRequest, kAircraftAnswer, buffer))
        answer = buffer;
    if (fd >= 0)
        ::close(fd);
    return answer;
}

// ---- 2: one REQUEST 2 through the bridge ----

constexpr int kWarmUpRoundTrips = 100;

template <typename RoundTrip>
void measureRoundTrips(benchmark::State &state, RoundTrip roundTrip)
{
    for (int i = 0; i < kWarmUpRoundTrips; ++i) {
        if (!roundTrip()) {
            state.SkipWithError("request lost or answer wrong");
            return;
        }
    }
    std::vector<double> latenciesUs;
    latenciesUs.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (!roundTrip()) {
            state.SkipWithError("request lost or answer wrong");
            return;
        }
        latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const auto percentile = [&](double fraction) {
        auto at = latenciesUs.begin() + static_cast<std::ptrdiff_t>(fraction * (latenciesUs.size() - 1));
        std::nth_element(latenciesUs.begin(), at, latenciesUs.end());
        return *at;
    };
    if (!latenciesUs.empty()) {
        state.counters["p50_us"] = percentile(0.50);
        state.counters["p99_us"] = percentile(0.99);
    }
}

void BM_RoundTrip(benchmark::State &state)
{
    Desktop::folder();
    shortenLinkRetries();
    StandIn standIn;
    if (!standIn.ready()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    BridgeHost bridge;
    if (bridge.port() == 0) {
        state.SkipWithError("no server listening");
        return;
    }
    const int fd = connectLoopback(bridge.port());
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    std::string buffer;
    if (!exchangeMessage(fd, kStatusRequest, kConnectedAnswer, buffer)) {
        ::close(fd);
        state.SkipWithError("the bridge did not connect to the stand-in");
        return;
    }
    measureRoundTrips(state, [&] { return exchangeMessage(fd, kRequest, kAircraftAnswer, buffer); });
    ::close(fd);
    if (buffer.size() > FsbMessage::kHeaderLength && payloadLength(buffer.data(), kAircraftAnswer) > 0)
        lastAircraftAnswer() = buffer;
}

// The bridge's floor: a bare TCP peer that answers each 20-byte request with the bridge's answer
// bytes, after the two exchanges the bridge makes per request (the menu byte, the aircraft batch)
// over ExchangePeer's floor.
class EchoFloor
{
public:
    explicit EchoFloor(std::string answer) : m_answer(std::move(answer))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_answer.empty() || !m_peer.listening() || m_listener < 0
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
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const timeval timeout{kIoTimeoutMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const size_t aircraftBytes = aircraftBlockBytes();
        char request[FsbMessage::kHeaderLength];
        // Ends when the client closes, or after a silent timeout.
        while (readExactly(fd, request, sizeof request) && m_peer.exchange(kMenuBlockBytes)
               && m_peer.exchange(aircraftBytes) && writeAll(fd, m_answer.data(), m_answer.size())) {
        }
        ::close(fd);
    }

    const std::string m_answer;
    ExchangePeer m_peer;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

void BM_RoundTripFloor(benchmark::State &state)
{
    Desktop::folder();
    const std::string &answer = floorAnswer();
    if (answer.empty()) {
        state.SkipWithError("no answer of the bridge to send");
        return;
    }
    EchoFloor floor(answer);
    if (floor.port() == 0) {
        state.SkipWithError("the floor did not listen");
        return;
    }
    const int fd = connectLoopback(floor.port());
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    std::string buffer;
    measureRoundTrips(state, [&] { return exchangeMessage(fd, kRequest, kAircraftAnswer, buffer) && buffer == answer; });
    ::close(fd);
}

// ---- 3: many clients polling at once ----

constexpr int kClients = 50;
constexpr int kRequestsPerClient = 200;
constexpr int kConnectBatch = 10;
constexpr auto kSettleTimeout = std::chrono::seconds(10);
constexpr auto kLoadTimeout = std::chrono::seconds(120);
constexpr auto kStallTimeout = std::chrono::seconds(10);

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

struct PollingClient
{
    int fd = -1;
    int sent = 0;
    int answered = 0;
    Clock::time_point sentAt;
    std::string in;
};

class PollingRun
{
public:
    // The next request, when this client has one left; only one is ever outstanding.
    bool ask(PollingClient &client)
    {
        if (client.sent == kRequestsPerClient)
            return true;
        client.sentAt = Clock::now();
        ++client.sent;
        // With one request outstanding the send buffer is empty, so 20 bytes go in one call.
        return ::send(client.fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL)
               == static_cast<ssize_t>(kRequest.size());
    }

    // Reads what arrived and takes a whole answer; false on a closed socket or a wrong answer.
    bool receive(PollingClient &client)
    {
        char chunk[16 * 1024];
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
        if (client.in.size() < static_cast<size_t>(FsbMessage::kHeaderLength))
            return true;
        const long length = payloadLength(client.in.data(), kAircraftAnswer);
        if (length <= 0)
            return false;
        const size_t whole = FsbMessage::kHeaderLength + static_cast<size_t>(length);
        if (client.in.size() < whole)
            return true;
        if (client.in.size() > whole)
            return false; // an answer nobody asked for
        client.in.clear();
        latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - client.sentAt).count());
        ++client.answered;
        ++answered;
        return ask(client);
    }

    long answered = 0;
    std::vector<double> latenciesUs;
};

void BM_Load(benchmark::State &state)
{
    const long total = long(kClients) * kRequestsPerClient;
    Desktop::folder();
    shortenLinkRetries();
    StandIn standIn;
    if (!standIn.ready()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    BridgeHost bridge;
    if (bridge.port() == 0) {
        state.SkipWithError("no server listening");
        return;
    }
    std::vector<PollingClient> clients(kClients);
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    const auto closeAll = [&] {
        for (PollingClient &client : clients) {
            if (client.fd >= 0)
                ::close(client.fd);
            client.fd = -1;
        }
        if (epoll >= 0)
            ::close(epoll);
    };

    // In batches, so the listen backlog never overflows; each asks for the link's status once
    // as a client does.
    bool connected = epoll >= 0;
    for (int i = 0; i < kClients && connected; ++i) {
        clients[i].fd = connectLoopback(bridge.port());
        connected = clients[i].fd >= 0;
        if (connected && ((i + 1) % kConnectBatch == 0 || i + 1 == kClients))
            connected = waitUntil([&] { return bridge.settledConnections() == i + 1; }, kSettleTimeout);
    }
    std::string buffer;
    for (int i = 0; i < kClients && connected; ++i)
        connected = exchangeMessage(clients[i].fd, kStatusRequest, kConnectedAnswer, buffer);
    if (!connected) {
        closeAll();
        state.SkipWithError("clients did not all connect to the stand-in through the bridge");
        return;
    }
    for (PollingClient &client : clients) {
        ::fcntl(client.fd, F_SETFL, ::fcntl(client.fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &client;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, client.fd, &event);
    }

    PollingRun run;
    run.latenciesUs.reserve(static_cast<size_t>(total));
    bool ok = true;
    double seconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const Clock::time_point deadline = start + kLoadTimeout;
        for (PollingClient &client : clients)
            ok = ok && run.ask(client);
        Clock::time_point lastAnswer = start;
        long answeredBefore = 0;
        epoll_event events[64];
        while (ok && run.answered < total && Clock::now() < deadline) {
            const int ready = ::epoll_wait(epoll, events, 64, 1000);
            if (ready < 0 && errno != EINTR)
                ok = false;
            if (run.answered != answeredBefore) {
                answeredBefore = run.answered;
                lastAnswer = Clock::now();
            } else if (Clock::now() - lastAnswer > kStallTimeout) {
                break;
            }
            for (int i = 0; i < ready && ok; ++i)
                ok = run.receive(*static_cast<PollingClient *>(events[i].data.ptr));
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    closeAll();

    state.counters["answered"] = static_cast<double>(run.answered);
    state.counters["requests_per_second"] = seconds > 0 ? run.answered / seconds : 0;
    if (!run.latenciesUs.empty()) {
        auto at = run.latenciesUs.begin() + static_cast<std::ptrdiff_t>(0.99 * (run.latenciesUs.size() - 1));
        std::nth_element(run.latenciesUs.begin(), at, run.latenciesUs.end());
        state.counters["p99_us"] = *at;
    }
    if (!ok)
        state.SkipWithError("connection lost or answer wrong");
    else if (run.answered != total)
        state.SkipWithError("answers stopped coming or took too long");
}

} // namespace

// No modifiers that lengthen the name: the result table pairs a benchmark with its floor by name.
BENCHMARK(BM_AircraftBatch)->Name("FSUIPC/aircraft batch");
BENCHMARK(BM_AircraftBatchFloor)->Name("FSUIPC/aircraft batch_floor");
HALVANE_BENCH_TARGET("FSUIPC/aircraft batch", 1.5);
BENCHMARK(BM_RoundTrip)->Name("RoundTrip/REQUEST 2 via FSUIPC");
BENCHMARK(BM_RoundTripFloor)->Name("RoundTrip/REQUEST 2 via FSUIPC_floor");
HALVANE_BENCH_TARGET("RoundTrip/REQUEST 2 via FSUIPC", 1.5);
BENCHMARK(BM_Load)
    ->Name("Load/50 clients polling REQUEST 2 via FSUIPC")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
