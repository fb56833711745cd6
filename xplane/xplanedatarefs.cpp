#include "xplanedatarefs.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace xplane {

namespace {

constexpr double kFeetPerMetre = 3.28084;
constexpr double kKnotsPerMetrePerSecond = 3600.0 / 1852.0;
constexpr double kPoundsPerKilogram = 2.20462262;
constexpr int kSecondsPerDay = 86400;

struct Entry
{
    const char *path;
    int elements;
    bool array = false; // subscribed as "path[n]"
};

// In the order of Ref.
const Entry kEntries[] = {
    {"sim/version/xplane_internal_version", 1},
    {"sim/flightmodel/position/latitude", 1},
    {"sim/flightmodel/position/longitude", 1},
    {"sim/flightmodel/position/elevation", 1},
    {"sim/flightmodel/position/y_agl", 1},
    {"sim/flightmodel/position/true_airspeed", 1},
    {"sim/flightmodel/position/groundspeed", 1},
    {"sim/flightmodel/position/mag_psi", 1},
    {"sim/flightmodel/position/vh_ind_fpm", 1},
    {"sim/flightmodel/failures/onground_any", 1},
    {"sim/flightmodel/engine/ENGN_running", 1, true},
    {"sim/cockpit/electrical/landing_lights_on", 1},
    {"sim/cockpit2/controls/parking_brake_ratio", 1},
    {"sim/weather/wind_direction_degt", 1},
    {"sim/weather/wind_speed_kt", 1},
    {"sim/flightmodel/position/magnetic_variation", 1},
    {"sim/weather/visibility_reported_m", 1},
    {"sim/weather/temperature_ambient_c", 1},
    // ICAO types are four letters, registrations up to ten; the arrays are 40 bytes.
    {"sim/aircraft/view/acf_ICAO", 8, true},
    {"sim/aircraft/view/acf_tailnum", 12, true},
    {"sim/cockpit2/engine/indicators/fuel_flow_kg_sec", 4, true},
    {"sim/aircraft/weight/acf_m_empty", 1},
    {"sim/aircraft/weight/acf_m_max", 1},
    {"sim/flightmodel/weight/m_total", 1},
    {"sim/time/zulu_time_sec", 1},
    {"sim/time/local_time_sec", 1},
    {"sim/time/local_date_days", 1},
    {"sim/aircraft/overflow/acf_num_tanks", 1},
    {"sim/aircraft/overflow/acf_tank_rat", kMaxTanks, true},
    {"sim/aircraft/weight/acf_m_fuel_tot", 1},
    {"sim/flightmodel/weight/m_fuel", kMaxTanks, true},
    {"sim/flightmodel/weight/m_fixed", 1},
    {"sim/cockpit2/radios/actuators/com1_frequency_hz_833", 1},
    {"sim/cockpit2/radios/actuators/com1_standby_frequency_hz_833", 1},
    {"sim/cockpit2/radios/actuators/com2_frequency_hz_833", 1},
    {"sim/cockpit2/radios/actuators/com2_standby_frequency_hz_833", 1},
    {"sim/cockpit2/radios/actuators/nav1_frequency_hz", 1},
    {"sim/cockpit2/radios/actuators/nav1_standby_frequency_hz", 1},
    {"sim/cockpit2/radios/actuators/nav2_frequency_hz", 1},
    {"sim/cockpit2/radios/actuators/nav2_standby_frequency_hz", 1},
    {"sim/cockpit2/radios/actuators/transponder_code", 1},
    {"sim/cockpit2/radios/actuators/adf1_frequency_hz", 1},
    {"sim/weather/use_real_weather_bool", 1},
    {"sim/weather/cloud_type", kCloudLayers, true},
    {"sim/weather/cloud_base_msl_m", kCloudLayers, true},
    {"sim/weather/cloud_tops_msl_m", kCloudLayers, true},
    {"sim/weather/wind_altitude_msl_m", kWindLayers11, true},
    {"sim/weather/wind_direction_degt", kWindLayers11, true},
    {"sim/weather/wind_speed_kt", kWindLayers11, true},
    {"sim/weather/turbulence", kWindLayers11, true},
    {"sim/weather/barometer_sealevel_inhg", 1},
    {"sim/weather/temperature_sealevel_c", 1},
    {"sim/weather/dewpoi_sealevel_c", 1},
    {"sim/weather/region/change_mode", 1},
    {"sim/weather/region/update_immediately", 1},
    {"sim/weather/region/cloud_type", kCloudLayers, true},
    {"sim/weather/region/cloud_coverage_percent", kCloudLayers, true},
    {"sim/weather/region/cloud_base_msl_m", kCloudLayers, true},
    {"sim/weather/region/cloud_tops_msl_m", kCloudLayers, true},
    {"sim/weather/region/wind_altitude_msl_m", kWindLayers12, true},
    {"sim/weather/region/wind_direction_degt", kWindLayers12, true},
    {"sim/weather/region/wind_speed_msc", kWindLayers12, true},
    {"sim/weather/region/turbulence", kWindLayers12, true},
    {"sim/weather/region/sealevel_pressure_pas", 1},
    {"sim/weather/region/visibility_reported_sm", 1},
    {"sim/weather/region/sealevel_temperature_c", 1},
};
static_assert(sizeof kEntries / sizeof kEntries[0] == static_cast<std::size_t>(Ref::Count));

const Entry &entry(Ref ref)
{
    return kEntries[static_cast<int>(ref)];
}

std::vector<int> indicesOf(Ref first, Ref last)
{
    std::vector<int> indices;
    for (int ref = static_cast<int>(first); ref <= static_cast<int>(last); ++ref) {
        for (int element = 0; element < elements(static_cast<Ref>(ref)); ++element)
            indices.push_back(indexOf(static_cast<Ref>(ref), element));
    }
    return indices;
}

double at(const std::vector<float> &values, Ref ref, int element = 0)
{
    const std::size_t index = static_cast<std::size_t>(indexOf(ref, element));
    const double value = index < values.size() ? values[index] : 0.0;
    return std::isfinite(value) ? value : 0.0;
}

std::int32_t whole(double value)
{
    return static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

std::uint16_t radio(double value)
{
    return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 65535L));
}

// A byte array read element by element, up to its first NUL or a byte that is no character.
std::wstring text(const std::vector<float> &values, Ref ref)
{
    QString chars;
    for (int element = 0; element < elements(ref); ++element) {
        const double byte = at(values, ref, element);
        if (byte < 32 || byte > 255)
            break;
        chars += QChar(static_cast<ushort>(byte));
    }
    chars = chars.trimmed();
    return chars.isEmpty() ? std::wstring(L"unknown") : chars.toStdWString();
}

// The simulator's UTC date and time: X-Plane gives the local date and both clocks, which differ
// by the time zone's offset.
std::int32_t fsTime(const std::vector<float> &values, int year)
{
    const double zulu = at(values, Ref::ZuluTime);
    const double local = at(values, Ref::LocalTime);
    double offset = std::fmod(local - zulu, kSecondsPerDay);
    if (offset > kSecondsPerDay / 2)
        offset -= kSecondsPerDay;
    if (offset <= -kSecondsPerDay / 2)
        offset += kSecondsPerDay;
    const QDate localDate = QDate(year, 1, 1).addDays(static_cast<qint64>(at(values, Ref::LocalDays)));
    const qint64 zuluSeconds = std::llround(local - offset);
    const QDate date = localDate.addDays(zuluSeconds < 0 ? -1 : zuluSeconds >= kSecondsPerDay ? 1 : 0);
    const int secondOfDay = static_cast<int>(((zuluSeconds % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay);
    // Stored as if it were the machine's local time, as the other links give it.
    const QDateTime time(date, QTime(0, 0).addSecs(secondOfDay), Qt::LocalTime);
    return time.isValid() ? static_cast<std::int32_t>(time.toSecsSinceEpoch()) : 0;
}

} // namespace

QByteArray path(Ref ref)
{
    return entry(ref).path;
}

int elements(Ref ref)
{
    return entry(ref).elements;
}

int indexOf(Ref ref, int element)
{
    int index = 0;
    for (int earlier = 0; earlier < static_cast<int>(ref); ++earlier)
        index += kEntries[earlier].elements;
    return index + element;
}

std::vector<QByteArray> subscriptionPaths()
{
    std::vector<QByteArray> paths;
    for (const Entry &each : kEntries) {
        if (!each.array) {
            paths.emplace_back(each.path);
            continue;
        }
        for (int element = 0; element < each.elements; ++element)
            paths.push_back(QByteArray(each.path) + '[' + QByteArray::number(element) + ']');
    }
    return paths;
}

std::vector<int> aircraftIndices()
{
    return indicesOf(Ref::Latitude, Ref::LocalDays);
}

std::vector<int> fuelIndices()
{
    return indicesOf(Ref::TankCount, Ref::TankFuel);
}

std::vector<int> payloadIndices()
{
    std::vector<int> indices = indicesOf(Ref::Payload, Ref::Payload);
    indices.push_back(indexOf(Ref::EmptyWeight));
    indices.push_back(indexOf(Ref::MaxWeight));
    return indices;
}

std::vector<int> radioIndices()
{
    return indicesOf(Ref::Com1, Ref::Adf1);
}

QString versionName(int internalVersion)
{
    if (internalVersion <= 0)
        return {};
    return QStringLiteral("%1.%2").arg(majorVersion(internalVersion)).arg(internalVersion / 100 % 100, 2, 10, QLatin1Char('0'));
}

int majorVersion(int internalVersion)
{
    return internalVersion / 10000;
}

aviation::structs::AircraftData aircraftFromValues(const std::vector<float> &values, int year)
{
    aviation::structs::AircraftData aircraft;
    aircraft.Position = aviation::Position(at(values, Ref::Latitude), at(values, Ref::Longitude));
    aircraft.Alt = whole(at(values, Ref::Elevation) * kFeetPerMetre);
    aircraft.Height = whole(at(values, Ref::Agl) * kFeetPerMetre);
    aircraft.TAS = whole(at(values, Ref::TrueAirspeed) * kKnotsPerMetrePerSecond);
    aircraft.GS = whole(at(values, Ref::GroundSpeed) * kKnotsPerMetrePerSecond);
    aircraft.HDG = at(values, Ref::MagneticHeading);
    aircraft.VS = whole(at(values, Ref::VerticalSpeed));
    aircraft.IsOnGround = at(values, Ref::OnGround) != 0;
    aircraft.IsEngineOff = at(values, Ref::EngineRunning) == 0;
    aircraft.IsLandingLightOn = at(values, Ref::LandingLights) != 0;
    aircraft.IsParkingBrakeSet = at(values, Ref::ParkingBrake) > 0.5;
    aircraft.WindAcDir = static_cast<float>(at(values, Ref::WindDirection));
    aircraft.WindAcSpeed = static_cast<float>(at(values, Ref::WindSpeed));
    aircraft.MagVar = static_cast<float>(at(values, Ref::MagneticVariation));
    aircraft.Vis = static_cast<float>(at(values, Ref::Visibility) / 1000);
    aircraft.OAT = static_cast<float>(at(values, Ref::Temperature));
    aircraft.Type = text(values, Ref::Icao);
    aircraft.Reg = text(values, Ref::TailNumber);
    double flow = 0;
    for (int engine = 0; engine < elements(Ref::FuelFlow); ++engine)
        flow += at(values, Ref::FuelFlow, engine);
    // Pounds per hour, as the FlightGear link gives it.
    aircraft.FuelFlow = static_cast<float>(flow * 3600 * kPoundsPerKilogram);
    aircraft.EmptyWeight = static_cast<float>(at(values, Ref::EmptyWeight) * kPoundsPerKilogram);
    aircraft.MaxCrossWeight = static_cast<float>(at(values, Ref::MaxWeight) * kPoundsPerKilogram);
    aircraft.TotalWeight = static_cast<float>(at(values, Ref::TotalWeight) * kPoundsPerKilogram);
    aircraft.FSTime = fsTime(values, year);
    return aircraft;
}

aviation::structs::AircraftFuel fuelFromValues(const std::vector<float> &values)
{
    aviation::structs::AircraftFuel fuel;
    fuel.FuelWeight = kFuelPoundsPerGallon;
    const int tanks = std::clamp(static_cast<int>(at(values, Ref::TankCount)), 0, kMaxTanks);
    const double total = std::max(0.0, at(values, Ref::FuelCapacity));
    for (int tank = 0; tank < tanks; ++tank) {
        const double capacityKg = total * std::max(0.0, at(values, Ref::TankRatio, tank));
        aviation::structs::AircraftFuelTank entry;
        entry.Name = QStringLiteral("Tank %1").arg(tank + 1).toStdWString();
        entry.StationID = kTankStationBase + tank;
        entry.Capacity = capacityKg * kPoundsPerKilogram / kFuelPoundsPerGallon;
        entry.Level = capacityKg > 0 ? at(values, Ref::TankFuel, tank) / capacityKg * 100 : 0;
        fuel.AddTank(entry);
    }
    return fuel;
}

aviation::structs::AircraftPayload payloadFromValues(const std::vector<float> &values)
{
    aviation::structs::AircraftPayload payload;
    const double room = std::max(0.0, at(values, Ref::MaxWeight) - at(values, Ref::EmptyWeight));
    payload.AddStation(aviation::structs::AircraftPayloadStation(
        L"Payload", 0, static_cast<float>(at(values, Ref::Payload) * kPoundsPerKilogram),
        static_cast<float>(room * kPoundsPerKilogram)));
    return payload;
}

aviation::structs::AircraftRadios radiosFromValues(const std::vector<float> &values)
{
    using Radios = aviation::structs::AircraftRadios;
    Radios radios;
    // The COM datarefs count kHz in 8.33 kHz channels (118005); the record holds 10 kHz steps.
    radios[Radios::Comm1Active] = radio(std::floor(at(values, Ref::Com1) / 10));
    radios[Radios::Comm1Standby] = radio(std::floor(at(values, Ref::Com1Standby) / 10));
    radios[Radios::Comm2Active] = radio(std::floor(at(values, Ref::Com2) / 10));
    radios[Radios::Comm2Standby] = radio(std::floor(at(values, Ref::Com2Standby) / 10));
    radios[Radios::Nav1Active] = radio(at(values, Ref::Nav1));
    radios[Radios::Nav1Standby] = radio(at(values, Ref::Nav1Standby));
    radios[Radios::Nav2Active] = radio(at(values, Ref::Nav2));
    radios[Radios::Nav2Standby] = radio(at(values, Ref::Nav2Standby));
    radios[Radios::Transponder] = radio(at(values, Ref::Transponder));
    radios[Radios::Adf] = radio(at(values, Ref::Adf1));
    return radios;
}

Writes radioWrites(const aviation::structs::AircraftRadios &radios)
{
    using Radios = aviation::structs::AircraftRadios;
    const auto value = [&radios](Radios::Index index, double factor) {
        return static_cast<float>(radios[index] * factor);
    };
    return {
        {indexOf(Ref::Com1), value(Radios::Comm1Active, 10)},
        {indexOf(Ref::Com1Standby), value(Radios::Comm1Standby, 10)},
        {indexOf(Ref::Com2), value(Radios::Comm2Active, 10)},
        {indexOf(Ref::Com2Standby), value(Radios::Comm2Standby, 10)},
        {indexOf(Ref::Nav1), value(Radios::Nav1Active, 1)},
        {indexOf(Ref::Nav1Standby), value(Radios::Nav1Standby, 1)},
        {indexOf(Ref::Nav2), value(Radios::Nav2Active, 1)},
        {indexOf(Ref::Nav2Standby), value(Radios::Nav2Standby, 1)},
        {indexOf(Ref::Transponder), value(Radios::Transponder, 1)},
        {indexOf(Ref::Adf1), value(Radios::Adf, 1)},
    };
}

Writes payloadWrites(const aviation::structs::AircraftPayload &payload)
{
    double pounds = 0;
    for (const aviation::structs::AircraftPayloadStation &station : payload.Stations)
        pounds += std::max(0.0f, station.Weight);
    return {{indexOf(Ref::Payload), static_cast<float>(pounds / kPoundsPerKilogram)}};
}

FuelWrites fuelWrites(const aviation::structs::AircraftFuel &fuel, const std::vector<float> &values)
{
    constexpr int kLeftMain = 3;
    constexpr int kCenter = 4;
    constexpr int kRightMain = 7;
    const int tanks = std::clamp(static_cast<int>(at(values, Ref::TankCount)), 0, kMaxTanks);
    const double total = std::max(0.0, at(values, Ref::FuelCapacity));
    const auto standard = [tanks](int station) {
        if (tanks == 1)
            return station == kCenter ? 0 : -1;
        if (tanks == 2)
            return station == kLeftMain ? 0 : station == kRightMain ? 1 : -1;
        if (tanks == 3)
            return station == kLeftMain ? 0 : station == kCenter ? 1 : station == kRightMain ? 2 : -1;
        return -1;
    };
    FuelWrites result;
    for (const aviation::structs::AircraftFuelTank &tank : fuel.Tanks) {
        int index = -1;
        if (tank.StationID >= kTankStationBase && tank.StationID < kTankStationBase + tanks)
            index = tank.StationID - kTankStationBase;
        else if (tank.StationID >= 1 && tank.StationID <= aviation::structs::kStandardTankStations)
            index = standard(tank.StationID);
        if (index < 0) {
            result.unmatched.push_back(tank.StationID);
            continue;
        }
        const double capacityKg = total * std::max(0.0, at(values, Ref::TankRatio, index));
        result.writes.emplace_back(indexOf(Ref::TankFuel, index),
                                   static_cast<float>(std::clamp(tank.Level, 0.0, 100.0) / 100 * capacityKg));
    }
    if (!result.unmatched.empty())
        result.writes.clear();
    return result;
}

} // namespace xplane
