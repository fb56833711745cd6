#pragma once

#include "littleendian.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// FSUIPC's 1024-byte weather record, which the FSUIPC link writes into the simulator byte for
// byte. Every field is a little-endian byte group, so the layout below is the wire layout on any
// host; the static_asserts at the end hold it to FSUIPC's offsets. The layer fields carry the
// position of their value in the client's layer text: the bridge passes them through unread.

struct NewTemp
{
    aviation::LittleEndian<std::uint16_t> Field1;
    aviation::LittleEndian<std::uint16_t> Field2;
    aviation::LittleEndian<std::uint16_t> Field3;
    aviation::LittleEndian<std::uint16_t> Field4;
};

struct NewWind
{
    aviation::LittleEndian<std::uint16_t> Field1;
    aviation::LittleEndian<std::uint16_t> Field2;
    aviation::LittleEndian<std::uint16_t> Field3;
    aviation::LittleEndian<std::uint16_t> Field4;
    aviation::LittleEndian<std::uint8_t> Field5;
    aviation::LittleEndian<std::uint8_t> Field6;
    aviation::LittleEndian<std::uint16_t> Field7;
    aviation::LittleEndian<std::uint16_t> Field8;
    aviation::LittleEndian<std::uint16_t> Field9;
};

struct NewVis
{
    aviation::LittleEndian<std::uint16_t> Field1;
    aviation::LittleEndian<std::uint16_t> Field2;
    aviation::LittleEndian<std::uint16_t> Field3;
    std::array<std::uint8_t, 2> Reserved{};
};

struct NewCloud
{
    aviation::LittleEndian<std::uint16_t> Field1;
    aviation::LittleEndian<std::uint16_t> Field2;
    aviation::LittleEndian<std::uint16_t> Field3;
    aviation::LittleEndian<std::uint8_t> Field4;
    aviation::LittleEndian<std::uint8_t> Field5;
    aviation::LittleEndian<std::uint8_t> Field6;
    aviation::LittleEndian<std::uint8_t> Field7;
    aviation::LittleEndian<std::uint16_t> Field8;
    aviation::LittleEndian<std::uint8_t> Field9;
    aviation::LittleEndian<std::uint8_t> Field10;
    aviation::LittleEndian<std::uint8_t> Field11;
    std::array<std::uint8_t, 1> Reserved{};
};

// All zero when constructed.
struct NewWeather
{
    static constexpr std::size_t Size = 1024;
    static constexpr std::size_t TempCapacity = 24;
    static constexpr std::size_t WindCapacity = 24;
    static constexpr std::size_t CloudCapacity = 16;
    static constexpr std::size_t UpperVisCapacity = 14;

    aviation::LittleEndian<std::uint16_t> Command;
    aviation::LittleEndian<std::uint16_t> Flags;
    aviation::LittleEndian<std::uint32_t> Signature;
    std::array<char, 4> Icao{}; // not zero-terminated when all four are used
    aviation::LittleEndian<std::uint16_t> Dynamics;
    aviation::LittleEndian<std::uint16_t> Season;
    aviation::LittleEndian<double> Latitude;
    aviation::LittleEndian<double> Longitude;
    aviation::LittleEndian<std::int32_t> Elevation;
    aviation::LittleEndian<std::uint32_t> TimeStamp;
    aviation::LittleEndian<std::uint16_t> Pressure;
    aviation::LittleEndian<std::int16_t> PressureDrift;
    aviation::LittleEndian<std::uint16_t> BaseVisUpperAltitude;
    aviation::LittleEndian<std::uint16_t> BaseVisLowerAltitude;
    aviation::LittleEndian<std::uint16_t> BaseVisRange;
    std::array<std::uint8_t, 2> BaseVisReserved{};
    // The counts are the client's word, never checked against the tables.
    aviation::LittleEndian<std::int32_t> TempCount;
    std::array<::NewTemp, TempCapacity> Temps;
    aviation::LittleEndian<std::int32_t> WindCount;
    std::array<::NewWind, WindCapacity> Winds;
    aviation::LittleEndian<std::int32_t> CloudCount;
    std::array<::NewCloud, CloudCapacity> Clouds;
    std::array<std::uint8_t, 12> Unused{};
    aviation::LittleEndian<std::int32_t> UpperVisCount;
    std::array<::NewVis, UpperVisCapacity> UpperVis;

    // The record as FSUIPC takes it.
    std::array<std::uint8_t, Size> bytes() const;

    // Layer parsers: one "|"-separated item of a group in, one layer out. An item without
    // exactly the layer's number of ":"-separated fields gives an all-zero layer; a field too
    // short for its key is reported to the debugger output and ends the layer there. Never throw.
    static ::NewTemp NewTemp(const std::string &item);
    static ::NewWind NewWind(const std::string &item);
    static ::NewVis NewVis(const std::string &item);
    static ::NewCloud NewCloud(const std::string &item);
};

static_assert(sizeof(NewTemp) == 8 && sizeof(NewVis) == 8);
static_assert(sizeof(NewWind) == 16 && sizeof(NewCloud) == 16);
static_assert(offsetof(NewWind, Field5) == 8 && offsetof(NewWind, Field7) == 10 && offsetof(NewWind, Field9) == 14);
static_assert(offsetof(NewVis, Reserved) == 6);
static_assert(offsetof(NewCloud, Field4) == 6 && offsetof(NewCloud, Field8) == 10 && offsetof(NewCloud, Field9) == 12 &&
              offsetof(NewCloud, Reserved) == 15);

static_assert(std::is_standard_layout_v<NewWeather> && std::is_trivially_copyable_v<NewWeather>);
static_assert(sizeof(NewWeather) == NewWeather::Size);
static_assert(offsetof(NewWeather, Command) == 0);
static_assert(offsetof(NewWeather, Flags) == 2);
static_assert(offsetof(NewWeather, Signature) == 4);
static_assert(offsetof(NewWeather, Icao) == 8);
static_assert(offsetof(NewWeather, Dynamics) == 12);
static_assert(offsetof(NewWeather, Season) == 14);
static_assert(offsetof(NewWeather, Latitude) == 16);
static_assert(offsetof(NewWeather, Longitude) == 24);
static_assert(offsetof(NewWeather, Elevation) == 32);
static_assert(offsetof(NewWeather, TimeStamp) == 36);
static_assert(offsetof(NewWeather, Pressure) == 40);
static_assert(offsetof(NewWeather, PressureDrift) == 42);
static_assert(offsetof(NewWeather, BaseVisUpperAltitude) == 44);
static_assert(offsetof(NewWeather, BaseVisLowerAltitude) == 46);
static_assert(offsetof(NewWeather, BaseVisRange) == 48);
static_assert(offsetof(NewWeather, BaseVisReserved) == 50);
static_assert(offsetof(NewWeather, TempCount) == 52);
static_assert(offsetof(NewWeather, Temps) == 56);
static_assert(offsetof(NewWeather, WindCount) == 248);
static_assert(offsetof(NewWeather, Winds) == 252);
static_assert(offsetof(NewWeather, CloudCount) == 636);
static_assert(offsetof(NewWeather, Clouds) == 640);
static_assert(offsetof(NewWeather, Unused) == 896);
static_assert(offsetof(NewWeather, UpperVisCount) == 908);
static_assert(offsetof(NewWeather, UpperVis) == 912);

namespace ToNewWeather {

// The client's full weather message: a 19-field header, then the temperature, wind, upper
// visibility and cloud groups in braces. Reads as far as it can; what it could not read keeps
// its initial value (all zero, pressure 1013) and the reason goes to the debugger output.
// Layers past a table's capacity are dropped. Never throws.
NewWeather FromString(const std::string &text);

} // namespace ToNewWeather
