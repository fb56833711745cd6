#pragma once

#include "xplanedatarefs.h"

#include <vector>

struct NewWeather;
struct Wind;
struct XPWeather;
struct XPWindLayer;

// The bridge's weather messages as X-Plane's weather datarefs: X-Plane 11's sim/weather/*, or
// X-Plane 12's sim/weather/region/* (12 keeps the old ones read-only). Mapped as the FlightGear
// link maps them. Pure functions.
namespace xplane {

struct WeatherWrites
{
    // Sent first and never read back: X-Plane 12's update_immediately.
    Writes unconfirmed;
    // Shown by the subscription within a write's wait.
    Writes now;
    // X-Plane 12's clouds, which it applies only at its next weather update.
    Writes atUpdate;
};

// X-Plane 12 and later take the region datarefs; `majorVersion` 0 (unknown) counts as 11.
WeatherWrites windWrites(const Wind &wind, int majorVersion);
WeatherWrites xpWindWrites(const std::vector<XPWindLayer> &layers, int majorVersion);
WeatherWrites xpWeatherWrites(const XPWeather &weather, int majorVersion);
WeatherWrites newWeatherWrites(const NewWeather &weather, int majorVersion);

} // namespace xplane
