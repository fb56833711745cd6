#pragma once

#include "aircraftradios.h"

#include <string>

namespace aviation {

// "comm1active=..:...:nav2standby=..:adf=..:transponder=.." (adf is sent before the transponder).
std::string FromAircraftRadios(const structs::AircraftRadios &radios);

namespace ToAircraftRadios {

// Reads what FromAircraftRadios writes. Fewer than ten fields give the defaults; a field too
// short for its key is reported to the debugger output and ends reading there. Never throws.
structs::AircraftRadios FromString(const std::string &text);

} // namespace ToAircraftRadios

} // namespace aviation
