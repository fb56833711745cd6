// The bridge over real loopback sockets: latency of one aircraft request against a bare TCP
// peer sending the same bytes, 200 pipelining clients at once for throughput and memory, and
// the memory that peers stalling on large payloads can make it hold.
#include "aircraftdata.h"
#include "answers.h"
#include "benchbridge.h"
#include "benchtargets.h"
#include "sampleaircraft.h"
#include "fsbmessage.h"
#include "fsbserver.h"
#include "fsinterfacebase.h"
#include "serversettings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace aviation::structs;

namespace {

using namespace halvane::bench;


// What the bridge sends for REQUEST 2; the floor sends the same bytes.
const std::string &expectedAnswer()
{
    static const std::string answer = recordMessage(FsbMessage::ANSW, cruisingAircraft()).toWire().toStdString();
    return answer;
}

// A link that answers at once, so only the bridge's own path is measured.
class InstantInterface : public FsInterfaceBase
{
public:
    using FsInterfaceBase::FsInterfaceBase;

protected:
    int doGetFsType(int &fsType, QString &fsName) override
    {
        fsType = 3;
        fsName = QStringLiteral("Bench Sim");
        return Done;
    }
    int doGetInterfaceType(int &type, QString &name) override
    {
        type = 2;
        name = QStringLiteral("Instant");
        return Done;
    }
    int doShowText(const std::string &, int) override
    {
        return Done;
    }
    int doRequestAircraft(AircraftData &aircraft) override
    {
        aircraft = m_aircraft;
        return Done;
    }

private:
    const AircraftData m_aircraft = cruisingAircraft();
};


constexpr int kClients = 200;

// The bridge with a link that answers at once in place of the built-in ones, taking every
// client of the load at once.
const BridgeSetup kBridge{"bench_server", -1, true, nullptr,
                          [](int, QObject *parent) -> FsInterfaceBase * { return new InstantInterface(parent); },
                          kClients};

// One request, its whole answer read as the header announces it, and checked.
bool roundTrip(int fd, std::string &buffer)
{
    return exchangeMessage(fd, kRequest, kAircraftAnswer, buffer) && buffer == expectedAnswer();
}

constexpr int kWarmUpRoundTrips = 200;

void measureRoundTripsOn(benchmark::State &state, quint16 port)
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
    const bool measured = measureRoundTrips(state, kWarmUpRoundTrips, [&] { return roundTrip(fd, buffer); });
    ::close(fd);
    if (measured)
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRequest.size() + expectedAnswer().size()));
}

void BM_RoundTrip(benchmark::State &state)
{
    BridgeHost bridge(kBridge);
    measureRoundTripsOn(state, bridge.port());
}

void BM_RoundTripFloor(benchmark::State &state)
{
    // A bare TCP peer: for each 20-byte request it sends the bridge's answer bytes back.
    EchoFloor<NoLink> floor(expectedAnswer(), false);
    measureRoundTripsOn(state, floor.port());
}


// ---- many clients at once ----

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
            const long length = payloadLength(header, kAircraftAnswer);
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
    BridgeHost bridge(kBridge);
    if (bridge.port() == 0) {
        state.SkipWithError("no server listening");
        return;
    }
    const long rssBeforeKb = statusKb("VmRSS");
    ClientSet<LoadClient> set(kClients);
    std::vector<LoadClient> &clients = set.clients;
    const bool connected = set.connect(bridge, kConnectBatch, kSettleTimeout);
    if (!connected || bridge.connectionCount() != kClients) {
        state.SkipWithError("clients did not all connect");
        return;
    }
    // Let each connection thread reach its event loop before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long rssIdleKb = statusKb("VmRSS");

    LoadRun run(set.epoll);
    set.watchInput();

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
            const int ready = ::epoll_wait(set.epoll, events, 64, 1000);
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

    state.counters["answered"] = static_cast<double>(run.answered());
    state.counters["requests_per_second"] = seconds > 0 ? run.answered() / seconds : 0;
    state.counters["idle_kb_per_connection"] = double(rssIdleKb - rssBeforeKb) / kClients;
    state.counters["peak_rss_mb"] = statusKb("VmHWM") / 1024.0;
    if (!ok)
        state.SkipWithError("connection lost or answer wrong");
    else if (run.answered() != total)
        state.SkipWithError("answers stopped coming or took too long");
}

// ---- peers that stall on large payloads ----

constexpr int kStalledPeers = 64;
constexpr size_t kStalledPayload = 15700000; // of a 16 MiB payload the header announces
constexpr long kRssMarginKb = 40 * 1024;

struct StalledPeer
{
    int fd = -1;
    size_t sent = 0;
    bool closed = false;
};

// Sends what the socket takes of one peer's message; false once the peer is done with it.
bool sendSome(StalledPeer &peer, const std::string &header, const std::string &chunk)
{
    const size_t total = header.size() + kStalledPayload;
    while (!peer.closed && peer.sent < total) {
        const bool inHeader = peer.sent < header.size();
        const char *data = inHeader ? header.data() + peer.sent : chunk.data() + (peer.sent - header.size()) % chunk.size();
        const size_t left = inHeader ? header.size() - peer.sent
                                     : std::min(total - peer.sent, chunk.size() - (peer.sent - header.size()) % chunk.size());
        const ssize_t put = ::send(peer.fd, data, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (put <= 0)
            peer.closed = true;
        else
            peer.sent += static_cast<size_t>(put);
    }
    return false;
}

void BM_StalledPeers(benchmark::State &state)
{
    BridgeHost bridge(kBridge);
    if (bridge.port() == 0) {
        state.SkipWithError("no server listening");
        return;
    }
    const std::string header = "@0005;0007;16777216;";
    const std::string chunk(1024 * 1024, 'w');
    // The peak from here on: what earlier rows of this process reached is no part of it.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long rssBeforeKb = statusKb("VmRSS");
    ClientSet<StalledPeer> set(kStalledPeers);
    if (!set.connect(bridge, kConnectBatch, kSettleTimeout)) {
        state.SkipWithError("peers did not all connect");
        return;
    }
    bool sending = true;
    for (auto _ : state) {
        const Clock::time_point deadline = Clock::now() + kLoadTimeout;
        while (sending && Clock::now() < deadline) {
            sending = false;
            for (StalledPeer &peer : set.clients)
                sending = sendSome(peer, header, chunk) || sending;
            if (sending)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Every peer has stopped: let the bridge read what the kernel still holds for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long closed = 0;
    for (StalledPeer &peer : set.clients) {
        char byte;
        const ssize_t got = ::recv(peer.fd, &byte, 1, MSG_DONTWAIT);
        closed += peer.closed || got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    const long growthKb = statusKb("VmHWM") - rssBeforeKb;
    const long boundKb = ServerLimits().maxBufferedBytes / 1024 + kRssMarginKb;
    state.counters["peers_closed"] = static_cast<double>(closed);
    state.counters["peak_rss_mb"] = statusKb("VmHWM") / 1024.0;
    state.counters["peak_growth_mb"] = growthKb / 1024.0;
    state.counters["bound_mb"] = boundKb / 1024.0;
    if (sending)
        state.SkipWithError("the peers' bytes were not all taken or refused in time");
    else if (growthKb > boundKb)
        state.SkipWithError(("the bridge's memory grew by " + std::to_string(growthKb / 1024)
                             + " MB, past maxbufferedbytes + 40 MB")
                                .c_str());
}

} // namespace

// No modifiers that lengthen the name: the result table pairs a benchmark with its floor by name.
BENCHMARK(BM_RoundTrip)->Name("RoundTrip/REQUEST 2");
BENCHMARK(BM_RoundTripFloor)->Name("RoundTrip/REQUEST 2_floor");
// The bridge's own reads: four system calls a request where the echo makes two. Held at the
// median and the 99th percentile; the mean ratio, which one stall of the machine moves, is shown.
HALVANE_BENCH_TARGET_PERCENTILES("RoundTrip/REQUEST 2", 1.1, 1.2);
BENCHMARK(BM_Load)->Name("Load/200 clients x 1000 requests")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StalledPeers)->Name("Memory/64 stalled peers x 15.7 MB")->Iterations(1)->Unit(benchmark::kMillisecond);
HALVANE_BENCH_TARGET_TEXT("Memory/64 stalled peers x 15.7 MB", "peak RSS growth below maxbufferedbytes + 40 MB");
