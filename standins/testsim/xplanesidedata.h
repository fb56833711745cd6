#pragma once

#include <QByteArray>

#include <optional>

struct AircraftState;

// The aircraft model as X-Plane's datarefs show it, in X-Plane's units (metres, m/s, kg), every
// value a float as X-Plane sends it. "path[n]" is element n of an array dataref.
namespace xplaneside {

// The value of a dataref; nothing for one X-Plane does not have (here).
std::optional<float> read(const AircraftState &state, int internalVersion, const QByteArray &path);
// Sets a writable dataref; false, with nothing changed, for any other.
bool write(AircraftState &state, const QByteArray &path, float value);

} // namespace xplaneside
