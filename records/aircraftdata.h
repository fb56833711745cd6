#pragma once

#include "position.h"

#include <cstdint>
#include <string>

namespace aviation::structs {

// The state of the user's aircraft as the simulator last reported it.
struct AircraftData
{
    bool IsOnGround = false;
    bool IsParkingBrakeSet = false;
    bool IsEngineOff = false;
    bool IsLandingLightOn = false;
    bool IsDoorOpen = false;

    std::wstring Type = L"unknown";
    std::wstring Reg = L"unknown";
    std::wstring Model = L"unknown";
    std::wstring Name = L"unknown";
    std::wstring Airline = L"unknown";

    float EmptyWeight = 0;
    float MaxCrossWeight = 0;
    float FuelFlow = 0;

    ::aviation::Position Position;

    std::int32_t Height = 0;
    std::int32_t Alt = 0;
    std::int32_t TAS = 0;
    std::int32_t GS = 0;
    double HDG = 0;
    std::int32_t VS = 0;
    std::int32_t Landrate = 0;

    float WindAcDir = 0;
    float WindAcSpeed = 0;
    float OAT = 13.0f;
    float Vis = 99999.0f;
    float MagVar = 0;
    float TotalWeight = 0;

    std::int32_t FSTime = 0;
};

} // namespace aviation::structs
