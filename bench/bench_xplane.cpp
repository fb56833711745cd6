// Link kind 5 against the stand-in's X-Plane side, in one run: one REQUEST 2 (aircraft) through
// the bridge, against the floor of one bare RREF round trip (subscribe, the first answer,
// unsubscribe) on a plain socket. The link answers from the values its subscription keeps, so a
// read costs no trip to X-Plane while they are fresh.
#include "benchsimstandin.h"
#include "benchtargets.h"
#include "fsinterfacexplane.h"
#include "xplanepackets.h"

#include <benchmark/benchmark.h>

#include <QUdpSocket>

namespace {

using namespace halvane::bench;

constexpr int kWarmUpRoundTrips = 20;

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    return probe.localPort();
}

// One stand-in for both benchmarks.
struct XPlaneStandIn
{
    static XPlaneStandIn &instance()
    {
        static XPlaneStandIn standIn;
        return standIn;
    }
    quint16 port;
    StandIn process;

private:
    XPlaneStandIn()
        : port(freeUdpPort())
        , process({"--no-fsuipc", "--no-simconnect", "--xplane-port", std::to_string(port)})
    {
    }
};

void BM_AircraftRoundTrip(benchmark::State &state)
{
    ensureApplication("bench_xplane");
    quietDebugOutput();
    XPlaneStandIn &standIn = XPlaneStandIn::instance();
    if (!standIn.process.ready()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    const quint16 port = standIn.port;
    const BridgeSetup setup{"bench_xplane", 5, false, nullptr, [port](int, QObject *parent) -> FsInterfaceBase * {
                                return new FsInterfaceXPlane(QStringLiteral("127.0.0.1"), port, 0, parent);
                            }};
    BridgeHost bridge(setup);
    const int fd = bridge.port() == 0 ? -1 : connectLoopback(bridge.port());
    std::string buffer;
    if (fd < 0 || !exchangeMessage(fd, kStatusRequest, "@0002;0081;", buffer)) {
        if (fd >= 0)
            ::close(fd);
        state.SkipWithError("the bridge did not connect to the stand-in's X-Plane");
        return;
    }
    measureRoundTrips(state, kWarmUpRoundTrips, [&] { return exchangeMessage(fd, kRequest, kAircraftAnswer, buffer); });
    ::close(fd);
}

// Subscribes one dataref under a new index, waits for its first value, and ends it.
void BM_RoundTripFloor(benchmark::State &state)
{
    XPlaneStandIn &standIn = XPlaneStandIn::instance();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (!standIn.process.ready() || fd < 0) {
        if (fd >= 0)
            ::close(fd);
        state.SkipWithError("the stand-in did not start");
        return;
    }
    sockaddr_in xplane{};
    xplane.sin_family = AF_INET;
    xplane.sin_port = htons(standIn.port);
    xplane.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const QByteArray path("sim/flightmodel/position/latitude");
    std::int32_t index = 0;
    const auto send = [&](const QByteArray &packet) {
        return ::sendto(fd, packet.constData(), static_cast<size_t>(packet.size()), 0,
                        reinterpret_cast<const sockaddr *>(&xplane), sizeof xplane) == packet.size();
    };
    const auto roundTrip = [&] {
        ++index;
        if (!send(xplane::rrefRequest(100, index, path)))
            return false;
        char packet[2048];
        for (;;) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, kIoTimeoutMs) <= 0)
                return false;
            const ssize_t got = ::recv(fd, packet, sizeof packet, 0);
            if (got <= 0)
                return false;
            const auto pairs = xplane::decodeRref(QByteArray(packet, static_cast<int>(got)));
            // A late answer of an earlier index is passed over.
            if (pairs && std::any_of(pairs->begin(), pairs->end(), [&](const xplane::RrefValue &pair) { return pair.index == index; }))
                return send(xplane::rrefRequest(0, index, path));
        }
    };
    measureRoundTrips(state, kWarmUpRoundTrips, roundTrip);
    ::close(fd);
}

} // namespace

BENCHMARK(BM_AircraftRoundTrip)->Name("RoundTrip/REQUEST 2 via X-Plane")->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripFloor)->Name("RoundTrip/REQUEST 2 via X-Plane_floor")->Iterations(200)->Unit(benchmark::kMillisecond);
HALVANE_BENCH_TARGET("RoundTrip/REQUEST 2 via X-Plane", 1.0);
