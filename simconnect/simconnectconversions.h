#pragma once

#include "littleendian.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

namespace aviation::structs {
struct AircraftData;
struct AircraftFuel;
struct AircraftPayload;
struct AircraftRadios;
} // namespace aviation::structs

// The SimConnect interface's data blocks and the conversions between them and the records.
// Pure functions: nothing here talks to SimConnect. Blocks are held as little-endian bytes in
// the packed order of their data definitions, so a message's data is copied straight into them.
namespace simconnectdata {

using aviation::LittleEndian;

// Data definition 0.
struct AircraftBlock
{
    LittleEndian<double> altitude;
    LittleEndian<double> latitude;
    LittleEndian<double> longitude;
    LittleEndian<double> altitudeAboveGround;
    LittleEndian<double> trueAirspeed;
    LittleEndian<double> groundSpeed;
    LittleEndian<double> verticalSpeed; // feet per second
    LittleEndian<double> windDirection;
    LittleEndian<double> windSpeed;
    LittleEndian<double> temperature;
    LittleEndian<double> magneticVariation;
    LittleEndian<double> visibility; // metres
    LittleEndian<double> headingMagnetic; // radians
    LittleEndian<std::int32_t> onGround;
    LittleEndian<std::int32_t> inCloud;
    LittleEndian<double> parkingBrake;
    LittleEndian<double> engineCombustion;
    LittleEndian<double> landingLight;
    std::array<LittleEndian<double>, 6> exitOpen;
    std::array<char, 256> title{};
    std::array<char, 32> atcType{};
    std::array<char, 32> atcId{};
    std::array<char, 32> atcModel{};
    std::array<char, 64> atcAirline{};
    std::array<char, 32> atcFlightNumber{};
    LittleEndian<std::int32_t> fuelFlow;
    LittleEndian<float> emptyWeight;
    LittleEndian<float> maxGrossWeight;
    LittleEndian<float> totalWeight;
    LittleEndian<std::int64_t> zuluTime; // seconds since midnight
    LittleEndian<std::int32_t> zuluDay;
    LittleEndian<std::int32_t> zuluMonth;
    LittleEndian<std::int32_t> zuluYear;
};
static_assert(sizeof(AircraftBlock) == 668, "packed as definition 0");

// Fills the record from one sample. lastAirborneVs carries the vertical speed between samples
// for Landrate; now is the host's clock that FSTime is built on.
void toAircraft(const AircraftBlock &block, std::time_t now, double &lastAirborneVs,
                aviation::structs::AircraftData &aircraft);
// The simulator's UTC date and time read as the host's local time, in seconds since 1970.
std::int32_t fsTime(std::int64_t zuluSeconds, int day, int month, int year, std::time_t now);

// Fuel: the eleven SimConnect tanks in definition order.
constexpr std::size_t kFuelTankCount = 11;
extern const std::array<const char *, kFuelTankCount> kFuelTankNames; // "CENTER" .. "EXTERNAL2"
extern const std::array<std::int32_t, kFuelTankCount> kFuelStationIds; // the record's StationID of each

struct FuelTankBlock
{
    LittleEndian<double> level; // fraction
    LittleEndian<double> capacity; // gallons
};

// Data definition 1.
struct FuelBlock
{
    std::array<FuelTankBlock, kFuelTankCount> tanks;
    LittleEndian<double> weightPerGallon; // pounds
};
static_assert(sizeof(FuelBlock) == 184, "packed as definition 1");

// Tanks with a capacity, in definition order.
aviation::structs::AircraftFuel toFuel(const FuelBlock &block);
// Position of a StationID in definition order; nothing for an unknown one.
std::optional<std::size_t> fuelWritePosition(std::int32_t stationId);
// Data definition 2: the level fraction of each tank; tanks the record leaves out are empty.
std::array<double, kFuelTankCount> fuelLevels(const aviation::structs::AircraftFuel &fuel);

// Payload, data definition 3: a 32-bit count, then per station a name and a 32-bit weight.
constexpr int kPayloadStationCount = 50;
constexpr std::size_t kPayloadNameSize = 256;
constexpr std::size_t kPayloadStationSize = kPayloadNameSize + 4;
constexpr std::size_t kPayloadBlockSize = 4 + kPayloadStationCount * kPayloadStationSize;

// The stations the count names, as far as the data reaches; empty when it holds no count.
aviation::structs::AircraftPayload toPayload(const unsigned char *data, std::size_t size);

// Data definition 7.
struct RadioBlock
{
    std::array<LittleEndian<float>, 8> frequenciesMHz; // COM 1, COM 2, NAV 1, NAV 2, active then standby
    LittleEndian<float> adfHz;
    LittleEndian<std::int32_t> transponder; // BCD
};
static_assert(sizeof(RadioBlock) == 40, "packed as definition 7");

// Fills the first ten values; the transponder stays in BCD, the eleventh keeps its value.
void toRadios(const RadioBlock &block, aviation::structs::AircraftRadios &radios);

// Copies a block out of a message's data; nothing when the data is shorter than the block.
template <typename Block>
std::optional<Block> blockFrom(const unsigned char *data, std::size_t size)
{
    if (size < sizeof(Block))
        return std::nullopt;
    Block block;
    std::memcpy(static_cast<void *>(&block), data, sizeof block);
    return block;
}

// fsType for "AppVersion=major.minor.build.build"; nothing for an unknown major version.
std::optional<int> fsTypeOf(const std::wstring &appVersionText);

struct OpenTexts
{
    std::uint32_t appVersionMajor = 0;
    std::wstring appName;
    std::wstring openText;
    std::wstring appVersionText;
    std::wstring simConnectVersionText;
};
// The first application major version of the simulator family whose SimConnect weather
// functions are deprecated: they do nothing or fail there.
constexpr std::uint32_t kFirstMajorWithoutWeather = 11;
// Whether the simulator that sent these texts takes weather through SimConnect; true before
// any open message.
inline bool takesWeather(const OpenTexts &texts) { return texts.appVersionMajor < kFirstMajorWithoutWeather; }

// appVersion and simConnectVersion are major, minor, build major, build minor.
OpenTexts openTexts(const char *appName, std::size_t nameSize,
                    const std::array<std::uint32_t, 4> &appVersion,
                    const std::array<std::uint32_t, 4> &simConnectVersion);

constexpr std::uint32_t kExceptionCount = 38;
std::wstring exceptionName(std::uint32_t code);
std::wstring exceptionText(std::uint32_t code, std::uint32_t sendId, std::uint32_t index,
                           std::uint32_t size);

// SimConnect's text buffers: 1023 bytes and a terminating zero.
constexpr std::size_t kTextBufferSize = 1024;
// The text cut to fit, zero-filled.
std::array<char, kTextBufferSize> textBuffer(const std::string &text);
// The low byte of each UTF-16 unit, no code page; nothing when the text does not fit.
std::optional<std::string> metarBytes(const QString &metar);

// Bytes in the process's multibyte code page up to the first zero or the end of the field.
std::wstring fromMultibyte(const char *bytes, std::size_t size);

} // namespace simconnectdata
