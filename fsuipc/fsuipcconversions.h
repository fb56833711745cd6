#pragma once

#include "aircraftbatch.h"
#include "littleendian.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace aviation::structs {
struct AircraftData;
struct AircraftRadios;
} // namespace aviation::structs

// The FSUIPC offsets the FSUIPC interface uses and the conversions between their raw values
// and the records. Pure functions: nothing here touches the link. Raw values are held as
// little-endian bytes, so the link can copy FSUIPC's bytes straight into them on any host.
namespace fsuipc {

using aviation::LittleEndian;

// An FSUIPC result code as an operation's result: 0 and 1 (already open) are success.
int operationResult(std::uint32_t code);

// Simulator identification.
constexpr std::uint32_t kSimulatorBuild = 0x3124; // 1 byte

struct Simulator
{
    QString name;
    int type;
};

// Name and type of FSUIPC's simulator version number; nothing for a number it does not know.
std::optional<Simulator> simulatorOf(std::uint32_t simVersion);
// The name made more precise by the simulator's build byte.
QString refinedSimulatorName(const QString &name, std::uint8_t build);

// Aircraft state.
constexpr std::uint32_t kInMenu = 0x3365; // 1 byte, not 0 while the simulator shows a menu

// Fills the record's fields that the batch carries; Model, FSTime and the rest keep their values.
// simType picks the visibility source.
void toAircraft(const AircraftRaw &raw, int simType, aviation::structs::AircraftData &aircraft);
// "day.month.year hour:minute:second", plain decimal numbers.
std::string dateTimeText(const AircraftRaw &raw);
// The text read as a local date and time of the host, in seconds since 1970; -1 when it does not parse.
std::int32_t fsTime(const std::string &dateTimeText);

// Fuel: tanks 1 to 11, the record's StationID.
constexpr int kFuelTankCount = 11;
constexpr std::uint32_t kFuelWeight = 0x0AF4; // signed 16-bit, 1/256 pound per gallon

struct FuelTankOffsets
{
    std::uint32_t level;    // signed 32-bit, 2^23 is 100 %
    std::uint32_t capacity; // signed 32-bit, gallons
};
// Offsets of a tank from 1 to kFuelTankCount.
FuelTankOffsets fuelTankOffsets(int tank);
double fuelLevelPercent(std::int32_t raw);
// Truncated toward zero; a percentage beyond the raw range gives the nearest end, NaN gives 0.
std::int32_t fuelLevelRaw(double percent);
double fuelWeightPerGallon(std::int16_t raw);

// Payload: stations of 48 bytes, a 64-bit float weight in pounds at the start and a 16-byte name.
constexpr std::uint32_t kPayloadStationCount = 0x13FC; // unsigned 32-bit
constexpr std::uint32_t kPayloadNameSize = 16;
std::uint32_t payloadWeightOffset(std::uint32_t station);
std::uint32_t payloadNameOffset(std::uint32_t station);

// Radios: the ten 16-bit BCD words in the order of AircraftRadios' first ten values.
constexpr std::size_t kRadioCount = 10;
using RadioWords = std::array<LittleEndian<std::uint16_t>, kRadioCount>;
// What the words hold before a read fills them.
RadioWords radioStartWords();
std::array<Read, kRadioCount> radioReads(RadioWords &words);
std::array<Write, kRadioCount> radioWrites(const RadioWords &words);
// Fills the first ten values; the eleventh keeps its value.
void toRadios(const RadioWords &words, aviation::structs::AircraftRadios &radios);
RadioWords radioWords(const aviation::structs::AircraftRadios &radios);

// Weather and messages.
constexpr std::uint32_t kWeatherArea = 0xC800;    // 2-byte command word, or a whole NewWeather
constexpr std::uint16_t kWeatherModeCustom = 3;
constexpr std::uint32_t kWeatherCounter = 0xC824; // unsigned 32-bit
constexpr std::uint32_t kWindDirection = 0x2DE0;  // 64-bit float, degrees
constexpr std::uint32_t kWindSpeed = 0x2DE8;      // 64-bit float, knots
constexpr std::uint32_t kMessageText = 0x3380;
constexpr std::uint32_t kMessageTextSize = 128;
constexpr std::uint32_t kMessageSeconds = 0x32FA; // 16-bit
constexpr std::uint32_t kWeatherText = 0xB800;
constexpr std::uint32_t kWeatherTextSize = 2000;

// False for the winds the client sends to mean "no wind" and for those FSUIPC must not get.
bool windIsWritten(double direction, double speed);
// The text's first bytes, zero-padded to the field.
std::array<char, kMessageTextSize> messageField(const std::string &text);

// FSUIPC texts carry no code page: each byte up to the first zero (or the end) is one Latin-1
// character.
QString widened(const char *bytes, std::size_t size);
std::wstring widenedWide(const char *bytes, std::size_t size);

} // namespace fsuipc
