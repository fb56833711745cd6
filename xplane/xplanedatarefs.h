#pragma once

#include "aircraftdata.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// How the bridge's records meet X-Plane's datarefs: one subscription set for every read, and
// how its values (all floats, as X-Plane sends them) become a record. Pure functions.
namespace xplane {

// The datarefs the link subscribes to; an array's elements are subscribed one by one.
enum class Ref : int {
    Version,
    Latitude, Longitude, Elevation, Agl, TrueAirspeed, GroundSpeed, MagneticHeading, VerticalSpeed,
    OnGround, EngineRunning, LandingLights, ParkingBrake, WindDirection, WindSpeed, MagneticVariation,
    Visibility, Temperature, Icao, TailNumber, FuelFlow, EmptyWeight, MaxWeight, TotalWeight,
    ZuluTime, LocalTime, LocalDays,
    TankCount, TankRatio, FuelCapacity, TankFuel,
    Payload,
    Com1, Com1Standby, Com2, Com2Standby, Nav1, Nav1Standby, Nav2, Nav2Standby, Transponder, Adf1,
    // The weather a write sets, X-Plane 11's sim/weather/* (read-only on 12) ...
    UseRealWeather11, CloudType11, CloudBase11, CloudTops11, WindAltitude11, WindDirection11, WindSpeed11,
    Turbulence11, Pressure11, Temperature11, Dewpoint11,
    // ... and X-Plane 12's sim/weather/region/*.
    ChangeMode12, UpdateImmediately12, CloudType12, CloudCoverage12, CloudBase12, CloudTops12, WindAltitude12,
    WindDirection12, WindSpeed12, Turbulence12, Pressure12, Visibility12, Temperature12,
    Count
};

// Cloud layers of both versions; wind layers of X-Plane 11 and of X-Plane 12.
inline constexpr int kCloudLayers = 3;
inline constexpr int kWindLayers11 = 3;
inline constexpr int kWindLayers12 = 13;
// Tanks X-Plane has at most (its fuel arrays' length).
inline constexpr int kMaxTanks = 9;
// A tank's StationID is this plus X-Plane's tank number, as the FlightGear link numbers them.
inline constexpr int kTankStationBase = 100;
// X-Plane keeps fuel by mass; the record's gallons take jet fuel's weight.
inline constexpr double kFuelPoundsPerGallon = 6.7;

// The dataref's path ("sim/time/zulu_time_sec") and how many elements of it are subscribed.
QByteArray path(Ref ref);
int elements(Ref ref);
// The subscription index of one element; every element of every Ref in order, from 0.
int indexOf(Ref ref, int element = 0);
// Every subscription, each an RREF path ("sim/aircraft/view/acf_ICAO[2]"), by index.
std::vector<QByteArray> subscriptionPaths();

// The indices each read waits for.
std::vector<int> aircraftIndices();
std::vector<int> fuelIndices();
std::vector<int> payloadIndices();
std::vector<int> radioIndices();

// X-Plane's version number (115501) as its name ("11.55") and its major version (11).
QString versionName(int internalVersion);
int majorVersion(int internalVersion);

// The records from the values by subscription index. `year` is the simulator's year: X-Plane
// has only the day of the year. Landrate is left to the caller.
aviation::structs::AircraftData aircraftFromValues(const std::vector<float> &values, int year);
aviation::structs::AircraftFuel fuelFromValues(const std::vector<float> &values);
aviation::structs::AircraftPayload payloadFromValues(const std::vector<float> &values);
aviation::structs::AircraftRadios radiosFromValues(const std::vector<float> &values);

// Writes, each a subscription index and the value that dataref is to take; the subscription
// then shows whether X-Plane took it.
using Writes = std::vector<std::pair<int, float>>;

// COM in kHz (the record's 10 kHz steps: 11800 is 118000), the rest as the record holds them.
Writes radioWrites(const aviation::structs::AircraftRadios &radios);
// Every station's weight together as X-Plane's one payload figure, in kg.
Writes payloadWrites(const aviation::structs::AircraftPayload &payload);

// A fuel write onto the tanks the values show: StationID 100 + n is tank n; a standard station
// by position (one tank is Center, two Left and Right Main, three Left Main, Center and Right
// Main). When any StationID matches no tank, no writes and `unmatched` holds them.
struct FuelWrites
{
    Writes writes;
    std::vector<int> unmatched;
};
FuelWrites fuelWrites(const aviation::structs::AircraftFuel &fuel, const std::vector<float> &values);

} // namespace xplane
