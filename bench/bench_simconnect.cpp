// The SimConnect link against the simulator stand-in (halvane-testsim, a child process, its
// FSUIPC side off): one aircraft request through the bridge. The floor does the same socket
// traffic with nothing else in the way.
#include "benchtargets.h"
#include "debugoutput.h"
#include "fsbmessage.h"
#include "fsbserver.h"
#include "settings.h"
#include "simconnect.h"
#include "simconnectconversions.h"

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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <string>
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

// halvane-testsim (SimConnect side only) as a child process, ready once its windows listen; told to quit (and killed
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
        char noFsuipc[] = "--no-fsuipc";
        char *argv[] = {path, noFsuipc, nullptr};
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


// ---- the bridge ----

// Event loops on other threads want an application object; made once, on the main thread.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "bench_simconnect";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// The connection log goes through qDebug and the link traces each aircraft to the debugger
// output; on stderr either would bury the result table. The text is still made, only not written.
void quietDebugOutput()
{
    static const bool traceMuted = [] {
        platform::setDebugOutputSink([](const std::string &) {});
        return true;
    }();
    (void)traceMuted;
    static const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (type != QtDebugMsg && previous)
                previous(type, context, text);
        });
}

// The bridge's server on a thread of its own with an event loop, as in the program, with the
// links built into it and link kind 2 (SimConnect) in its settings (in a scratch working folder).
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
        m_settings->setInterfaceType(2);
        m_thread.start();
        m_context.moveToThread(&m_thread);
        onServerThread([this] {
            m_server = new FSBServer(m_settings.get());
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

// ---- one REQUEST 2 through the bridge ----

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
    // The link opens here, with its settling pause; none of it is timed.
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

// ---- the floor ----

// One call packet of the aircraft request: the length word, then packet id, call code and its
// eight argument words.
constexpr size_t kCallPacketBytes = sizeof(std::uint32_t) * (1 + 2 + 8);
// One object-data record for definition 0: the record's header (without its first data word)
// and the packed aircraft block, behind the length word.
constexpr size_t kObjectDataPacketBytes = sizeof(std::uint32_t) + sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA)
                                          - sizeof(DWORD) + sizeof(simconnectdata::AircraftBlock);

bool readAll(int fd, char *data, size_t size)
{
    while (size > 0) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, kIoTimeoutMs) <= 0)
            return false;
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// The simulator's end of the link at its floor: a Unix socket in the session folder, one
// connection kept open as the link keeps it, each length-prefixed call answered by one packet of
// the object-data size. The system-state check the interface adds every few requests is left
// out.
class SimPeer
{
public:
    SimPeer()
    {
        static std::atomic<int> serial{0};
        m_path = Desktop::folder() + "/floor-simconnect-" + std::to_string(serial++);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (Desktop::folder().empty() || m_path.size() >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, 1) != 0)
            return;
        m_thread = std::thread([this] { serve(); });
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        std::memset(m_call, 0, sizeof m_call);
        const std::uint32_t body = kCallPacketBytes - sizeof(std::uint32_t);
        std::memcpy(m_call, &body, sizeof body);
    }

    ~SimPeer()
    {
        // Closing our end ends the peer's loop.
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_listener >= 0) {
            ::close(m_listener);
            ::unlink(m_path.c_str());
        }
    }

    bool connected() const { return m_fd >= 0 && m_thread.joinable(); }

    // One call and its whole answer, as the interface sends and then pumps it.
    bool exchange()
    {
        if (::send(m_fd, m_call, sizeof m_call, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof m_call))
            return false;
        std::uint32_t length = 0;
        return readAll(m_fd, reinterpret_cast<char *>(&length), sizeof length)
               && length == kObjectDataPacketBytes - sizeof length && readAll(m_fd, m_answer, length);
    }

private:
    void serve()
    {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, kIoTimeoutMs) != 1)
            return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        char reply[kObjectDataPacketBytes];
        std::memset(reply, 0x5A, sizeof reply);
        const std::uint32_t body = kObjectDataPacketBytes - sizeof(std::uint32_t);
        std::memcpy(reply, &body, sizeof body);
        char call[kMaxCall];
        // Ends when the other end closes, or after a silent timeout.
        for (;;) {
            std::uint32_t length = 0;
            if (!readAll(fd, reinterpret_cast<char *>(&length), sizeof length) || length > sizeof call
                || !readAll(fd, call, length))
                break;
            if (::send(fd, reply, sizeof reply, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof reply))
                break;
        }
        ::close(fd);
    }

    static constexpr size_t kMaxCall = 256;
    std::string m_path;
    int m_listener = -1;
    int m_fd = -1;
    char m_call[kCallPacketBytes];
    char m_answer[kObjectDataPacketBytes];
    std::thread m_thread;
};

// The bridge's floor: a bare TCP peer that answers each 20-byte request with the bridge's answer
// bytes, after the one call and answer the bridge makes per request over SimPeer.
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
        if (m_answer.empty() || !m_peer.connected() || m_listener < 0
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
        char request[FsbMessage::kHeaderLength];
        // Ends when the client closes, or after a silent timeout.
        while (readExactly(fd, request, sizeof request) && m_peer.exchange()
               && writeAll(fd, m_answer.data(), m_answer.size())) {
        }
        ::close(fd);
    }

    const std::string m_answer;
    SimPeer m_peer;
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

} // namespace

// No modifiers that lengthen the name: the result table pairs a benchmark with its floor by name.
BENCHMARK(BM_RoundTrip)->Name("RoundTrip/REQUEST 2 via SimConnect");
BENCHMARK(BM_RoundTripFloor)->Name("RoundTrip/REQUEST 2 via SimConnect_floor");
HALVANE_BENCH_TARGET("RoundTrip/REQUEST 2 via SimConnect", 2.0);
