#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Everything the simulator stand-in knows about the user's aircraft and its surroundings, in
// plain physical units. Each link side (FSUIPC, SimConnect) converts to its own raw forms.
struct AircraftState
{
    static constexpr std::size_t kTankCount = 11;    // fuel stations 1..11
    static constexpr std::size_t kMaxPayloadStations = 50;
    static constexpr std::size_t kRadioCount = 10;

    struct FuelTank
    {
        double levelPercent = 0;
        double capacityGallons = 0; // 0: the aircraft has no such tank
    };

    struct PayloadStation
    {
        std::string name;
        double weightPounds = 0;
    };

    // Order of the radio values, as the bridge's radio record holds them.
    enum Radio : std::size_t {
        Com1, Com1Standby, Com2, Com2Standby, Nav1, Nav1Standby, Nav2, Nav2Standby, Transponder, Adf
    };

    double latitude = 0;  // degrees, north positive
    double longitude = 0; // degrees, east positive, kept in [-180, 180)
    double altitudeFeet = 0;        // above mean sea level
    double groundElevationFeet = 0; // under the aircraft; height is the difference
    double headingTrue = 0;         // degrees, also the direction of travel
    double magneticVariation = 0;   // degrees, east positive
    double groundSpeedKnots = 0;
    double trueAirspeedKnots = 0;
    double verticalSpeedFpm = 0;
    double landingRateFpm = 0; // vertical speed at the last touchdown

    double windDirection = 0; // degrees true, where the wind comes from
    double windSpeedKnots = 0;
    double temperatureC = 0;
    double dewPointC = 0;
    double visibilityMetres = 0;
    double qnhHpa = 1013;
    std::string station; // weather station of the weather text

    bool onGround = true;
    bool parkingBrake = false;
    bool engineRunning = false;
    bool landingLight = false;
    bool doorOpen = false;

    // UTF-8.
    std::string title;
    std::string atcType;
    std::string atcId;
    std::string atcAirline;
    std::string atcModel;

    double emptyWeightPounds = 0;
    double maxGrossWeightPounds = 0;
    double fuelFlowPph = 0; // burnt while the engine runs; the tanks are not drained
    double fuelPoundsPerGallon = 0;
    std::array<FuelTank, kTankCount> tanks{}; // index = StationID - 1
    std::vector<PayloadStation> payload;

    // COM and NAV in 10 kHz steps (11800 = 118.00 MHz), transponder code digits, ADF in kHz.
    std::array<int, kRadioCount> radios{};

    double zuluSeconds = 0; // since 1970-01-01 00:00 UTC

    bool customWeather = false;
    std::string weatherTheme;

    bool inMenu = false;
    bool simRunning = true;

    double heightFeet() const { return altitudeFeet - groundElevationFeet; }
    double fuelFlowNow() const { return engineRunning ? fuelFlowPph : 0; }
    double fuelPounds() const;
    double payloadPounds() const;
    double totalWeightPounds() const { return emptyWeightPounds + fuelPounds() + payloadPounds(); }

    // Puts the aircraft down where it is: height 0, the vertical speed becomes the landing rate.
    void touchDown();
};

// Longitude into [-180, 180), direction into [0, 360).
double wrappedLongitude(double degrees);
double wrappedDirection(double degrees);

// The one aircraft of the stand-in, shared by the link sides and the control channel. It moves
// along its heading at its ground speed and climbs or sinks at its vertical speed while the
// simulator runs; the zulu clock runs with it. Thread safe.
class AircraftModel
{
public:
    AircraftModel();

    // The state now.
    AircraftState state();
    // Changes the state now, atomically with respect to every other caller.
    void change(const std::function<void(AircraftState &)> &edit);

    // A parked aircraft with plausible values everywhere.
    static AircraftState initialState();

private:
    using Clock = std::chrono::steady_clock;

    void advanceLocked();

    std::mutex m_mutex;
    AircraftState m_state;
    Clock::time_point m_advancedAt;
};
