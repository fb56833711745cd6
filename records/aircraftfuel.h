#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace aviation::structs {

// The simulator's standard tank stations are StationIDs 1 to this.
inline constexpr std::int32_t kStandardTankStations = 11;

struct AircraftFuelTank
{
    std::wstring Name;
    std::int32_t StationID = 0;
    double Level = 0;    // percent of capacity
    double Capacity = 0; // US gallons
};

struct AircraftFuel
{
    std::vector<AircraftFuelTank> Tanks;
    double FuelWeight = 0;

    // Tanks at the simulator's standard stations 1..11 take the standard name, whatever the
    // aircraft calls them, so that every client sees the same names; other tanks keep theirs.
    void AddTank(AircraftFuelTank tank);
};

} // namespace aviation::structs
