#pragma once

#include "aircraftfuel.h"

#include <string>

namespace aviation {

// "NumOfStation=n:FuelWeight=w" then ":StationID=..|Name=..|Capacity=..|Level=.." per tank.
std::string FromAircraftFuel(const structs::AircraftFuel &fuel);

namespace ToAircraftFuel {

// Reads what FromAircraftFuel writes, as far as it can: a tank field that is not four parts
// ends reading quietly; a missing tank or a field too short for its key is reported to the
// debugger output and ends reading. Whatever was read by then is returned. Never throws.
structs::AircraftFuel FromString(const std::string &text);

// Why a fuel text must not be written, empty when it may: it must hold NumOfStation (digits
// alone) and FuelWeight, then at least as many tank fields as NumOfStation says, each of four
// parts. FromString would otherwise hand on fewer tanks than the client sent, or none.
std::string whyNotWritable(const std::string &text);

} // namespace ToAircraftFuel

} // namespace aviation
