#pragma once

#include "aircraftdata.h"

#include <cstdint>
#include <string>

namespace aviation {

// "Height=..:Alt=..:...:OAT=.." as the weather client reads it; every ',' goes out as '.'.
std::string FromAircraft(const structs::AircraftData &aircraft);

// "time=<seconds>".
std::string FromTime(std::int64_t time);

} // namespace aviation
