#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace aviation::structs {

// One place that carries weight: a seat, a cargo hold. Polymorphic so that stations with
// more detail can derive from it.
class AircraftPayloadStation
{
public:
    AircraftPayloadStation();
    AircraftPayloadStation(std::wstring name, std::int32_t type, float weight, float maxWeight);
    virtual ~AircraftPayloadStation() = default;

    AircraftPayloadStation(const AircraftPayloadStation &) = default;
    AircraftPayloadStation &operator=(const AircraftPayloadStation &) = default;
    AircraftPayloadStation(AircraftPayloadStation &&) = default;
    AircraftPayloadStation &operator=(AircraftPayloadStation &&) = default;

    // Display names indexed by Type. The misspelt "Buisness" is kept on purpose.
    std::vector<std::wstring> PayloadTypeNames;
    std::wstring Name;
    float Weight = 0;
    float MaxWeight = 0;
    std::int32_t Type = 0;
};

struct AircraftPayload
{
    std::vector<AircraftPayloadStation> Stations;
    std::int32_t NumOfStation = 0;

    void AddStation(AircraftPayloadStation station);
};

} // namespace aviation::structs
