#include "flightgearproperties.h"

#include "newweather.h"
#include "propsclient.h"
#include "wind.h"
#include "xpweather.h"

#include <QByteArray>
#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace flightgear {

namespace {

constexpr double kFeetPerMetre = 3.28084;
constexpr double kHpaPerInHg = 33.8639;
constexpr double kMetresPerStatuteMile = 1609.344;

// The aircraft's properties in the order aircraftFromAnswers reads them.
enum AircraftAnswer : std::size_t {
    Agl, Altitude, TasJsbsim, AirspeedKt, GroundSpeed, HeadingMagnetic, VerticalSpeedFps, WindFrom,
    WindSpeed, MagVar, VisibilityM, Latitude, Longitude, Wow0, Wow1, Wow2, EngineRunning, LandingLights,
    ParkingBrake, Description, AircraftName, Callsign, Operator, AircraftId, FuelFlow0, FuelFlow1,
    FuelFlow2, FuelFlow3, EmptyWeight, MaxTakeoff, Weight, Gmt, Temperature, AircraftAnswers
};

const char *const kAircraftPaths[AircraftAnswers] = {
    "/position/altitude-agl-ft",
    "/position/altitude-ft",
    "/fdm/jsbsim/velocities/vtrue-kts",
    "/velocities/airspeed-kt",
    "/velocities/groundspeed-kt",
    "/orientation/heading-magnetic-deg",
    "/velocities/vertical-speed-fps",
    "/environment/wind-from-heading-deg",
    "/environment/wind-speed-kt",
    "/environment/magnetic-variation-deg",
    "/environment/visibility-m",
    "/position/latitude-deg",
    "/position/longitude-deg",
    "/gear/gear[0]/wow",
    "/gear/gear[1]/wow",
    "/gear/gear[2]/wow",
    "/engines/engine[0]/running",
    "/controls/lighting/landing-lights",
    "/controls/gear/brake-parking",
    "/sim/description",
    "/sim/aircraft",
    "/sim/multiplay/callsign",
    "/sim/aircraft-operator",
    "/sim/aircraft-id",
    "/engines/engine[0]/fuel-flow_pph",
    "/engines/engine[1]/fuel-flow_pph",
    "/engines/engine[2]/fuel-flow_pph",
    "/engines/engine[3]/fuel-flow_pph",
    "/fdm/jsbsim/inertia/empty-weight-lbs",
    "/limits/mass-and-balance/maximum-takeoff-mass-lbs",
    "/fdm/jsbsim/inertia/weight-lbs",
    "/sim/time/gmt",
    "/environment/temperature-degc",
};

const char *const kRadioPaths[] = {
    "/instrumentation/comm[0]/frequencies/selected-mhz", "/instrumentation/comm[0]/frequencies/standby-mhz",
    "/instrumentation/comm[1]/frequencies/selected-mhz", "/instrumentation/comm[1]/frequencies/standby-mhz",
    "/instrumentation/nav[0]/frequencies/selected-mhz",  "/instrumentation/nav[0]/frequencies/standby-mhz",
    "/instrumentation/nav[1]/frequencies/selected-mhz",  "/instrumentation/nav[1]/frequencies/standby-mhz",
    "/instrumentation/transponder/id-code",             "/instrumentation/adf[0]/frequencies/selected-khz",
};
constexpr std::size_t kRadioCount = sizeof kRadioPaths / sizeof kRadioPaths[0];

const char *const kTankFields[] = {"name", "capacity-gal_us", "level-norm", "density-ppg"};
constexpr std::size_t kTankFieldCount = 4;
const char *const kStationFields[] = {"name", "weight-lb", "max-lb"};
constexpr std::size_t kStationFieldCount = 3;

std::string indexed(const char *base, std::size_t index, const char *field)
{
    return std::string(base) + '[' + std::to_string(index) + "]/" + field;
}

std::string tankPath(std::size_t tank, const char *field)
{
    return indexed("/consumables/fuel/tank", tank, field);
}

std::string stationPath(std::size_t station, const char *field)
{
    return indexed("/payload/weight", station, field);
}

std::wstring wide(const std::string &value)
{
    return value.empty() ? std::wstring(L"unknown") : QString::fromStdString(value).toStdWString();
}

// The boundary table's two entries and the aloft table's five, where a value holds at every height.
std::vector<std::string> everyEntry(const char *field)
{
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < 2; ++i)
        paths.push_back(indexed("/environment/config/boundary/entry", i, field));
    for (std::size_t i = 0; i < kAloftEntries; ++i)
        paths.push_back(indexed("/environment/config/aloft/entry", i, field));
    return paths;
}

void setEveryEntry(std::vector<std::string> &commands, const char *field, double value)
{
    for (const std::string &path : everyEntry(field))
        commands.push_back(set(path, value));
}

void setBoundaryWind(std::vector<std::string> &commands, double direction, double speed)
{
    for (std::size_t i = 0; i < 2; ++i) {
        commands.push_back(set(indexed("/environment/config/boundary/entry", i, "wind-from-heading-deg"), direction));
        commands.push_back(set(indexed("/environment/config/boundary/entry", i, "wind-speed-kt"), speed));
    }
}

void setAloftWind(std::vector<std::string> &commands, std::size_t entry, double elevationFt, double direction,
                  double speed, double turbulenceNorm)
{
    const char *base = "/environment/config/aloft/entry";
    commands.push_back(set(indexed(base, entry, "elevation-ft"), elevationFt));
    commands.push_back(set(indexed(base, entry, "wind-from-heading-deg"), direction));
    commands.push_back(set(indexed(base, entry, "wind-speed-kt"), speed));
    commands.push_back(set(indexed(base, entry, "turbulence/magnitude-norm"), std::clamp(turbulenceNorm, 0.0, 1.0)));
}

void setCloudLayer(std::vector<std::string> &commands, std::size_t layer, const char *coverage, double baseFt,
                   double thicknessFt)
{
    const char *base = "/environment/clouds/layer";
    commands.push_back(set(indexed(base, layer, "coverage"), coverage));
    commands.push_back(set(indexed(base, layer, "elevation-ft"), baseFt));
    commands.push_back(set(indexed(base, layer, "thickness-ft"), std::max(0.0, thicknessFt)));
}

void weatherIsOurs(std::vector<std::string> &commands)
{
    commands.push_back(set("/environment/realwx/enabled", "false"));
    commands.push_back(set("/environment/params/metar-updates-environment", "false"));
}

double wrap360(double degrees)
{
    const double wrapped = std::fmod(degrees, 360.0);
    return wrapped < 0 ? wrapped + 360.0 : wrapped;
}

// X-Plane's cloud types: clear, cirrus, scattered, broken, overcast, stratus.
const char *xpCoverage(int type)
{
    switch (type) {
    case 1: return "cirrus";
    case 2: return "scattered";
    case 3: return "broken";
    case 4:
    case 5: return "overcast";
    default: return "clear";
    }
}

// Standard stations by place; centre and external tanks take theirs in FlightGear's order.
enum StandardStation : int {
    LeftTip = 1, LeftAux = 2, LeftMain = 3, Center = 4, RightMain = 7, RightAux = 8, RightTip = 9, External1 = 10
};
constexpr int kCenterStations = 3;
constexpr int kExternalStations = 2;

// The standard station a tank's name says it is at, 0 when it says none; `centres` and
// `externals` count the tanks of that kind named so far.
int stationNamed(const std::wstring &name, int &centres, int &externals)
{
    static const QRegularExpression nonLetters(QStringLiteral("[^a-z0-9]+"));
    const QStringList words = QString::fromStdWString(name).toLower().split(nonLetters, Qt::SkipEmptyParts);
    const auto has = [&words](const char *word) { return words.contains(QLatin1String(word)); };
    const bool left = has("left");
    const bool right = has("right");
    if (left != right) {
        if (has("tip"))
            return left ? LeftTip : RightTip;
        if (has("aux") || has("auxiliary"))
            return left ? LeftAux : RightAux;
        return left ? LeftMain : RightMain;
    }
    if (left)
        return 0;
    if (has("center") || has("centre"))
        return centres < kCenterStations ? Center + centres++ : 0;
    if (has("external"))
        return externals < kExternalStations ? External1 + externals++ : 0;
    return 0;
}

const char *oktaCoverage(int oktas)
{
    if (oktas <= 0)
        return "clear";
    if (oktas <= 2)
        return "few";
    if (oktas <= 4)
        return "scattered";
    if (oktas <= 7)
        return "broken";
    return "overcast";
}

} // namespace

std::string get(const std::string &path)
{
    return "get " + path;
}

std::string set(const std::string &path, const std::string &value)
{
    return "set " + path + ' ' + PropsClient::lineSafe(value);
}

std::string set(const std::string &path, double value)
{
    return set(path, QByteArray::number(value, 'g', 10).toStdString());
}

double number(const std::string &value, double fallback)
{
    bool ok = false;
    const double parsed = QByteArray::fromStdString(value).trimmed().toDouble(&ok);
    return ok && std::isfinite(parsed) ? parsed : fallback;
}

bool flag(const std::string &value)
{
    return value == "true" || number(value) != 0;
}

std::vector<std::string> aircraftGets()
{
    std::vector<std::string> gets;
    for (const char *path : kAircraftPaths)
        gets.push_back(get(path));
    return gets;
}

aviation::structs::AircraftData aircraftFromAnswers(const std::vector<std::string> &answers)
{
    aviation::structs::AircraftData aircraft;
    if (answers.size() < AircraftAnswers)
        return aircraft;
    const auto at = [&](AircraftAnswer index) { return number(answers[index]); };
    aircraft.Height = static_cast<std::int32_t>(at(Agl));
    aircraft.Alt = static_cast<std::int32_t>(at(Altitude));
    // JSBSim's true airspeed; another flight model has only the indicated one.
    aircraft.TAS = static_cast<std::int32_t>(number(answers[TasJsbsim], at(AirspeedKt)));
    aircraft.GS = static_cast<std::int32_t>(at(GroundSpeed));
    aircraft.HDG = at(HeadingMagnetic);
    aircraft.VS = static_cast<std::int32_t>(at(VerticalSpeedFps) * 60);
    aircraft.WindAcDir = static_cast<float>(at(WindFrom));
    aircraft.WindAcSpeed = static_cast<float>(at(WindSpeed));
    aircraft.MagVar = static_cast<float>(at(MagVar));
    aircraft.Vis = static_cast<float>(at(VisibilityM) / 1000);
    aircraft.Position = aviation::Position(at(Latitude), at(Longitude));
    aircraft.IsOnGround = flag(answers[Wow0]) || flag(answers[Wow1]) || flag(answers[Wow2]);
    aircraft.IsEngineOff = !flag(answers[EngineRunning]);
    aircraft.IsLandingLightOn = flag(answers[LandingLights]);
    aircraft.IsParkingBrakeSet = flag(answers[ParkingBrake]);
    aircraft.Name = wide(answers[Description]);
    aircraft.Type = wide(answers[AircraftName]);
    aircraft.Reg = wide(answers[Callsign]);
    aircraft.Airline = wide(answers[Operator] == "NONE" ? std::string() : answers[Operator]);
    aircraft.Model = wide(answers[AircraftId]);
    aircraft.FuelFlow = static_cast<float>(at(FuelFlow0) + at(FuelFlow1) + at(FuelFlow2) + at(FuelFlow3));
    aircraft.EmptyWeight = static_cast<float>(at(EmptyWeight));
    aircraft.MaxCrossWeight = static_cast<float>(at(MaxTakeoff));
    aircraft.TotalWeight = static_cast<float>(at(Weight));
    // The simulator's UTC clock stored as if it were the machine's local time, as the other
    // links give it and clients read it back.
    const QDateTime gmt = QDateTime::fromString(QString::fromStdString(answers[Gmt]), Qt::ISODate);
    const QDateTime time(gmt.date(), gmt.time(), Qt::LocalTime);
    aircraft.FSTime = time.isValid() ? static_cast<std::int32_t>(time.toSecsSinceEpoch()) : 0;
    aircraft.OAT = static_cast<float>(number(answers[Temperature], aircraft.OAT));
    return aircraft;
}

std::vector<std::string> radioGets()
{
    std::vector<std::string> gets;
    for (const char *path : kRadioPaths)
        gets.push_back(get(path));
    return gets;
}

aviation::structs::AircraftRadios radiosFromAnswers(const std::vector<std::string> &answers)
{
    using Radios = aviation::structs::AircraftRadios;
    Radios radios;
    if (answers.size() < kRadioCount)
        return radios;
    for (std::size_t i = 0; i < 8; ++i)
        radios[i] = static_cast<std::uint16_t>(std::lround(number(answers[i]) * 100));
    radios[Radios::Transponder] = static_cast<std::uint16_t>(std::lround(number(answers[8])));
    radios[Radios::Adf] = static_cast<std::uint16_t>(std::lround(number(answers[9])));
    return radios;
}

std::vector<std::string> radioSets(const aviation::structs::AircraftRadios &radios)
{
    using Radios = aviation::structs::AircraftRadios;
    std::vector<std::string> commands;
    for (std::size_t i = 0; i < 8; ++i)
        commands.push_back(set(kRadioPaths[i], QByteArray::number(radios[i] / 100.0, 'f', 2).toStdString()));
    commands.push_back(set(kRadioPaths[8], QByteArray::number(radios[Radios::Transponder]).toStdString()));
    commands.push_back(set(kRadioPaths[9], QByteArray::number(radios[Radios::Adf]).toStdString()));
    return commands;
}

std::vector<std::string> fuelGets()
{
    std::vector<std::string> gets;
    for (std::size_t tank = 0; tank < kMaxTanks; ++tank) {
        for (const char *field : kTankFields)
            gets.push_back(get(tankPath(tank, field)));
    }
    return gets;
}

aviation::structs::AircraftFuel fuelFromAnswers(const std::vector<std::string> &answers)
{
    aviation::structs::AircraftFuel fuel;
    if (answers.size() < kMaxTanks * kTankFieldCount)
        return fuel;
    for (std::size_t tank = 0; tank < kMaxTanks; ++tank) {
        const std::string &name = answers[tank * kTankFieldCount];
        const std::string &capacity = answers[tank * kTankFieldCount + 1];
        if (name.empty() && capacity.empty())
            break;
        aviation::structs::AircraftFuelTank entry;
        entry.Name = QString::fromStdString(name).toStdWString();
        entry.StationID = kTankStationBase + static_cast<int>(tank);
        entry.Capacity = number(capacity);
        entry.Level = number(answers[tank * kTankFieldCount + 2]) * 100;
        fuel.AddTank(entry);
        // The record has one weight per gallon for every tank; an aircraft's tanks hold one
        // fuel, so the first tank that gives a density speaks for all.
        if (fuel.FuelWeight <= 0)
            fuel.FuelWeight = std::max(0.0, number(answers[tank * kTankFieldCount + 3]));
    }
    return fuel;
}

std::array<int, aviation::structs::kStandardTankStations> standardTanks(const aviation::structs::AircraftFuel &onBoard)
{
    std::array<int, aviation::structs::kStandardTankStations> tanks;
    tanks.fill(-1);
    int centres = 0;
    int externals = 0;
    bool anyNamed = false;
    for (std::size_t tank = 0; tank < onBoard.Tanks.size(); ++tank) {
        const int station = stationNamed(onBoard.Tanks[tank].Name, centres, externals);
        anyNamed = anyNamed || station != 0;
        if (station != 0 && tanks[static_cast<std::size_t>(station - 1)] < 0)
            tanks[static_cast<std::size_t>(station - 1)] = static_cast<int>(tank);
    }
    // Names that say nothing of place leave the position: FlightGear's aircraft number a pair
    // of wing tanks left first.
    if (!anyNamed && onBoard.Tanks.size() == 1)
        tanks[Center - 1] = 0;
    if (!anyNamed && onBoard.Tanks.size() == 2) {
        tanks[LeftMain - 1] = 0;
        tanks[RightMain - 1] = 1;
    }
    return tanks;
}

FuelWrite fuelSets(const aviation::structs::AircraftFuel &fuel, const aviation::structs::AircraftFuel &onBoard)
{
    const auto standard = standardTanks(onBoard);
    const int count = static_cast<int>(onBoard.Tanks.size());
    FuelWrite write;
    for (const aviation::structs::AircraftFuelTank &tank : fuel.Tanks) {
        int index = -1;
        if (tank.StationID >= 1 && tank.StationID <= aviation::structs::kStandardTankStations)
            index = standard[static_cast<std::size_t>(tank.StationID - 1)];
        else if (tank.StationID >= kTankStationBase && tank.StationID < kTankStationBase + count)
            index = tank.StationID - kTankStationBase;
        if (index < 0) {
            write.unmatched.push_back(tank.StationID);
            continue;
        }
        write.commands.push_back(set(tankPath(static_cast<std::size_t>(index), "level-norm"),
                                     std::clamp(tank.Level / 100, 0.0, 1.0)));
    }
    if (!write.unmatched.empty())
        write.commands.clear();
    return write;
}

std::vector<std::string> payloadGets()
{
    std::vector<std::string> gets;
    for (std::size_t station = 0; station < kMaxStations; ++station) {
        for (const char *field : kStationFields)
            gets.push_back(get(stationPath(station, field)));
    }
    return gets;
}

aviation::structs::AircraftPayload payloadFromAnswers(const std::vector<std::string> &answers)
{
    aviation::structs::AircraftPayload payload;
    if (answers.size() < kMaxStations * kStationFieldCount)
        return payload;
    for (std::size_t station = 0; station < kMaxStations; ++station) {
        const std::string &name = answers[station * kStationFieldCount];
        const std::string &weight = answers[station * kStationFieldCount + 1];
        if (name.empty() && weight.empty())
            break;
        payload.AddStation(aviation::structs::AircraftPayloadStation(
            QString::fromStdString(name).toStdWString(), 0, static_cast<float>(number(weight)),
            static_cast<float>(number(answers[station * kStationFieldCount + 2]))));
    }
    payload.NumOfStation = static_cast<std::int32_t>(payload.Stations.size());
    return payload;
}

std::vector<std::string> payloadSets(const aviation::structs::AircraftPayload &payload)
{
    std::vector<std::string> commands;
    const std::size_t count = std::min(payload.Stations.size(), kMaxStations);
    for (std::size_t station = 0; station < count; ++station)
        commands.push_back(set(stationPath(station, "weight-lb"), std::max(0.0f, payload.Stations[station].Weight)));
    return commands;
}

std::vector<std::string> textSets(const std::string &text)
{
    return {set("/sim/screen/white", text)};
}

std::vector<std::string> metarSets(const std::string &metar)
{
    return {set("/environment/realwx/enabled", "false"),
            set("/environment/params/metar-updates-environment", "false"),
            set("/environment/metar/data", metar),
            get("/environment/metar/valid")};
}

std::vector<std::string> metarRestart()
{
    return {set("/environment/params/metar-updates-environment", "true")};
}

std::vector<std::string> windSets(const Wind &wind)
{
    std::vector<std::string> commands;
    weatherIsOurs(commands);
    setBoundaryWind(commands, wrap360(wind.Direction), std::max(0.0f, wind.Speed));
    return commands;
}

std::vector<std::string> xpWindSets(const std::vector<XPWindLayer> &layers)
{
    std::vector<std::string> commands;
    weatherIsOurs(commands);
    const std::size_t count = std::min(layers.size(), kAloftEntries);
    for (std::size_t i = 0; i < count; ++i) {
        const auto &values = layers[i].Values;
        // Altitude in metres above sea level, direction, speed in knots, turbulence 0..10.
        setAloftWind(commands, i, values[0] * kFeetPerMetre, wrap360(values[1]), std::max(0.0f, values[2]),
                     values[3] / 10.0);
    }
    return commands;
}

std::vector<std::string> xpWeatherSets(const XPWeather &weather)
{
    std::vector<std::string> commands = xpWindSets(weather.Winds);
    for (std::size_t i = 0; i < weather.CloudLayers.size(); ++i) {
        const XPCloudLayer &layer = weather.CloudLayers[i];
        // Type, coverage, base and tops in metres above sea level.
        setCloudLayer(commands, i, xpCoverage(layer.Value1), layer.Value3 * kFeetPerMetre,
                      (layer.Value4 - layer.Value3) * kFeetPerMetre);
    }
    const auto scalar = [&](std::size_t n) { return static_cast<double>(weather.Scalars[n - 1]); };
    if (scalar(1) > 25 && scalar(1) < 33)
        setEveryEntry(commands, "pressure-sea-level-inhg", scalar(1));
    if (scalar(2) > 0) {
        commands.push_back(set("/environment/config/boundary/entry[0]/visibility-m", scalar(2)));
        commands.push_back(set("/environment/config/boundary/entry[1]/visibility-m", scalar(2)));
    }
    setEveryEntry(commands, "temperature-sea-level-degc", scalar(3));
    setEveryEntry(commands, "dewpoint-sea-level-degc", std::min(scalar(7), scalar(3)));
    return commands;
}

std::vector<std::string> newWeatherSets(const NewWeather &weather)
{
    std::vector<std::string> commands;
    weatherIsOurs(commands);

    // Hectopascal as the client writes it, or FSUIPC's sixteenths of one.
    double hpa = weather.Pressure.get();
    if (hpa > 2000)
        hpa /= 16;
    if (hpa >= 850 && hpa <= 1100)
        setEveryEntry(commands, "pressure-sea-level-inhg", hpa / kHpaPerInHg);

    if (const unsigned range = weather.BaseVisRange.get(); range > 0) {
        // Hundredths of a statute mile.
        const double metres = range / 100.0 * kMetresPerStatuteMile;
        commands.push_back(set("/environment/config/boundary/entry[0]/visibility-m", metres));
        commands.push_back(set("/environment/config/boundary/entry[1]/visibility-m", metres));
    }

    if (weather.TempCount.get() > 0) {
        const NewTemp &surface = weather.Temps[0];
        const double temperature = static_cast<std::int16_t>(surface.Field2.get());
        const double dewpoint = std::min(temperature, static_cast<double>(static_cast<std::int16_t>(surface.Field4.get())));
        setEveryEntry(commands, "temperature-sea-level-degc", temperature);
        setEveryEntry(commands, "dewpoint-sea-level-degc", dewpoint);
    }

    // The first wind layer is the surface wind, the others go aloft in order.
    const std::size_t winds = static_cast<std::size_t>(
        std::clamp<std::int32_t>(weather.WindCount.get(), 0, NewWeather::WindCapacity));
    for (std::size_t i = 0; i < winds && i <= kAloftEntries; ++i) {
        const NewWind &layer = weather.Winds[i];
        const double direction = layer.Field4.get() * 360.0 / 65536.0;
        const double speed = layer.Field2.get();
        if (i == 0)
            setBoundaryWind(commands, direction, speed);
        else
            setAloftWind(commands, i - 1, layer.Field1.get() * kFeetPerMetre, direction, speed,
                         layer.Field5.get() / 255.0);
    }

    const std::size_t clouds = static_cast<std::size_t>(
        std::clamp<std::int32_t>(weather.CloudCount.get(), 0, NewWeather::CloudCapacity));
    for (std::size_t i = 0; i < kCloudLayers; ++i) {
        if (i >= clouds) {
            setCloudLayer(commands, i, "clear", 0, 0);
            continue;
        }
        const NewCloud &layer = weather.Clouds[i];
        // Upper and lower altitude in metres, coverage in oktas.
        setCloudLayer(commands, i, oktaCoverage(layer.Field4.get()), layer.Field2.get() * kFeetPerMetre,
                      (double(layer.Field1.get()) - double(layer.Field2.get())) * kFeetPerMetre);
    }
    return commands;
}

std::vector<std::string> customWeatherSets()
{
    return {set("/environment/realwx/enabled", "false")};
}

std::vector<std::string> environmentOff()
{
    return {set("/environment/config/enabled", "false")};
}

std::vector<std::string> environmentOn()
{
    return {set("/environment/config/enabled", "true")};
}

} // namespace flightgear
