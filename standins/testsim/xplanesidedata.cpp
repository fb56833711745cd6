#include "xplanesidedata.h"

#include "aircraftmodel.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace xplaneside {

namespace {

constexpr double kFeetPerMetre = 3.28084;
constexpr double kKnotsPerMetrePerSecond = 3600.0 / 1852.0;
constexpr double kPoundsPerKilogram = 2.20462262;
constexpr int kXPlaneTanks = 9;

struct Path
{
    QByteArray name;
    int element = -1; // -1: no index given
};

Path split(const QByteArray &path)
{
    const int open = path.indexOf('[');
    if (open < 0 || !path.endsWith(']'))
        return {path, -1};
    bool ok = false;
    const int element = path.mid(open + 1, path.size() - open - 2).toInt(&ok);
    return {path.left(open), ok && element >= 0 ? element : -2};
}

// The model's tanks that exist, as X-Plane's tanks 0..8.
std::vector<std::size_t> xplaneTanks(const AircraftState &state)
{
    std::vector<std::size_t> tanks;
    for (std::size_t i = 0; i < state.tanks.size() && tanks.size() < kXPlaneTanks; ++i) {
        if (state.tanks[i].capacityGallons > 0)
            tanks.push_back(i);
    }
    return tanks;
}

double kilograms(double pounds)
{
    return pounds / kPoundsPerKilogram;
}

double tankCapacityKg(const AircraftState &state, std::size_t tank)
{
    return kilograms(state.tanks[tank].capacityGallons * state.fuelPoundsPerGallon);
}

double totalCapacityKg(const AircraftState &state)
{
    double total = 0;
    for (const std::size_t tank : xplaneTanks(state))
        total += tankCapacityKg(state, tank);
    return total;
}

// X-Plane keeps the zone of the aircraft's longitude, whole hours.
double zoneSeconds(const AircraftState &state)
{
    return std::round(state.longitude / 15.0) * 3600.0;
}

std::optional<float> character(const std::string &text, int element)
{
    if (element < 0 || element >= 40)
        return std::nullopt;
    return element < static_cast<int>(text.size()) ? static_cast<unsigned char>(text[std::size_t(element)]) : 0.0f;
}

using Scalar = std::function<double(const AircraftState &)>;

const QHash<QByteArray, Scalar> &scalars()
{
    static const QHash<QByteArray, Scalar> table = {
        {"sim/flightmodel/position/latitude", [](const AircraftState &s) { return s.latitude; }},
        {"sim/flightmodel/position/longitude", [](const AircraftState &s) { return s.longitude; }},
        {"sim/flightmodel/position/elevation", [](const AircraftState &s) { return s.altitudeFeet / kFeetPerMetre; }},
        {"sim/flightmodel/position/y_agl", [](const AircraftState &s) { return s.heightFeet() / kFeetPerMetre; }},
        {"sim/flightmodel/position/true_airspeed",
         [](const AircraftState &s) { return s.trueAirspeedKnots / kKnotsPerMetrePerSecond; }},
        {"sim/flightmodel/position/groundspeed",
         [](const AircraftState &s) { return s.groundSpeedKnots / kKnotsPerMetrePerSecond; }},
        {"sim/flightmodel/position/mag_psi",
         [](const AircraftState &s) { return wrappedDirection(s.headingTrue - s.magneticVariation); }},
        {"sim/flightmodel/position/vh_ind_fpm", [](const AircraftState &s) { return s.verticalSpeedFpm; }},
        {"sim/flightmodel/position/magnetic_variation", [](const AircraftState &s) { return s.magneticVariation; }},
        {"sim/flightmodel/failures/onground_any", [](const AircraftState &s) { return s.onGround ? 1.0 : 0.0; }},
        {"sim/cockpit/electrical/landing_lights_on", [](const AircraftState &s) { return s.landingLight ? 1.0 : 0.0; }},
        {"sim/cockpit2/controls/parking_brake_ratio", [](const AircraftState &s) { return s.parkingBrake ? 1.0 : 0.0; }},
        {"sim/weather/wind_direction_degt", [](const AircraftState &s) { return s.windDirection; }},
        {"sim/weather/wind_speed_kt", [](const AircraftState &s) { return s.windSpeedKnots; }},
        {"sim/weather/visibility_reported_m", [](const AircraftState &s) { return s.visibilityMetres; }},
        {"sim/weather/temperature_ambient_c", [](const AircraftState &s) { return s.temperatureC; }},
        {"sim/aircraft/weight/acf_m_empty", [](const AircraftState &s) { return kilograms(s.emptyWeightPounds); }},
        {"sim/aircraft/weight/acf_m_max", [](const AircraftState &s) { return kilograms(s.maxGrossWeightPounds); }},
        {"sim/flightmodel/weight/m_total", [](const AircraftState &s) { return kilograms(s.totalWeightPounds()); }},
        {"sim/flightmodel/weight/m_fixed", [](const AircraftState &s) { return kilograms(s.payloadPounds()); }},
        {"sim/aircraft/weight/acf_m_fuel_tot", [](const AircraftState &s) { return totalCapacityKg(s); }},
        {"sim/aircraft/overflow/acf_num_tanks",
         [](const AircraftState &s) { return static_cast<double>(xplaneTanks(s).size()); }},
        {"sim/time/zulu_time_sec", [](const AircraftState &s) { return std::fmod(s.zuluSeconds, 86400.0); }},
        {"sim/time/local_time_sec",
         [](const AircraftState &s) { return std::fmod(std::fmod(s.zuluSeconds + zoneSeconds(s), 86400.0) + 86400.0, 86400.0); }},
        {"sim/time/local_date_days",
         [](const AircraftState &s) {
             const QDate date = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(s.zuluSeconds + zoneSeconds(s)), Qt::UTC).date();
             return static_cast<double>(date.dayOfYear() - 1);
         }},
        {"sim/cockpit2/radios/actuators/com1_frequency_hz_833", [](const AircraftState &s) { return s.radios[AircraftState::Com1] * 10.0; }},
        {"sim/cockpit2/radios/actuators/com1_standby_frequency_hz_833", [](const AircraftState &s) { return s.radios[AircraftState::Com1Standby] * 10.0; }},
        {"sim/cockpit2/radios/actuators/com2_frequency_hz_833", [](const AircraftState &s) { return s.radios[AircraftState::Com2] * 10.0; }},
        {"sim/cockpit2/radios/actuators/com2_standby_frequency_hz_833", [](const AircraftState &s) { return s.radios[AircraftState::Com2Standby] * 10.0; }},
        {"sim/cockpit2/radios/actuators/nav1_frequency_hz", [](const AircraftState &s) { return double(s.radios[AircraftState::Nav1]); }},
        {"sim/cockpit2/radios/actuators/nav1_standby_frequency_hz", [](const AircraftState &s) { return double(s.radios[AircraftState::Nav1Standby]); }},
        {"sim/cockpit2/radios/actuators/nav2_frequency_hz", [](const AircraftState &s) { return double(s.radios[AircraftState::Nav2]); }},
        {"sim/cockpit2/radios/actuators/nav2_standby_frequency_hz", [](const AircraftState &s) { return double(s.radios[AircraftState::Nav2Standby]); }},
        {"sim/cockpit2/radios/actuators/transponder_code", [](const AircraftState &s) { return double(s.radios[AircraftState::Transponder]); }},
        {"sim/cockpit2/radios/actuators/adf1_frequency_hz", [](const AircraftState &s) { return double(s.radios[AircraftState::Adf]); }},
    };
    return table;
}

// The radio actuators, by the model's radio index, with the factor from X-Plane's unit.
const QHash<QByteArray, std::pair<AircraftState::Radio, double>> &radioWrites()
{
    static const QHash<QByteArray, std::pair<AircraftState::Radio, double>> table = {
        {"sim/cockpit2/radios/actuators/com1_frequency_hz_833", {AircraftState::Com1, 0.1}},
        {"sim/cockpit2/radios/actuators/com1_standby_frequency_hz_833", {AircraftState::Com1Standby, 0.1}},
        {"sim/cockpit2/radios/actuators/com2_frequency_hz_833", {AircraftState::Com2, 0.1}},
        {"sim/cockpit2/radios/actuators/com2_standby_frequency_hz_833", {AircraftState::Com2Standby, 0.1}},
        {"sim/cockpit2/radios/actuators/nav1_frequency_hz", {AircraftState::Nav1, 1}},
        {"sim/cockpit2/radios/actuators/nav1_standby_frequency_hz", {AircraftState::Nav1Standby, 1}},
        {"sim/cockpit2/radios/actuators/nav2_frequency_hz", {AircraftState::Nav2, 1}},
        {"sim/cockpit2/radios/actuators/nav2_standby_frequency_hz", {AircraftState::Nav2Standby, 1}},
        {"sim/cockpit2/radios/actuators/transponder_code", {AircraftState::Transponder, 1}},
        {"sim/cockpit2/radios/actuators/adf1_frequency_hz", {AircraftState::Adf, 1}},
    };
    return table;
}

} // namespace

std::optional<float> read(const AircraftState &state, int internalVersion, const QByteArray &path)
{
    const Path parts = split(path);
    if (parts.element == -1) {
        if (parts.name == "sim/version/xplane_internal_version")
            return static_cast<float>(internalVersion);
        const auto scalar = scalars().find(parts.name);
        if (scalar == scalars().end())
            return std::nullopt;
        return static_cast<float>((*scalar)(state));
    }
    const int element = parts.element;
    if (element < 0)
        return std::nullopt;
    if (parts.name == "sim/aircraft/view/acf_ICAO")
        return character(state.atcModel, element);
    if (parts.name == "sim/aircraft/view/acf_tailnum")
        return character(state.atcId, element);
    if (parts.name == "sim/flightmodel/engine/ENGN_running" && element < 16)
        return element == 0 && state.engineRunning ? 1.0f : 0.0f;
    if (parts.name == "sim/cockpit2/engine/indicators/fuel_flow_kg_sec" && element < 16)
        return element == 0 ? static_cast<float>(kilograms(state.fuelFlowNow()) / 3600.0) : 0.0f;
    const std::vector<std::size_t> tanks = xplaneTanks(state);
    if (parts.name == "sim/aircraft/overflow/acf_tank_rat" && element < kXPlaneTanks) {
        const double total = totalCapacityKg(state);
        if (std::size_t(element) >= tanks.size() || total <= 0)
            return 0.0f;
        return static_cast<float>(tankCapacityKg(state, tanks[std::size_t(element)]) / total);
    }
    if (parts.name == "sim/flightmodel/weight/m_fuel" && element < kXPlaneTanks) {
        if (std::size_t(element) >= tanks.size())
            return 0.0f;
        const std::size_t tank = tanks[std::size_t(element)];
        return static_cast<float>(tankCapacityKg(state, tank) * state.tanks[tank].levelPercent / 100.0);
    }
    return std::nullopt;
}

bool write(AircraftState &state, const QByteArray &path, float value)
{
    if (!std::isfinite(value))
        return false;
    const auto radio = radioWrites().find(path);
    if (radio != radioWrites().end()) {
        state.radios[radio->first] = static_cast<int>(std::lround(value * radio->second));
        return true;
    }
    const Path parts = split(path);
    if (parts.name == "sim/flightmodel/weight/m_fuel" && parts.element >= 0) {
        const std::vector<std::size_t> tanks = xplaneTanks(state);
        if (std::size_t(parts.element) >= tanks.size())
            return false;
        const std::size_t tank = tanks[std::size_t(parts.element)];
        const double capacity = tankCapacityKg(state, tank);
        state.tanks[tank].levelPercent = capacity > 0 ? std::clamp(value / capacity * 100.0, 0.0, 100.0) : 0;
        return true;
    }
    if (path == "sim/weather/visibility_reported_m") {
        state.visibilityMetres = std::max(0.0f, value);
        return true;
    }
    if (path == "sim/flightmodel/weight/m_fixed") {
        // Spread over the stations as they are loaded now, X-Plane having one payload figure.
        const double before = state.payloadPounds();
        const double after = std::max(0.0, static_cast<double>(value)) * kPoundsPerKilogram;
        for (AircraftState::PayloadStation &station : state.payload)
            station.weightPounds = before > 0 ? station.weightPounds * after / before : after / double(state.payload.size());
        return !state.payload.empty();
    }
    return false;
}

} // namespace xplaneside
