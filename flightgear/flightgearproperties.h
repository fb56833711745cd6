#pragma once

#include "aircraftdata.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

struct NewWeather;
struct Wind;
struct XPWeather;
struct XPWindLayer;

// How the bridge's records meet FlightGear's property tree: which properties a read asks for,
// how their answers become a record, and which `set` commands a write sends. Pure functions;
// the property client carries the commands.
namespace flightgear {

// The property whose value names the running FlightGear; every batch ends by reading it, so a
// batch whose answers do not line up is caught.
inline constexpr const char *kVersionProperty = "/sim/version/flightgear";

// Fuel tanks and payload stations read, at most; FlightGear numbers them from 0.
inline constexpr std::size_t kMaxTanks = 12;
inline constexpr std::size_t kMaxStations = 16;
// A tank's StationID is this plus FlightGear's tank number, above the standard stations 1..11,
// so each tank keeps the name FlightGear gives it.
inline constexpr int kTankStationBase = 100;
// Cloud layers and winds-aloft entries FlightGear has.
inline constexpr std::size_t kCloudLayers = 5;
inline constexpr std::size_t kAloftEntries = 5;

// A `get` command for a property.
std::string get(const std::string &path);
// A `set` command for a property, the value made safe for one command line.
std::string set(const std::string &path, const std::string &value);
std::string set(const std::string &path, double value);

// Property values as FlightGear writes them, read without regard to the user's locale.
double number(const std::string &value, double fallback = 0);
bool flag(const std::string &value);

// The aircraft: the gets, and the record from their answers in that order. Landrate is left
// to the caller, who keeps the history it needs.
std::vector<std::string> aircraftGets();
aviation::structs::AircraftData aircraftFromAnswers(const std::vector<std::string> &answers);

std::vector<std::string> radioGets();
aviation::structs::AircraftRadios radiosFromAnswers(const std::vector<std::string> &answers);
std::vector<std::string> radioSets(const aviation::structs::AircraftRadios &radios);

// Tanks that do not exist answer empty names and end the list.
std::vector<std::string> fuelGets();
aviation::structs::AircraftFuel fuelFromAnswers(const std::vector<std::string> &answers);

// The tank (FlightGear's number) at each standard station 1..11, -1 where none, from the
// aircraft's tank names: left/right with tip, aux or neither (main), centre and external tanks
// in their order; the first tank to claim a station takes it. When no name says where its tank
// is, one tank is the centre and two are the left and right mains.
std::array<int, aviation::structs::kStandardTankStations> standardTanks(const aviation::structs::AircraftFuel &onBoard);

// A fuel write on the tanks `onBoard` (as fuelFromAnswers reads them): StationID 100 + n is tank
// n, a standard station the tank standardTanks gives it; a level in percent becomes FlightGear's
// normalised level. When any StationID matches no tank, there are no commands and `unmatched`
// holds those StationIDs, so nothing is written.
struct FuelWrite
{
    std::vector<std::string> commands;
    std::vector<int> unmatched;
};
FuelWrite fuelSets(const aviation::structs::AircraftFuel &fuel, const aviation::structs::AircraftFuel &onBoard);

std::vector<std::string> payloadGets();
aviation::structs::AircraftPayload payloadFromAnswers(const std::vector<std::string> &answers);
// Station n of the record is FlightGear's weight[n]; weights above kMaxStations are left out.
std::vector<std::string> payloadSets(const aviation::structs::AircraftPayload &payload);

std::vector<std::string> textSets(const std::string &text);

// A METAR in three steps, each its own round trip so that FlightGear runs a frame between them:
// set it and stop its METAR filters (the answer is whether FlightGear could parse it: "true"),
// start them again (they restart at the METAR's values, not drifting towards them), and the
// environment toggle below.
std::vector<std::string> metarSets(const std::string &metar);
std::vector<std::string> metarRestart();

// Weather written straight into FlightGear's layer tables: METAR updates off, so the METAR
// does not take them back.
std::vector<std::string> windSets(const Wind &wind);
std::vector<std::string> xpWeatherSets(const XPWeather &weather);
std::vector<std::string> xpWindSets(const std::vector<XPWindLayer> &layers);
std::vector<std::string> newWeatherSets(const NewWeather &weather);
std::vector<std::string> customWeatherSets();

// Stopping and starting FlightGear's environment filters, one frame apart, makes them take
// the tables' values at once instead of drifting towards them over minutes.
std::vector<std::string> environmentOff();
std::vector<std::string> environmentOn();

} // namespace flightgear
