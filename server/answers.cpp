#include "answers.h"

#include "aircraftcodec.h"
#include "fuelcodec.h"
#include "payloadcodec.h"
#include "radioscodec.h"

FsbMessage okAnswer(quint8 id)
{
    return FsbMessage(FsbMessage::ANSW, id, "OK");
}

FsbMessage errorAnswer(quint8 id)
{
    return FsbMessage(FsbMessage::ERROR_ANSWER, id, "ERROR");
}

FsbMessage recordMessage(quint8 command, const aviation::structs::AircraftData &aircraft)
{
    return FsbMessage(command, RequestId::Aircraft, QByteArray::fromStdString(aviation::FromAircraft(aircraft)));
}

FsbMessage recordMessage(quint8 command, const aviation::structs::AircraftFuel &fuel)
{
    return FsbMessage(command, RequestId::Fuel, QByteArray::fromStdString(aviation::FromAircraftFuel(fuel)));
}

FsbMessage recordMessage(quint8 command, const aviation::structs::AircraftPayload &payload)
{
    return FsbMessage(command, RequestId::Payload, QByteArray::fromStdString(aviation::FromAircraftPayload(payload)));
}

FsbMessage recordMessage(quint8 command, const aviation::structs::AircraftRadios &radios)
{
    return FsbMessage(command, RequestId::Radios, QByteArray::fromStdString(aviation::FromAircraftRadios(radios)));
}
