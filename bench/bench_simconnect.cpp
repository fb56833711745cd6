// The SimConnect link against the simulator stand-in (halvane-testsim, a child process, its
// FSUIPC side off): one aircraft request through the bridge, its floor the same socket traffic
// with nothing else in the way; one METAR, and 50 in a row, through the bridge, their floors as
// many bare SimConnect requests and answers; and a fresh connection's COFS, which opens its
// link, against one bare request and answer.
#include "benchbridge.h"
#include "benchsimstandin.h"
#include "benchtargets.h"
#include "debugoutput.h"
#include "simconnect.h"
#include "simconnectconversions.h"
#include "winapi.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace halvane::bench;

// Answers without the stand-in's simulated frame delay: the figure is the bridge's own cost.
const std::vector<std::string> kStandInOptions{"--no-fsuipc", "--simconnect-delay", "0"};

// The link traces each aircraft to the debugger output; on stderr it would bury the result table.
// The text is still made, only not written.
void muteLinkTrace()
{
    static const bool traceMuted = [] {
        platform::setDebugOutputSink([](const std::string &) {});
        return true;
    }();
    (void)traceMuted;
}

// The links built into the bridge, link kind 2 (SimConnect) in its settings.
const BridgeSetup kBridge{"bench_simconnect", 2, false, muteLinkTrace, {}};

// ---- one REQUEST 2 through the bridge ----

void BM_RoundTrip(benchmark::State &state)
{
    Desktop::folder();
    measureBridgeRoundTrips(state, kStandInOptions, kBridge);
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

    bool ready() const { return m_fd >= 0 && m_thread.joinable(); }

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

void BM_RoundTripFloor(benchmark::State &state)
{
    Desktop::folder();
    measureFloorRoundTrips<SimPeer>(state, kStandInOptions, kBridge);
}

} // namespace

// No modifiers that lengthen the name: the result table pairs a benchmark with its floor by name.
BENCHMARK(BM_RoundTrip)->Name("RoundTrip/REQUEST 2 via SimConnect");
BENCHMARK(BM_RoundTripFloor)->Name("RoundTrip/REQUEST 2 via SimConnect_floor");
HALVANE_BENCH_TARGET("RoundTrip/REQUEST 2 via SimConnect", 1.4);

namespace {

// ---- one WRIT 8 with a METAR the simulator takes, against one bare request and answer ----

constexpr const char *kMetarTaken = "@0007;0008;";

// Through the bridge, `count` METARs one after another: each the call, the wait for the
// simulator's verdict on it, the answer. A link that waited out a bound instead of the
// simulator's answer shows here as thousands of floors.
void measureMetars(benchmark::State &state, int count, int warmUp)
{
    Desktop::folder();
    BridgeOnStandIn both(state, kStandInOptions, kBridge);
    if (!both)
        return;
    const int fd = connectLoopback(both.bridge().port());
    std::string buffer;
    if (fd < 0 || !exchangeMessage(fd, kStatusRequest, kConnectedAnswer, buffer)) {
        if (fd >= 0)
            ::close(fd);
        state.SkipWithError("the bridge did not connect to the stand-in");
        return;
    }
    measureRoundTrips(state, warmUp, [&] {
        return inARow(count, [&] {
            return exchangeMessage(fd, kMetarWrite, kMetarTaken, buffer) && buffer.compare(20, 2, "OK") == 0;
        });
    });
    ::close(fd);
}

void BM_MetarRoundTrip(benchmark::State &state)
{
    measureMetars(state, 1, kStandInWarmUpRoundTrips);
}

// One bare SimConnect request and its answer, `count` times one after another, through the
// library to the same stand-in on a connection opened beforehand, nothing of the bridge in the way.
void measureBareRequests(benchmark::State &state, int count, int warmUp)
{
    Desktop::folder();
    StandIn standIn(kStandInOptions);
    if (!standIn.ready()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE handle = nullptr;
    if (SimConnect_Open(&handle, "floor", nullptr, 0, event, 0) != S_OK) {
        CloseHandle(event);
        state.SkipWithError("no SimConnect connection");
        return;
    }
    constexpr DWORD kRequestId = 3;
    // The next record of the given kind (and request), skipping any other such as the open.
    const auto answered = [&](DWORD wanted) {
        for (;;) {
            SIMCONNECT_RECV *record = nullptr;
            DWORD size = 0;
            while (SimConnect_GetNextDispatch(handle, &record, &size) != S_OK) {
                if (WaitForSingleObject(event, kIoTimeoutMs) != WAIT_OBJECT_0)
                    return false;
            }
            if (record->dwID == wanted
                && (wanted != SIMCONNECT_RECV_ID_SYSTEM_STATE
                    || reinterpret_cast<const SIMCONNECT_RECV_SYSTEM_STATE *>(record)->dwRequestID == kRequestId))
                return true;
        }
    };
    if (answered(SIMCONNECT_RECV_ID_OPEN))
        measureRoundTrips(state, warmUp, [&] {
            return inARow(count, [&] {
                return SimConnect_RequestSystemState(handle, kRequestId, "Sim") == S_OK
                       && answered(SIMCONNECT_RECV_ID_SYSTEM_STATE);
            });
        });
    else
        state.SkipWithError("the stand-in did not open");
    SimConnect_Close(handle);
    CloseHandle(event);
}

void BM_BareRequestFloor(benchmark::State &state)
{
    measureBareRequests(state, 1, kStandInWarmUpRoundTrips);
}

} // namespace

BENCHMARK(BM_MetarRoundTrip)->Name("RoundTrip/WRIT 8 METAR via SimConnect");
BENCHMARK(BM_BareRequestFloor)->Name("RoundTrip/WRIT 8 METAR via SimConnect_floor");
// The METAR crosses the bridge's TCP exchange and makes two SimConnect calls; the floor is one
// bare call (measured 6 to 12 here). Even a 1 ms pause would show as about 50, a 50 ms one as
// about 2,000 and the 2 s bound as about 70,000.
HALVANE_BENCH_TARGET("RoundTrip/WRIT 8 METAR via SimConnect", 25.0);

namespace {

// ---- COFS on a fresh connection, the link opened for it ----

// Each connection has its own link: its COFS opens it, waits for the simulator's open message and
// registers, all of which is timed; the TCP connect before it and the close after it are not.
void BM_StatusOnFreshConnection(benchmark::State &state)
{
    Desktop::folder();
    BridgeOnStandIn both(state, kStandInOptions, kBridge);
    if (!both)
        return;
    std::string buffer;
    std::vector<double> latenciesUs;
    for (auto _ : state) {
        const int fd = connectLoopback(both.bridge().port());
        const Clock::time_point start = Clock::now();
        const bool answered = fd >= 0 && exchangeMessage(fd, kStatusRequest, kConnectedAnswer, buffer)
                              && buffer.find("INTERFACETYPE=2") != std::string::npos;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (fd >= 0)
            ::close(fd);
        if (!answered) {
            state.SkipWithError("no CONNECTED answer");
            return;
        }
        state.SetIterationTime(seconds);
        latenciesUs.push_back(seconds * 1e6);
    }
    setLatencyCounters(state, latenciesUs);
}

// ---- 50 METARs one after another, each answered ----

constexpr int kRowWarmUp = 3;

void BM_FiftyMetars(benchmark::State &state)
{
    measureMetars(state, kMetarsInARow, kRowWarmUp);
}

void BM_FiftyBareRequestsFloor(benchmark::State &state)
{
    measureBareRequests(state, kMetarsInARow, kRowWarmUp);
}

} // namespace

BENCHMARK(BM_StatusOnFreshConnection)->Name("COFS via SimConnect")->UseManualTime();
BENCHMARK(BM_BareRequestFloor)->Name("COFS via SimConnect_floor");
// A fixed settle after the open would show as thousands of floors (a second: about 16,000).
// Measured 4 to 5 here. Timed from the accept, a fresh COFS spent (medians) 50 us until its
// connection's thread ran, 30 us setting up its socket and reading the request, 40 us opening
// (connect, send, the library's reader thread), 95 us waiting for the open message (the
// simulator's own connect and answer, about one floor and a half), 13 us subscribing and 24 us
// answering; most of it in the kernel's thread starts and wake-ups, not in the bridge's code.
HALVANE_BENCH_TARGET("COFS via SimConnect", 3.0);
BENCHMARK(BM_FiftyMetars)->Name("50 METARs via SimConnect");
BENCHMARK(BM_FiftyBareRequestsFloor)->Name("50 METARs via SimConnect_floor");
// Each METAR is its call and one barrier request and answer; any wait shows at once. Measured
// 2.3 to 2.8 here, 4.2 on a loaded machine.
HALVANE_BENCH_TARGET("50 METARs via SimConnect", 2.5);
