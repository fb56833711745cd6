// Link kind 4 against a real FlightGear (started here with scripts/flightgear, drawing masked
// off; only when HALVANE_FLIGHTGEAR=1): one REQUEST 2 (aircraft) or 3 (fuel) through the bridge,
// against the floor of one bare request to FlightGear's property server on an open connection;
// and 50 METARs one after another against 50 such bare requests.
// FlightGear answers once per pass of its main loop, so both are about one frame; the ratio
// shows what batching a whole record into one round trip keeps.
#include "benchbridge.h"
#include "benchtargets.h"
#include "fsinterfaceflightgear.h"
#include "propsclient.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QTcpServer>

#include <cstdlib>

namespace {

using namespace halvane::bench;

constexpr int kWarmUpRoundTrips = 5;

// One FlightGear for both benchmarks, stopped when the program ends.
class FlightGearProcess
{
public:
    static FlightGearProcess &instance()
    {
        static FlightGearProcess process;
        return process;
    }
    quint16 port() const { return m_port; }

    ~FlightGearProcess()
    {
        if (m_port != 0)
            QProcess::execute(QStringLiteral(HALVANE_FLIGHTGEAR_SCRIPT), {QStringLiteral("stop"), m_dir.path()});
    }

private:
    FlightGearProcess()
    {
        const char *wanted = std::getenv("HALVANE_FLIGHTGEAR");
        if (!wanted || std::string(wanted) != "1" || !m_dir.isValid())
            return;
        quint16 port = 0;
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            port = probe.serverPort();
        }
        if (QProcess::execute(QStringLiteral(HALVANE_FLIGHTGEAR_SCRIPT),
                              {QStringLiteral("start"), m_dir.path(), QString::number(port)}) == 0)
            m_port = port;
    }

    QTemporaryDir m_dir;
    quint16 m_port = 0;
};

const std::string kFuelRequest = FsbMessage(FsbMessage::REQUEST, 3, "").toWire().toStdString();

// `count` requests one after another through the bridge, `answer` the header each answer
// starts with.
void roundTrips(benchmark::State &state, const std::string &request, const char *answer, int count = 1)
{
    ensureApplication("bench_flightgear");
    const quint16 fgPort = FlightGearProcess::instance().port();
    if (fgPort == 0) {
        state.SkipWithError("no FlightGear (HALVANE_FLIGHTGEAR=1 starts one)");
        return;
    }
    const BridgeSetup setup{"bench_flightgear", 4, false, nullptr, [fgPort](int, QObject *parent) -> FsInterfaceBase * {
                                return new FsInterfaceFlightGear(QStringLiteral("127.0.0.1"), fgPort, parent);
                            }};
    BridgeHost bridge(setup);
    const int fd = bridge.port() == 0 ? -1 : connectLoopback(bridge.port());
    std::string buffer;
    if (fd < 0 || !exchangeMessage(fd, kStatusRequest, "@0002;0081;", buffer)) {
        if (fd >= 0)
            ::close(fd);
        state.SkipWithError("the bridge did not connect to FlightGear");
        return;
    }
    measureRoundTrips(state, kWarmUpRoundTrips,
                      [&] { return inARow(count, [&] { return exchangeMessage(fd, request, answer, buffer); }); });
    ::close(fd);
}

void BM_AircraftRoundTrip(benchmark::State &state)
{
    roundTrips(state, kRequest, kAircraftAnswer);
}

void BM_FuelRoundTrip(benchmark::State &state)
{
    roundTrips(state, kFuelRequest, "@0007;0003;");
}

// `count` bare property round trips one after another on an open connection.
void propertyRoundTrips(benchmark::State &state, int count)
{
    const quint16 fgPort = FlightGearProcess::instance().port();
    PropsClient props;
    if (fgPort == 0 || !props.open("127.0.0.1", fgPort)) {
        state.SkipWithError("no FlightGear (HALVANE_FLIGHTGEAR=1 starts one)");
        return;
    }
    std::vector<std::string> answers;
    measureRoundTrips(state, kWarmUpRoundTrips, [&] {
        return inARow(count, [&] {
            return props.exchange({"get /sim/version/flightgear"}, answers) && !answers.front().empty();
        });
    });
}

void BM_RoundTripFloor(benchmark::State &state)
{
    propertyRoundTrips(state, 1);
}

void BM_FiftyMetars(benchmark::State &state)
{
    roundTrips(state, kMetarWrite, "@0007;0008;", kMetarsInARow);
}

void BM_FiftyPropertyRoundTripsFloor(benchmark::State &state)
{
    propertyRoundTrips(state, kMetarsInARow);
}

} // namespace

BENCHMARK(BM_AircraftRoundTrip)->Name("RoundTrip/REQUEST 2 via FlightGear")->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripFloor)->Name("RoundTrip/REQUEST 2 via FlightGear_floor")->Iterations(100)->Unit(benchmark::kMillisecond);
HALVANE_BENCH_TARGET("RoundTrip/REQUEST 2 via FlightGear", 1.5);
BENCHMARK(BM_FuelRoundTrip)->Name("RoundTrip/REQUEST 3 via FlightGear")->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripFloor)->Name("RoundTrip/REQUEST 3 via FlightGear_floor")->Iterations(100)->Unit(benchmark::kMillisecond);
HALVANE_BENCH_TARGET("RoundTrip/REQUEST 3 via FlightGear", 1.5);
// No target: a METAR is several property exchanges, each a frame of FlightGear's main loop.
BENCHMARK(BM_FiftyMetars)->Name("50 METARs via FlightGear")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiftyPropertyRoundTripsFloor)->Name("50 METARs via FlightGear_floor")->Iterations(5)->Unit(benchmark::kMillisecond);
