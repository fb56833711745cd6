#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace aviation::structs {

// Radio settings as the panel shows them without the decimal point: 11800 is 118.00 MHz,
// 384 is 384 kHz, and the transponder holds its code's four digits (7000 squawks 7000).
struct AircraftRadios
{
    enum Index : std::size_t {
        Comm1Active = 0,
        Comm1Standby = 1,
        Comm2Active = 2,
        Comm2Standby = 3,
        Nav1Active = 4,
        Nav1Standby = 5,
        Nav2Active = 6,
        Nav2Standby = 7,
        Transponder = 8,
        Adf = 9,
        Spare = 10, // not carried by the text form; decoding always leaves it at 384
        Count = 11
    };

    std::array<std::uint16_t, Count> values{
        11800, 11800, 11800, 11800, 10800, 10800, 10800, 10800, 7000, 384, 384};

    std::uint16_t &operator[](std::size_t index) { return values[index]; }
    std::uint16_t operator[](std::size_t index) const { return values[index]; }

    friend bool operator==(const AircraftRadios &a, const AircraftRadios &b) { return a.values == b.values; }
    friend bool operator!=(const AircraftRadios &a, const AircraftRadios &b) { return !(a == b); }
};

} // namespace aviation::structs
