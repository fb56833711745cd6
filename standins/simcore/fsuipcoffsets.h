#pragma once

#include <array>
#include <cstdint>

struct AircraftState;

// The aircraft model seen as FSUIPC's 64 KiB offset space, and the offsets whose writes change
// it. Pure functions over a byte array; the FSUIPC side owns the array and the threading.
namespace fsuipcoffsets {

constexpr std::uint32_t kSpaceSize = 0x10000;
using Space = std::array<std::uint8_t, kSpaceSize>;

// Identification words, fixed for the life of the process.
constexpr std::uint32_t kFsuipcVersion = 0x3304;  // 32-bit
constexpr std::uint32_t kSimVersion = 0x3308;     // 32-bit, check pattern in the high half
constexpr std::uint16_t kSimVersionCheck = 0xFADE;
constexpr std::uint32_t kSimBuild = 0x3124;       // 8-bit

// Written by the link sides, never rendered from the model.
constexpr std::uint32_t kWeatherArea = 0xC800;    // 2-byte command word, or a whole weather record
constexpr std::uint32_t kWeatherRecordSize = 1024;
constexpr std::uint16_t kWeatherCommandCustom = 3;
constexpr std::uint32_t kWeatherCounter = 0xC824; // 32-bit, inside the area, rendered over it
constexpr std::uint32_t kMessageText = 0x3380;
constexpr std::uint32_t kMessageTextSize = 128;
constexpr std::uint32_t kMessageSeconds = 0x32FA; // 16-bit

// What the window says about itself; by default FSUIPC 3.999 on P3D v4.5.
struct Identity
{
    std::uint32_t fsuipcVersion = 0x39990000;
    std::uint16_t simVersion = 12;
    std::uint8_t simBuild = 45;
    std::uint16_t simVersionCheck = kSimVersionCheck; // the bridge refuses any other
};

// The build byte at 0x3124 that goes with a simulator version, as FSUIPC would report it.
std::uint8_t defaultSimBuild(std::uint16_t simVersion);

// Writes the model's values at their offsets (and the identity and weather counter); every
// other byte keeps what was last written there.
void render(const AircraftState &state, const Identity &identity, std::uint32_t weatherCounter, Space &space);

// What a write touched, beyond its bytes.
enum Change : unsigned {
    NoChange = 0,
    WindChanged = 1u << 0,
    FuelChanged = 1u << 1,
    PayloadChanged = 1u << 2,
    RadiosChanged = 1u << 3,
    TextShown = 1u << 4,
    WeatherCommand = 1u << 5,
    WeatherRecord = 1u << 6,
};

// Takes the write of size bytes at offset, already copied into space, into the state where the
// offset is one the model takes: wind, fuel levels, payload weights, radios. Values the
// simulator could not hold (a non-BCD radio word, a NaN wind) leave the state as it was.
// Writes to the model's other offsets are overwritten by the next render.
unsigned take(std::uint32_t offset, std::uint32_t size, const Space &space, AircraftState &state);

// The little-endian number at an offset.
std::uint16_t u16At(const Space &space, std::uint32_t offset);
std::uint32_t u32At(const Space &space, std::uint32_t offset);
double f64At(const Space &space, std::uint32_t offset);

// The radio word as FSUIPC holds it; -1 when a digit is not decimal.
int fromBcd(std::uint16_t word);

} // namespace fsuipcoffsets
