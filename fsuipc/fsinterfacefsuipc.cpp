#include "fsinterfacefsuipc.h"

#include "aircraftdata.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"
#include "fsuipcconversions.h"
#include "fsuipcipc.h"
#include "newweather.h"
#include "sharedread.h"
#include "wind.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using fsuipc::LittleEndian;
using fsuipc::operationResult;
using fsuipc::Read;
using fsuipc::readInto;
using fsuipc::Write;
using fsuipc::writeFrom;

namespace {

const QString kTag = QStringLiteral("(Interface FSUIPC) - ");

constexpr std::uint32_t kServerVersion = 0x3304;
constexpr std::uint32_t kSimVersion = 0x3308;
constexpr std::uint32_t kSimVersionCheck = 0xFADE0000;
constexpr std::uint32_t kNoCounter = 0xFFFFFFFF;
constexpr int kCounterPolls = 11;
constexpr auto kCounterPollPause = std::chrono::milliseconds(50);

// Connected instances of the process that still hold the link; guarded by the link's lock.
int g_linkHolders = 0;

// The counter value the last weather write left behind, shared by every instance.
std::atomic<std::uint32_t> g_lastCounter{0};
std::once_flag g_lastCounterSet;

void queue(const Read &request)
{
    std::uint32_t ignored = 0;
    FsuipcIpc::read(request.offset, request.size, request.destination, ignored);
}

void queue(const Write &request)
{
    std::uint32_t ignored = 0;
    FsuipcIpc::write(request.offset, request.size, request.source, ignored);
}

// The caller holds the link's lock. A refused request is left out; the batch carries the rest.
template <typename Request, std::size_t N>
std::uint32_t processLocked(const std::array<Request, N> &requests)
{
    for (const Request &request : requests)
        queue(request);
    std::uint32_t code = 0;
    FsuipcIpc::process(code);
    return code;
}

// One batch, with the link to itself for its length.
template <typename Request, std::size_t N>
std::uint32_t exchange(const std::array<Request, N> &requests)
{
    std::lock_guard<std::mutex> link(FsuipcIpc::linkMutex());
    return processLocked(requests);
}

template <typename Request>
std::uint32_t exchange(const Request &request)
{
    return exchange(std::array<Request, 1>{{request}});
}

// Whether the open link still reaches the simulator it was opened to. The caller holds the
// link's lock. A simulator that went away, or was replaced by another, needs a fresh open.
bool sameSimulatorAnswers()
{
    LittleEndian<std::uint32_t> serverVersion;
    LittleEndian<std::uint32_t> simVersion;
    const std::uint32_t code = processLocked(std::array<Read, 2>{{
        readInto(kServerVersion, serverVersion),
        readInto(kSimVersion, simVersion),
    }});
    return code == FsuipcIpc::Ok && serverVersion.get() == FsuipcIpc::serverVersion()
           && simVersion.get() == (kSimVersionCheck | FsuipcIpc::simVersion());
}

// The reads below are the same for every caller, so callers waiting at the same moment share
// one. Each answer holds the raw values and result codes the caller turns into its records.

struct AircraftAnswer
{
    LittleEndian<std::uint8_t> inMenu; // a failed read leaves it 0
    fsuipc::AircraftRaw raw;
    std::uint32_t code = FsuipcIpc::Ok; // of the aircraft batch, when it was read
    std::int32_t fsTime = -1;           // the simulator's local time read, when it was read
};

void readAircraft(AircraftAnswer &answer)
{
    processLocked(std::array<Read, 1>{{readInto(fsuipc::kInMenu, answer.inMenu)}});
    if (answer.inMenu.get() != 0)
        return;
    answer.code = processLocked(fsuipc::aircraftReads(answer.raw));
    // Once for every caller of the round: converting local time reads the time zone again.
    if (operationResult(answer.code) == FsInterfaceBase::Done)
        answer.fsTime = fsuipc::fsTime(fsuipc::dateTimeText(answer.raw));
}

// Every exchange of a fuel read in the order it ran, up to the one that failed.
struct FuelAnswer
{
    struct Tank
    {
        std::int32_t level = 0;
        std::int32_t capacity = 0;
        std::uint32_t capacityCode = FsuipcIpc::Ok;
        std::int16_t weight = 0; // the weight word as it stood after the tank's weight read
        std::uint32_t weightCode = FsuipcIpc::Ok;
    };
    std::array<Tank, fsuipc::kFuelTankCount> tanks{};
    int tanksRead = 0;
    std::int16_t weight = 0; // after the last read
};

template <typename T>
std::uint32_t readOne(std::uint32_t offset, LittleEndian<T> &value)
{
    return processLocked(std::array<Read, 1>{{readInto(offset, value)}});
}

void readFuel(FuelAnswer &answer)
{
    LittleEndian<std::int16_t> weight;
    for (int tankNumber = 1; tankNumber <= fsuipc::kFuelTankCount; ++tankNumber) {
        const fsuipc::FuelTankOffsets offsets = fsuipc::fuelTankOffsets(tankNumber);
        LittleEndian<std::int32_t> level;
        LittleEndian<std::int32_t> capacity;
        FuelAnswer::Tank &tank = answer.tanks[std::size_t(tankNumber - 1)];
        readOne(offsets.level, level);
        tank.capacityCode = readOne(offsets.capacity, capacity);
        tank.level = level.get();
        tank.capacity = capacity.get();
        ++answer.tanksRead;
        if (tank.capacityCode != FsuipcIpc::Ok)
            return;
        tank.weightCode = readOne(fsuipc::kFuelWeight, weight);
        tank.weight = weight.get();
        if (tank.weightCode != FsuipcIpc::Ok)
            return;
    }
    readOne(fsuipc::kFuelWeight, weight);
    answer.weight = weight.get();
}

struct PayloadAnswer
{
    struct Station
    {
        std::array<char, fsuipc::kPayloadNameSize> name{};
        double weight = 0;
    };
    std::uint32_t code = FsuipcIpc::Ok; // of the last exchange
    std::vector<Station> stations;
};

void readPayload(PayloadAnswer &answer)
{
    LittleEndian<std::uint32_t> count; // a failed read leaves no stations
    answer.code = readOne(fsuipc::kPayloadStationCount, count);
    for (std::uint32_t station = 0; station < count.get(); ++station) {
        PayloadAnswer::Station read;
        LittleEndian<double> weight;
        answer.code = processLocked(std::array<Read, 2>{{
            readInto(fsuipc::payloadNameOffset(station), read.name),
            readInto(fsuipc::payloadWeightOffset(station), weight),
        }});
        read.weight = weight.get();
        answer.stations.push_back(read);
    }
}

struct RadiosAnswer
{
    fsuipc::RadioWords words = fsuipc::radioStartWords();
    std::uint32_t code = FsuipcIpc::Ok;
};

void readRadios(RadiosAnswer &answer)
{
    answer.code = processLocked(fsuipc::radioReads(answer.words));
}

fsuipc::SharedRead<AircraftAnswer> g_aircraftReads;
fsuipc::SharedRead<FuelAnswer> g_fuelReads;
fsuipc::SharedRead<PayloadAnswer> g_payloadReads;
fsuipc::SharedRead<RadiosAnswer> g_radiosReads;

} // namespace

FSInterfaceFSUIPC::FSInterfaceFSUIPC(QObject *parent)
    : FsInterfaceBase(parent)
{
}

FSInterfaceFSUIPC::~FSInterfaceFSUIPC()
{
    stopBackgroundWork();
    // A connection torn down without a Disconnect must not keep the link held forever. One
    // that holds nothing does not wait for the link's lock.
    if (!m_holdsLink)
        return;
    std::lock_guard<std::mutex> link(FsuipcIpc::linkMutex());
    if (--g_linkHolders == 0)
        FsuipcIpc::close();
}

int FSInterfaceFSUIPC::doConnect()
{
    std::uint32_t code = 0;
    {
        std::lock_guard<std::mutex> link(FsuipcIpc::linkMutex());
        if (FsuipcIpc::isOpen() && !sameSimulatorAnswers())
            FsuipcIpc::close();
        FsuipcIpc::open(code);
        if (operationResult(code) == Done && !m_holdsLink) {
            m_holdsLink = true;
            ++g_linkHolders;
        }
    }
    if (operationResult(code) != Done) {
        emit sigDebugString(kTag + QStringLiteral("Connect FAILED, %1 : %2")
                                       .arg(code)
                                       .arg(QString::fromStdWString(FsuipcIpc::resultText(code))),
                            LogLevel::Error);
        return ConnectFailed;
    }
    connected = 1;
    identifySimulator();
    return Done;
}

void FSInterfaceFSUIPC::identifySimulator()
{
    std::uint32_t simVersion = 0;
    {
        std::lock_guard<std::mutex> link(FsuipcIpc::linkMutex());
        simVersion = FsuipcIpc::simVersion();
    }
    const std::optional<fsuipc::Simulator> simulator = fsuipc::simulatorOf(simVersion);
    if (!simulator) {
        m_simName = QStringLiteral("unknown");
        return;
    }
    m_simName = simulator->name;
    m_simType = simulator->type;
    LittleEndian<std::uint8_t> build;
    if (exchange(readInto(fsuipc::kSimulatorBuild, build)) == FsuipcIpc::Ok)
        m_simName = fsuipc::refinedSimulatorName(m_simName, build.get());
}

int FSInterfaceFSUIPC::doDisconnect()
{
    // One that never took the link has nothing to let go, and must not wait out an exchange
    // of someone else's (up to its every retry) to say so: connections end at once.
    if (!m_holdsLink) {
        connected = 0;
        return Done;
    }
    std::lock_guard<std::mutex> link(FsuipcIpc::linkMutex());
    connected = 0;
    if (m_holdsLink) {
        m_holdsLink = false;
        --g_linkHolders;
    }
    if (g_linkHolders == 0)
        FsuipcIpc::close();
    return Done;
}

std::size_t FSInterfaceFSUIPC::sharedReadsWaiting()
{
    return g_aircraftReads.waiting() + g_fuelReads.waiting() + g_payloadReads.waiting() + g_radiosReads.waiting();
}

int FSInterfaceFSUIPC::doGetFsType(int &fsType, QString &fsName)
{
    fsType = m_simType;
    fsName = m_simName;
    return Done;
}

int FSInterfaceFSUIPC::doGetInterfaceType(int &interfaceType, QString &interfaceName)
{
    interfaceType = LinkKind::Fsuipc;
    interfaceName = QStringLiteral("FSUIPC");
    return Done;
}

int FSInterfaceFSUIPC::doRequestAircraft(aviation::structs::AircraftData &aircraft)
{
    const AircraftAnswer answer = g_aircraftReads.run(readAircraft);
    if (answer.inMenu.get() != 0)
        return SimulatorNotRunning;

    // FSUIPC's window has gone with its simulator; a silent one is still there.
    if (answer.code == FsuipcIpc::SendFailed)
        linkLost();
    const int result = operationResult(answer.code);
    if (result == Done) {
        fsuipc::toAircraft(answer.raw, m_simType, aircraft);
        m_fsTime = answer.fsTime;
    }
    aircraft.FSTime = m_fsTime;
    return result;
}

int FSInterfaceFSUIPC::doRequestAircraftFuel(aviation::structs::AircraftFuel &fuel)
{
    const FuelAnswer answer = g_fuelReads.run(readFuel);
    for (int i = 0; i < answer.tanksRead; ++i) {
        const FuelAnswer::Tank &read = answer.tanks[std::size_t(i)];
        aviation::structs::AircraftFuelTank tank;
        if (read.capacity > 0) {
            tank.StationID = i + 1;
            tank.Level = fsuipc::fuelLevelPercent(read.level);
            tank.Capacity = read.capacity;
        }
        if (read.capacityCode != FsuipcIpc::Ok)
            return operationResult(read.capacityCode);
        if (tank.Capacity != 0)
            fuel.AddTank(tank);
        if (read.weightCode != FsuipcIpc::Ok)
            return operationResult(read.weightCode);
        fuel.FuelWeight = fsuipc::fuelWeightPerGallon(read.weight);
    }
    fuel.FuelWeight = fsuipc::fuelWeightPerGallon(answer.weight);
    return Done;
}

int FSInterfaceFSUIPC::doSetAircraftFuel(const aviation::structs::AircraftFuel &fuel)
{
    for (const aviation::structs::AircraftFuelTank &tank : fuel.Tanks) {
        if (tank.StationID < 1 || tank.StationID > fsuipc::kFuelTankCount)
            continue;
        LittleEndian<std::int32_t> level;
        level.set(fsuipc::fuelLevelRaw(tank.Level));
        const std::uint32_t code = exchange(writeFrom(fsuipc::fuelTankOffsets(tank.StationID).level, level));
        if (code != FsuipcIpc::Ok)
            return operationResult(code);
    }
    return Done;
}

int FSInterfaceFSUIPC::doRequestAircraftPayload(aviation::structs::AircraftPayload &payload)
{
    const PayloadAnswer answer = g_payloadReads.run(readPayload);
    for (const PayloadAnswer::Station &station : answer.stations) {
        payload.AddStation(aviation::structs::AircraftPayloadStation(
            fsuipc::widenedWide(station.name.data(), station.name.size()), 0, static_cast<float>(station.weight),
            0.0f));
    }
    return operationResult(answer.code);
}

int FSInterfaceFSUIPC::doSetAircraftPayload(const aviation::structs::AircraftPayload &payload)
{
    for (std::size_t station = 0; station < payload.Stations.size(); ++station) {
        // A station read back from FSUIPC carries no maximum, so writing it back changes nothing.
        if (payload.Stations[station].MaxWeight == 0)
            continue;
        LittleEndian<double> weight;
        weight.set(payload.Stations[station].Weight);
        const std::uint32_t code =
            exchange(writeFrom(fsuipc::payloadWeightOffset(static_cast<std::uint32_t>(station)), weight));
        if (code != FsuipcIpc::Ok)
            return operationResult(code);
    }
    return Done;
}

int FSInterfaceFSUIPC::doRequestAircraftRadios(aviation::structs::AircraftRadios &radios)
{
    const RadiosAnswer answer = g_radiosReads.run(readRadios);
    fsuipc::toRadios(answer.words, radios);
    return operationResult(answer.code);
}

int FSInterfaceFSUIPC::doSetAircraftRadios(const aviation::structs::AircraftRadios &radios)
{
    const fsuipc::RadioWords words = fsuipc::radioWords(radios);
    return operationResult(exchange(fsuipc::radioWrites(words)));
}

int FSInterfaceFSUIPC::doSetWeatherModeCustom()
{
    LittleEndian<std::uint16_t> command;
    command.set(fsuipc::kWeatherModeCustom);
    return operationResult(exchange(writeFrom(fsuipc::kWeatherArea, command)));
}

std::uint32_t FSInterfaceFSUIPC::readWeatherCounter()
{
    LittleEndian<std::uint32_t> counter;
    if (exchange(readInto(fsuipc::kWeatherCounter, counter)) != FsuipcIpc::Ok)
        return kNoCounter;
    m_weatherCounter = counter.get();
    return m_weatherCounter;
}

int FSInterfaceFSUIPC::doSetNewWeather(const NewWeather &weather)
{
    std::uint32_t counter = readWeatherCounter();
    std::call_once(g_lastCounterSet, [counter] { g_lastCounter = counter; });

    const std::array<std::uint8_t, NewWeather::Size> bytes = weather.bytes();
    const std::uint32_t code = exchange(writeFrom(fsuipc::kWeatherArea, bytes));
    if (code != FsuipcIpc::Ok)
        return operationResult(code);

    // FSUIPC moves its counter once it has taken a record; an unmoved counter means this one is
    // still waiting. The link is free between polls.
    const std::uint32_t last = g_lastCounter;
    for (int poll = 1; counter == last && poll <= kCounterPolls; ++poll) {
        counter = readWeatherCounter();
        if (counter == last && poll < kCounterPolls)
            std::this_thread::sleep_for(kCounterPollPause);
    }
    if (counter == last)
        return 1;
    g_lastCounter = counter;
    return Done;
}

int FSInterfaceFSUIPC::doSetWind(const Wind &wind)
{
    const double direction = wind.Direction;
    const double speed = wind.Speed;
    if (!fsuipc::windIsWritten(direction, speed))
        return Done;
    LittleEndian<double> directionRaw;
    LittleEndian<double> speedRaw;
    directionRaw.set(direction);
    speedRaw.set(speed);

    std::lock_guard<std::mutex> link(FsuipcIpc::linkMutex());
    std::uint32_t code = 0;
    if (FsuipcIpc::write(fsuipc::kWindDirection, sizeof directionRaw, &directionRaw, code)
        && FsuipcIpc::write(fsuipc::kWindSpeed, sizeof speedRaw, &speedRaw, code))
        FsuipcIpc::process(code);
    return operationResult(code);
}

int FSInterfaceFSUIPC::doShowText(const std::string &text, int seconds)
{
    const std::array<char, fsuipc::kMessageTextSize> field = fsuipc::messageField(text);
    LittleEndian<std::uint16_t> duration;
    duration.setTruncated(seconds);
    return operationResult(exchange(std::array<Write, 2>{{
        writeFrom(fsuipc::kMessageText, field),
        writeFrom(fsuipc::kMessageSeconds, duration),
    }}));
}

int FSInterfaceFSUIPC::doRequestWeatherObservation(QString &metar, double, double)
{
    std::array<char, fsuipc::kWeatherTextSize> text{};
    const std::uint32_t code = exchange(readInto(fsuipc::kWeatherText, text));
    metar = code == FsuipcIpc::Ok ? fsuipc::widened(text.data(), text.size()) : QString();
    return operationResult(code);
}
