#include "fsuipcoffsets.h"

#include "aircraftmodel.h"
#include "widetext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <type_traits>

namespace fsuipcoffsets {

namespace {

constexpr double kMetresPerFoot = 0.3048; // exact, by definition
constexpr double kMetresPerNauticalMile = 1852.0;
constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo64 = 18446744073709551616.0;

constexpr std::uint32_t kLatitude = 0x0560;           // 64-bit, 90 degrees = 10001750 * 2^32
constexpr std::uint32_t kLongitude = 0x0568;          // 64-bit, 360 degrees = 2^64
constexpr std::uint32_t kAltitude = 0x0570;           // 64-bit, metres * 2^32
constexpr std::uint32_t kHeading = 0x0580;            // 32-bit, 360 degrees = 2^32
constexpr std::uint32_t kVerticalSpeed = 0x02C8;      // 32-bit, metres per second * 256
constexpr std::uint32_t kLandingRate = 0x030C;        // 0x02C8 while airborne, held on the ground
constexpr std::uint32_t kHeight = 0x31E4;             // 32-bit, metres * 65536
constexpr std::uint32_t kGroundSpeed = 0x02B4;        // 32-bit, metres per second * 65536
constexpr std::uint32_t kTrueAirspeed = 0x02B8;       // 32-bit, knots * 128
constexpr std::uint32_t kMagVar = 0x02A0;             // 16-bit, 360 degrees = 65536
constexpr std::uint32_t kWindDirection = 0x2DE0;      // 64-bit float, degrees
constexpr std::uint32_t kWindSpeed = 0x2DE8;          // 64-bit float, knots
constexpr std::uint32_t kVisibilityMetres = 0x2DF0;   // 64-bit float
constexpr std::uint32_t kVisibilityMiles = 0x0E8A;    // 16-bit, statute miles * 100
constexpr std::uint32_t kTemperature = 0x34A8;        // 64-bit float, Celsius
constexpr std::uint32_t kOnGround = 0x0366;           // 16-bit, 1 on the ground
constexpr std::uint32_t kParkingBrake = 0x0BC8;       // 16-bit
constexpr std::uint32_t kEngineCombustion = 0x0894;   // 16-bit
constexpr std::uint32_t kLandingLights = 0x028C;      // 16-bit
constexpr std::uint32_t kInMenu = 0x3365;             // 8-bit
constexpr std::uint32_t kDoors = 0x3367;              // 8-bit
constexpr std::uint32_t kTitle = 0x3D00;              // 256 bytes
constexpr std::uint32_t kAtcId = 0x313C;              // 12 bytes
constexpr std::uint32_t kAtcAirline = 0x3148;         // 24 bytes
constexpr std::uint32_t kAtcType = 0x3160;            // 24 bytes
constexpr std::uint32_t kFuelFlow = 0x1270;           // 32-bit, pounds per hour
constexpr std::uint32_t kEmptyWeight = 0x1330;        // 32-bit, pounds * 256
constexpr std::uint32_t kMaxGrossWeight = 0x1334;     // 32-bit, pounds * 256
constexpr std::uint32_t kTotalWeight = 0x30C0;        // 64-bit float, pounds
constexpr std::uint32_t kZuluSecond = 0x023A;         // then hour at 0x023B, minute at 0x023C
constexpr std::uint32_t kZuluDay = 0x023D;
constexpr std::uint32_t kZuluYear = 0x0240;           // 16-bit
constexpr std::uint32_t kZuluMonth = 0x0242;
constexpr std::uint32_t kFuelPoundsPerGallon = 0x0AF4; // 16-bit, pounds * 256
constexpr std::uint32_t kPayloadCount = 0x13FC;       // 32-bit
constexpr std::uint32_t kPayloadStations = 0x1400;    // 48 bytes each: weight, 24 unused, name
constexpr std::uint32_t kPayloadStationSize = 48;
constexpr std::uint32_t kPayloadNameOffset = 32;
constexpr std::uint32_t kPayloadNameSize = 16;
constexpr std::uint32_t kWeatherText = 0xB800;
constexpr std::uint32_t kWeatherTextSize = 2000;

constexpr double kFuelFull = 8388608.0; // 2^23 = 100 %

struct TankOffsets
{
    std::uint32_t level;
    std::uint32_t capacity;
};
// Index = StationID - 1.
constexpr std::array<TankOffsets, AircraftState::kTankCount> kTanks = {{
    {0x0B8C, 0x0B90}, {0x0B84, 0x0B88}, {0x0B7C, 0x0B80}, {0x0B74, 0x0B78}, {0x1244, 0x1248},
    {0x124C, 0x1250}, {0x0B94, 0x0B98}, {0x0B9C, 0x0BA0}, {0x0BA4, 0x0BA8}, {0x1254, 0x1258},
    {0x125C, 0x1260},
}};

// In the order of AircraftState::Radio.
constexpr std::array<std::uint32_t, AircraftState::kRadioCount> kRadios = {
    0x034E, 0x311A, 0x3118, 0x311C, 0x0350, 0x311E, 0x0352, 0x3120, 0x0354, 0x034C};
// COM and NAV words leave out the leading 1 of the frequency.
constexpr int radioBase(std::size_t radio) { return radio < AircraftState::Transponder ? 10000 : 0; }

template <typename T>
void put(Space &space, std::uint32_t offset, T value)
{
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t,
                 std::conditional_t<sizeof(T) == 4, std::uint32_t,
                 std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint8_t>>>;
    Bits bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (std::size_t i = 0; i < sizeof bits; ++i)
        space[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::uint64_t bitsAt(const Space &space, std::uint32_t offset, std::size_t size)
{
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < size; ++i)
        bits |= std::uint64_t(space[offset + i]) << (8 * i);
    return bits;
}

// FSUIPC texts are 8-bit without a code page; the bridge reads them as Latin-1. Always
// zero-terminated within the field.
// A character beyond Latin-1 becomes one '?' for each of its UTF-16 units, as the stand-in
// has always written it.
void putText(Space &space, std::uint32_t offset, std::uint32_t size, const std::string &utf8)
{
    std::string latin1;
    for (const wchar_t c : platform::utf8ToWide(utf8)) {
        const auto code = static_cast<std::uint32_t>(c);
        if (code <= 0xFF)
            latin1 += static_cast<char>(code);
        else
            latin1.append(code > 0xFFFF ? 2 : 1, '?');
    }
    const std::uint32_t length = std::min<std::uint32_t>(std::uint32_t(latin1.size()), size - 1);
    std::memset(&space[offset], 0, size);
    std::memcpy(&space[offset], latin1.data(), length);
}

std::tm utcOf(double seconds)
{
    const std::time_t zulu = static_cast<std::time_t>(std::floor(seconds));
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &zulu);
#else
    gmtime_r(&zulu, &utc);
#endif
    return utc;
}

// A quantity stored by its offset's scaling, to the nearest whole raw unit.
template <typename Int>
Int scaled(double value, double rawPerUnit)
{
    const double raw = std::round(value * rawPerUnit);
    return static_cast<Int>(std::clamp(raw, double(std::numeric_limits<Int>::min()),
                                       double(std::numeric_limits<Int>::max())));
}

// 256 x metres per second.
std::int32_t verticalSpeedRaw(double feetPerMinute)
{
    return scaled<std::int32_t>(feetPerMinute * kMetresPerFoot / 60.0, 256.0);
}

std::int64_t longitudeRaw(double longitude)
{
    double raw = std::round(longitude / 360.0 * kTwo64);
    if (raw >= kTwo64 / 2) // 180 east is 180 west
        raw -= kTwo64;
    return static_cast<std::int64_t>(raw);
}

std::uint16_t toBcd(int value)
{
    std::uint16_t word = 0;
    for (int shift = 0; shift < 16; shift += 4, value /= 10)
        word = static_cast<std::uint16_t>(word | ((value % 10) << shift));
    return word;
}

// A transponder dials eight values per digit.
bool transponderCode(int digits)
{
    for (; digits > 0; digits /= 10) {
        if (digits % 10 > 7)
            return false;
    }
    return true;
}

bool overlaps(std::uint32_t offset, std::uint32_t size, std::uint32_t field, std::uint32_t fieldSize)
{
    return offset < field + fieldSize && field < offset + size;
}

// "EDDH 040905Z 27008KT 9999 12/07 Q1013": the model's weather as a METAR-like line.
std::string weatherText(const AircraftState &s)
{
    const std::tm utc = utcOf(s.zuluSeconds);
    const long direction = std::lround(s.windDirection / 10.0) * 10 % 360;
    const long speed = std::lround(s.windSpeedKnots);
    const long visibility = s.visibilityMetres >= 10000 ? 9999 : long(s.visibilityMetres) / 100 * 100;
    const auto temperature = [](double celsius) {
        const long rounded = std::lround(celsius);
        char text[8];
        std::snprintf(text, sizeof text, rounded < 0 ? "M%02ld" : "%02ld", std::labs(rounded));
        return std::string(text);
    };
    char text[128];
    std::snprintf(text, sizeof text, "%s %02d%02d%02dZ %03ld%02ldKT %04ld %s/%s Q%04ld",
                  s.station.c_str(), utc.tm_mday, utc.tm_hour, utc.tm_min, speed == 0 ? 0 : direction, speed,
                  visibility, temperature(s.temperatureC).c_str(), temperature(s.dewPointC).c_str(),
                  std::lround(s.qnhHpa));
    return text;
}

} // namespace

std::uint8_t defaultSimBuild(std::uint16_t simVersion)
{
    switch (simVersion) {
    case 8: return 3;   // FSX
    case 10: return 20; // P3D v2.0
    case 11: return 34; // P3D v3.4
    case 12: return 45; // P3D v4.5
    case 13: return 55; // P3D v5.5
    default: return 0;
    }
}

void render(const AircraftState &s, const Identity &identity, std::uint32_t weatherCounter, Space &space)
{
    put<std::uint32_t>(space, kFsuipcVersion, identity.fsuipcVersion);
    put<std::uint32_t>(space, kSimVersion, std::uint32_t(identity.simVersionCheck) << 16 | identity.simVersion);
    put<std::uint8_t>(space, kSimBuild, identity.simBuild);

    put<std::int64_t>(space, kLatitude, std::llround(s.latitude / 90.0 * 10001750.0 * kTwo32));
    put<std::int64_t>(space, kLongitude, longitudeRaw(s.longitude));
    // Whole metres in the high half, the fraction in the low half.
    put<std::int64_t>(space, kAltitude, scaled<std::int64_t>(s.altitudeFeet * kMetresPerFoot, kTwo32));
    put<std::int32_t>(space, kHeight, scaled<std::int32_t>(s.heightFeet() * kMetresPerFoot, 65536.0));
    put<std::uint32_t>(space, kHeading,
                       static_cast<std::uint32_t>(std::llround(s.headingTrue / 360.0 * kTwo32) & 0xFFFFFFFFll));
    put<std::int16_t>(space, kMagVar,
                      static_cast<std::int16_t>(std::lround(s.magneticVariation / 360.0 * 65536.0) & 0xFFFF));
    put<std::int32_t>(space, kVerticalSpeed, verticalSpeedRaw(s.verticalSpeedFpm));
    // A copy of the vertical speed while airborne, not updated while on the ground: the rate
    // of the last touchdown.
    put<std::int32_t>(space, kLandingRate, verticalSpeedRaw(s.onGround ? s.landingRateFpm : s.verticalSpeedFpm));
    put<std::int32_t>(space, kGroundSpeed,
                      scaled<std::int32_t>(s.groundSpeedKnots * kMetresPerNauticalMile / 3600.0, 65536.0));
    put<std::int32_t>(space, kTrueAirspeed, scaled<std::int32_t>(s.trueAirspeedKnots, 128.0));

    put<double>(space, kWindDirection, s.windDirection);
    put<double>(space, kWindSpeed, s.windSpeedKnots);
    put<double>(space, kTemperature, s.temperatureC);
    put<double>(space, kVisibilityMetres, s.visibilityMetres);
    put<std::int16_t>(space, kVisibilityMiles,
                      static_cast<std::int16_t>(std::min(32767L, std::lround(s.visibilityMetres / 1609.344 * 100.0))));

    put<std::uint16_t>(space, kOnGround, s.onGround ? 1 : 0);
    put<std::uint16_t>(space, kParkingBrake, s.parkingBrake ? 32767 : 0);
    put<std::uint16_t>(space, kEngineCombustion, s.engineRunning ? 1 : 0);
    put<std::uint16_t>(space, kLandingLights, s.landingLight ? 1 : 0);
    put<std::uint8_t>(space, kDoors, s.doorOpen ? 1 : 0);
    put<std::uint8_t>(space, kInMenu, s.inMenu ? 1 : 0);

    putText(space, kTitle, 256, s.title);
    putText(space, kAtcId, 12, s.atcId);
    putText(space, kAtcAirline, 24, s.atcAirline);
    putText(space, kAtcType, 24, s.atcType);

    put<std::int32_t>(space, kFuelFlow, static_cast<std::int32_t>(std::lround(s.fuelFlowNow())));
    put<std::int32_t>(space, kEmptyWeight, static_cast<std::int32_t>(std::lround(s.emptyWeightPounds * 256.0)));
    put<std::int32_t>(space, kMaxGrossWeight, static_cast<std::int32_t>(std::lround(s.maxGrossWeightPounds * 256.0)));
    put<double>(space, kTotalWeight, s.totalWeightPounds());

    const std::tm utc = utcOf(s.zuluSeconds);
    put<std::int8_t>(space, kZuluSecond, static_cast<std::int8_t>(utc.tm_sec));
    put<std::int8_t>(space, kZuluSecond + 1, static_cast<std::int8_t>(utc.tm_hour));
    put<std::int8_t>(space, kZuluSecond + 2, static_cast<std::int8_t>(utc.tm_min));
    put<std::uint8_t>(space, kZuluDay, static_cast<std::uint8_t>(utc.tm_mday));
    put<std::uint16_t>(space, kZuluYear, static_cast<std::uint16_t>(utc.tm_year + 1900));
    put<std::uint8_t>(space, kZuluMonth, static_cast<std::uint8_t>(utc.tm_mon + 1));

    for (std::size_t i = 0; i < kTanks.size(); ++i) {
        const AircraftState::FuelTank &tank = s.tanks[i];
        const bool present = tank.capacityGallons > 0;
        put<std::int32_t>(space, kTanks[i].level,
                          present ? static_cast<std::int32_t>(std::lround(tank.levelPercent / 100.0 * kFuelFull)) : 0);
        put<std::int32_t>(space, kTanks[i].capacity, static_cast<std::int32_t>(std::lround(tank.capacityGallons)));
    }
    put<std::int16_t>(space, kFuelPoundsPerGallon,
                      static_cast<std::int16_t>(std::lround(s.fuelPoundsPerGallon * 256.0)));

    put<std::uint32_t>(space, kPayloadCount, static_cast<std::uint32_t>(s.payload.size()));
    std::memset(&space[kPayloadStations], 0, AircraftState::kMaxPayloadStations * kPayloadStationSize);
    for (std::size_t i = 0; i < s.payload.size(); ++i) {
        const std::uint32_t station = kPayloadStations + std::uint32_t(i) * kPayloadStationSize;
        put<double>(space, station, s.payload[i].weightPounds);
        putText(space, station + kPayloadNameOffset, kPayloadNameSize, s.payload[i].name);
    }

    for (std::size_t i = 0; i < kRadios.size(); ++i)
        put<std::uint16_t>(space, kRadios[i], toBcd(s.radios[i] - radioBase(i)));

    putText(space, kWeatherText, kWeatherTextSize, weatherText(s));
    put<std::uint32_t>(space, kWeatherCounter, weatherCounter);
}

unsigned take(std::uint32_t offset, std::uint32_t size, const Space &space, AircraftState &s)
{
    unsigned changes = NoChange;

    if (overlaps(offset, size, kWindDirection, 16)) {
        const double direction = f64At(space, kWindDirection);
        const double speed = f64At(space, kWindSpeed);
        if (std::isfinite(direction))
            s.windDirection = wrappedDirection(direction);
        if (std::isfinite(speed) && speed >= 0)
            s.windSpeedKnots = speed;
        changes |= WindChanged;
    }

    for (std::size_t i = 0; i < kTanks.size(); ++i) {
        if (!overlaps(offset, size, kTanks[i].level, 4) || s.tanks[i].capacityGallons <= 0)
            continue;
        const auto raw = static_cast<std::int32_t>(u32At(space, kTanks[i].level));
        s.tanks[i].levelPercent = std::clamp(raw * 100.0 / kFuelFull, 0.0, 100.0);
        changes |= FuelChanged;
    }

    if (overlaps(offset, size, kPayloadStations, std::uint32_t(s.payload.size()) * kPayloadStationSize)) {
        for (std::size_t i = 0; i < s.payload.size(); ++i) {
            const std::uint32_t weight = kPayloadStations + std::uint32_t(i) * kPayloadStationSize;
            if (!overlaps(offset, size, weight, 8))
                continue;
            const double pounds = f64At(space, weight);
            if (std::isfinite(pounds) && pounds >= 0)
                s.payload[i].weightPounds = pounds;
            changes |= PayloadChanged;
        }
    }

    for (std::size_t i = 0; i < kRadios.size(); ++i) {
        if (!overlaps(offset, size, kRadios[i], 2))
            continue;
        const int digits = fromBcd(u16At(space, kRadios[i]));
        if (digits >= 0 && (i != AircraftState::Transponder || transponderCode(digits)))
            s.radios[i] = digits + radioBase(i);
        changes |= RadiosChanged;
    }

    if (overlaps(offset, size, kMessageText, kMessageTextSize))
        changes |= TextShown;
    if (offset == kWeatherArea && size == 2)
        changes |= WeatherCommand;
    if (offset == kWeatherArea && size == kWeatherRecordSize)
        changes |= WeatherRecord;
    return changes;
}

std::uint16_t u16At(const Space &space, std::uint32_t offset)
{
    return static_cast<std::uint16_t>(bitsAt(space, offset, 2));
}

std::uint32_t u32At(const Space &space, std::uint32_t offset)
{
    return static_cast<std::uint32_t>(bitsAt(space, offset, 4));
}

double f64At(const Space &space, std::uint32_t offset)
{
    const std::uint64_t bits = bitsAt(space, offset, 8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int fromBcd(std::uint16_t word)
{
    int value = 0;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const int digit = (word >> shift) & 0xF;
        if (digit > 9)
            return -1;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace fsuipcoffsets
