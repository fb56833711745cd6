#pragma once

#include "fsbmessage.h"

namespace aviation::structs {
struct AircraftData;
struct AircraftFuel;
struct AircraftPayload;
struct AircraftRadios;
} // namespace aviation::structs

// "OK" for id: the write or action was done.
FsbMessage okAnswer(quint8 id);
// Error n ("ERROR") for id.
FsbMessage errorAnswer(quint8 id);

// A record as a message: the id is fixed by the record, the payload is its text. Kept out of
// the protocol, which carries bytes and ids and knows no record.
FsbMessage recordMessage(quint8 command, const aviation::structs::AircraftData &aircraft);   // id 2
FsbMessage recordMessage(quint8 command, const aviation::structs::AircraftFuel &fuel);       // id 3
FsbMessage recordMessage(quint8 command, const aviation::structs::AircraftPayload &payload); // id 4
FsbMessage recordMessage(quint8 command, const aviation::structs::AircraftRadios &radios);   // id 18
