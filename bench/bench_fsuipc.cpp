// The FSUIPC link against the simulator stand-in (halvane-testsim, a child process): one aircraft
// batch on the link, one aircraft request through the bridge, and 50 clients polling at once.
// The floors do the same socket and memory traffic with nothing else in the way.
#include "benchbridge.h"
#include "benchsimstandin.h"
#include "benchtargets.h"
#include "fsbmessage.h"
#include "fsuipcconversions.h"
#include "fsuipcipc.h"
#include "windowsocket.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace halvane::bench;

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

// The links built into the bridge, link kind 1 in its settings.
const BridgeSetup kBridge{"bench_fsuipc", 1, true, nullptr, {}};

// ---- 2: one REQUEST 2 through the bridge ----

void BM_RoundTrip(benchmark::State &state)
{
    Desktop::folder();
    shortenLinkRetries();
    measureBridgeRoundTrips(state, {}, kBridge);
}

// What the bridge does per request at its floor: the two exchanges (the menu byte, the aircraft
// batch) over ExchangePeer's floor.
struct FsuipcFloorLink
{
    bool ready() const { return peer.listening(); }
    bool exchange() { return peer.exchange(kMenuBlockBytes) && peer.exchange(aircraftBytes); }

    ExchangePeer peer;
    const size_t aircraftBytes = aircraftBlockBytes();
};

void BM_RoundTripFloor(benchmark::State &state)
{
    Desktop::folder();
    measureFloorRoundTrips<FsuipcFloorLink>(state, {}, kBridge);
}

// ---- 3: many clients polling at once ----

constexpr int kClients = 50;
constexpr int kRequestsPerClient = 200;
constexpr int kConnectBatch = 10;
constexpr auto kSettleTimeout = std::chrono::seconds(10);
constexpr auto kLoadTimeout = std::chrono::seconds(120);
constexpr auto kStallTimeout = std::chrono::seconds(10);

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
    BridgeOnStandIn both(state, {}, kBridge);
    if (!both)
        return;
    BridgeHost &bridge = both.bridge();
    ClientSet<PollingClient> set(kClients);
    std::vector<PollingClient> &clients = set.clients;
    // Each asks for the link's status once, as a client does.
    bool connected = set.connect(bridge, kConnectBatch, kSettleTimeout);
    std::string buffer;
    for (int i = 0; i < kClients && connected; ++i)
        connected = exchangeMessage(clients[i].fd, kStatusRequest, kConnectedAnswer, buffer);
    if (!connected) {
        state.SkipWithError("clients did not all connect to the stand-in through the bridge");
        return;
    }
    set.watchInput();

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
            const int ready = ::epoll_wait(set.epoll, events, 64, 1000);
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

    state.counters["answered"] = static_cast<double>(run.answered);
    state.counters["requests_per_second"] = seconds > 0 ? run.answered / seconds : 0;
    setLatencyCounters(state, run.latenciesUs);
    if (!ok)
        state.SkipWithError("connection lost or answer wrong");
    else if (run.answered != total)
        state.SkipWithError("answers stopped coming or took too long");
}

} // namespace

// No modifiers that lengthen the name: the result table pairs a benchmark with its floor by name.
BENCHMARK(BM_AircraftBatch)->Name("FSUIPC/aircraft batch");
BENCHMARK(BM_AircraftBatchFloor)->Name("FSUIPC/aircraft batch_floor");
HALVANE_BENCH_TARGET("FSUIPC/aircraft batch", 1.3);
BENCHMARK(BM_RoundTrip)->Name("RoundTrip/REQUEST 2 via FSUIPC");
BENCHMARK(BM_RoundTripFloor)->Name("RoundTrip/REQUEST 2 via FSUIPC_floor");
HALVANE_BENCH_TARGET("RoundTrip/REQUEST 2 via FSUIPC", 1.4);
HALVANE_BENCH_TARGET_PERCENTILES("RoundTrip/REQUEST 2 via FSUIPC", 1.4, 1.4);
BENCHMARK(BM_Load)
    ->Name("Load/50 clients polling REQUEST 2 via FSUIPC")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
HALVANE_BENCH_TARGET_TEXT("Load/50 clients polling REQUEST 2 via FSUIPC",
                          "p99 <= 5 ms, >= 5 x the requests/s of the bridge before shared reads, same run");
