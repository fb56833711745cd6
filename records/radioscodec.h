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

// Why a radio text must not be written, empty when it may: each of its first ten values must
// be digits alone within its band (COM 11800-13699, NAV 10800-11795, ADF 0-9999 kHz, the
// transponder four octal digits), as FromString's defaults would otherwise reach the aircraft.
// The keys are not compared, as FromString does not compare them.
std::string whyNotWritable(const std::string &text);

} // namespace ToAircraftRadios

} // namespace aviation
