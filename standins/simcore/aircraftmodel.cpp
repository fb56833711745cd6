#include "aircraftmodel.h"

#include <cmath>
#include <ctime>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadiusNm = 3440.065;

double radians(double degrees) { return degrees * kPi / 180.0; }
double degrees(double radians) { return radians * 180.0 / kPi; }

// Great-circle step, so a long run crosses the poles and the date line as an aircraft would.
void moveAlong(AircraftState &state, double distanceNm)
{
    const double d = distanceNm / kEarthRadiusNm;
    const double course = radians(state.headingTrue);
    const double lat1 = radians(state.latitude);
    const double lon1 = radians(state.longitude);
    const double lat2 = std::asin(std::sin(lat1) * std::cos(d) + std::cos(lat1) * std::sin(d) * std::cos(course));
    const double lon2 = lon1 + std::atan2(std::sin(course) * std::sin(d) * std::cos(lat1),
                                          std::cos(d) - std::sin(lat1) * std::sin(lat2));
    state.latitude = degrees(lat2);
    state.longitude = wrappedLongitude(degrees(lon2));
}

} // namespace

double wrappedDirection(double degrees)
{
    const double wrapped = std::fmod(degrees, 360.0);
    const double positive = wrapped < 0 ? wrapped + 360.0 : wrapped;
    return positive < 360.0 ? positive : 0.0; // -1e-20 + 360 rounds to 360
}

double wrappedLongitude(double degrees)
{
    return wrappedDirection(degrees + 180.0) - 180.0;
}

double AircraftState::fuelPounds() const
{
    double gallons = 0;
    for (const FuelTank &tank : tanks)
        gallons += tank.levelPercent / 100.0 * tank.capacityGallons;
    return gallons * fuelPoundsPerGallon;
}

double AircraftState::payloadPounds() const
{
    double pounds = 0;
    for (const PayloadStation &station : payload)
        pounds += station.weightPounds;
    return pounds;
}

void AircraftState::touchDown()
{
    if (!onGround)
        landingRateFpm = verticalSpeedFpm;
    onGround = true;
    verticalSpeedFpm = 0;
    groundElevationFeet = altitudeFeet;
}

AircraftModel::AircraftModel()
    : m_state(initialState())
    , m_advancedAt(Clock::now())
{
}

AircraftState AircraftModel::state()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    advanceLocked();
    return m_state;
}

void AircraftModel::change(const std::function<void(AircraftState &)> &edit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    advanceLocked();
    edit(m_state);
}

void AircraftModel::advanceLocked()
{
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - m_advancedAt).count();
    m_advancedAt = now;
    if (!m_state.simRunning || seconds <= 0)
        return;

    m_state.zuluSeconds += seconds;
    if (m_state.groundSpeedKnots > 0)
        moveAlong(m_state, m_state.groundSpeedKnots * seconds / 3600.0);
    if (!m_state.onGround && m_state.verticalSpeedFpm != 0) {
        m_state.altitudeFeet += m_state.verticalSpeedFpm * seconds / 60.0;
        if (m_state.altitudeFeet <= m_state.groundElevationFeet) {
            m_state.altitudeFeet = m_state.groundElevationFeet;
            m_state.touchDown();
        }
    }
}

AircraftState AircraftModel::initialState()
{
    AircraftState s;
    // Parked at a stand in Hamburg, boarding.
    s.latitude = 53.6304;
    s.longitude = 9.9882;
    s.altitudeFeet = 53;
    s.groundElevationFeet = 53;
    s.headingTrue = 233;
    s.magneticVariation = 3;
    s.windDirection = 270;
    s.windSpeedKnots = 8;
    s.temperatureC = 12;
    s.dewPointC = 7;
    s.visibilityMetres = 30000;
    s.qnhHpa = 1013;
    s.station = "EDDH";
    s.onGround = true;
    s.parkingBrake = true;
    s.engineRunning = false;
    s.landingLight = false;
    s.doorOpen = true;

    s.title = "Halvane Testjet 320 House Colours";
    s.atcType = "HALVANE";
    s.atcModel = "HT32";
    s.atcId = "D-AHLV";
    s.atcAirline = "Halvane Air";

    s.emptyWeightPounds = 93000;
    s.maxGrossWeightPounds = 174000;
    s.fuelFlowPph = 2400;
    s.fuelPoundsPerGallon = 6.7;
    s.tanks[3 - 1] = {60, 1850}; // left main
    s.tanks[4 - 1] = {0, 2200};  // center
    s.tanks[7 - 1] = {60, 1850}; // right main
    s.payload = {{"Pilot", 190}, {"Copilot", 180}, {"Cabin Forward", 3000},
                 {"Cabin Aft", 3400}, {"Cargo Forward", 1500}, {"Cargo Aft", 1200}};

    s.radios = {12180, 11800, 12150, 12345, 11030, 10800, 11375, 10800, 2000, 384};

    s.zuluSeconds = static_cast<double>(std::time(nullptr));
    return s;
}
