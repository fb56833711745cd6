#pragma once

#include "fsbmessage.h"

namespace aviation::structs {
struct AircraftData;
struct AircraftFuel;
struct AircraftPayload;
struct AircraftRadios;
} // namespace aviation::structs

// A record as a message: the id is fixed by the record, the payload is its text. Kept out of
// the protocol, which carries bytes and ids and knows no record.
FsbMessage recordMessage(quint8 command, const aviation::structs::AircraftData &aircraft);   // id 2
FsbMessage recordMessage(quint8 command, const aviation::structs::AircraftFuel &fuel);       // id 3
FsbMessage recordMessage(quint8 command, const aviation::structs::AircraftPayload &payload); // id 4
FsbMessage recordMessage(quint8 command, const aviation::structs::AircraftRadios &radios);   // id 18
