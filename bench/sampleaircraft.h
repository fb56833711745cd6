#pragma once

#include "aircraftdata.h"

// A realistic aircraft in cruise, the record the benchmarks encode and send.
inline aviation::structs::AircraftData cruisingAircraft()
{
    aviation::structs::AircraftData a;
    a.Height = 34985;
    a.Alt = 35000;
    a.TAS = 447;
    a.GS = 468;
    a.HDG = 271.43;
    a.VS = -12;
    a.WindAcDir = 254.7f;
    a.WindAcSpeed = 38.2f;
    a.MagVar = -2.6f;
    a.Vis = 48280.3f;
    a.Position.setLatitude(47.4581234);
    a.Position.setLongitude(8.5481234);
    a.Name = L"Airbus A320neo Alpine Air, winter livery";
    a.Reg = L"HB-JLT";
    a.Model = L"A320-271N";
    a.Airline = L"Alpine Air";
    a.Type = L"A20N";
    a.FuelFlow = 2431.7f;
    a.EmptyWeight = 93784.0f;
    a.MaxCrossWeight = 174165.0f;
    a.TotalWeight = 141220.5f;
    a.Landrate = -143;
    a.FSTime = 51337;
    a.OAT = -51.5f;
    return a;
}
