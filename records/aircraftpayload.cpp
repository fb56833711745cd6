#include "aircraftpayload.h"

#include <utility>

namespace aviation::structs {

namespace {

std::vector<std::wstring> payloadTypeNames()
{
    return {L"Unknown", L"Pilot", L"Passenger", L"Economy Class", L"Buisness Class", L"Cargo", L"Baggage"};
}

} // namespace

AircraftPayloadStation::AircraftPayloadStation()
    : PayloadTypeNames(payloadTypeNames())
{
}

AircraftPayloadStation::AircraftPayloadStation(std::wstring name, std::int32_t type, float weight,
                                               float maxWeight)
    : PayloadTypeNames(payloadTypeNames())
    , Name(std::move(name))
    , Weight(weight)
    , MaxWeight(maxWeight)
    , Type(type)
{
}

void AircraftPayload::AddStation(AircraftPayloadStation station)
{
    Stations.push_back(std::move(station));
    NumOfStation = static_cast<std::int32_t>(Stations.size());
}

} // namespace aviation::structs
