#pragma once

#include "aircraftpayload.h"

#include <string>

namespace aviation {

// "NumOfStation=n" then ":StationName=..|Type=..|MaxWeight=..|Weight=.." per station.
// n is the record's NumOfStation as it stands, not the number of stations listed.
std::string FromAircraftPayload(const structs::AircraftPayload &payload);

namespace ToAircraftPayload {

// Reads what FromAircraftPayload writes, with the same tolerance as ToAircraftFuel::FromString.
// NumOfStation is the number of stations actually read. Never throws.
structs::AircraftPayload FromString(const std::string &text);

// As ToAircraftFuel::whyNotWritable, for NumOfStation and its station fields.
std::string whyNotWritable(const std::string &text);

} // namespace ToAircraftPayload

} // namespace aviation
