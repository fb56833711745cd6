#include "aircraftfuel.h"

#include <utility>

namespace aviation::structs {

namespace {

const wchar_t *const kStationNames[] = {
    L"Left Tip", L"Left Aux", L"Left Main", L"Center", L"Center2", L"Center3",
    L"Right Main", L"Right Aux", L"Right Tip", L"External1", L"External2",
};
static_assert(sizeof kStationNames / sizeof kStationNames[0] == kStandardTankStations);

} // namespace

void AircraftFuel::AddTank(AircraftFuelTank tank)
{
    if (tank.StationID >= 1 && tank.StationID <= kStandardTankStations)
        tank.Name = kStationNames[tank.StationID - 1];
    Tanks.push_back(std::move(tank));
}

} // namespace aviation::structs
