#pragma once

#include "littleendian.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The batch the FSUIPC interface reads the aircraft with, and the request shapes it is made of.
// Plain C++ without Qt, so the Windows build queues the very same batch.
namespace fsuipc {

using aviation::LittleEndian;

// One request of a batch: size bytes at an FSUIPC offset, into or out of the caller's memory.
struct Read
{
    std::uint32_t offset;
    std::uint32_t size;
    void *destination;
};

struct Write
{
    std::uint32_t offset;
    std::uint32_t size;
    const void *source;
};

template <typename T>
Read readInto(std::uint32_t offset, T &field)
{
    return {offset, static_cast<std::uint32_t>(sizeof field), &field};
}

template <typename T>
Write writeFrom(std::uint32_t offset, const T &field)
{
    return {offset, static_cast<std::uint32_t>(sizeof field), &field};
}

struct AircraftRaw
{
    LittleEndian<std::int64_t> latitude;
    LittleEndian<std::int64_t> longitude;
    LittleEndian<std::int32_t> verticalSpeed;
    LittleEndian<std::int32_t> landingRate;
    LittleEndian<std::int32_t> height;
    LittleEndian<std::int64_t> altitude;
    LittleEndian<std::int32_t> groundSpeed;
    LittleEndian<std::int32_t> trueAirspeed;
    LittleEndian<std::uint32_t> heading;
    LittleEndian<double> windDirection;
    LittleEndian<double> windSpeed;
    LittleEndian<double> outsideTemperature;
    LittleEndian<std::uint16_t> onGround;
    LittleEndian<std::int16_t> magneticVariation;
    LittleEndian<double> visibilityMetres;
    LittleEndian<std::int16_t> visibilityHundredthsMile;
    LittleEndian<std::uint16_t> parkingBrake;
    LittleEndian<std::uint16_t> engineCombustion;
    LittleEndian<std::uint16_t> landingLights;
    LittleEndian<std::uint8_t> doors;
    std::array<char, 256> title{};
    std::array<char, 12> registration{};
    std::array<char, 24> airline{};
    std::array<char, 24> type{};
    LittleEndian<std::int32_t> fuelFlow;
    LittleEndian<std::int32_t> emptyWeight;
    LittleEndian<std::int32_t> maxGrossWeight;
    LittleEndian<double> totalWeight;
    std::array<std::int8_t, 3> secondHourMinute{};
    LittleEndian<std::uint8_t> day;
    LittleEndian<std::uint16_t> year;
    LittleEndian<std::uint8_t> month;
};

constexpr std::size_t kAircraftReadCount = 32;
// The reads of one aircraft batch, in the order they are queued, each into its field of raw.
std::array<Read, kAircraftReadCount> aircraftReads(AircraftRaw &raw);

} // namespace fsuipc
