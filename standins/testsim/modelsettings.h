#pragma once

#include <QString>

struct AircraftState;

// The keys of the control channel's "set KEY VALUE", each turned into a change of the state.
namespace modelsettings {

// Applies one setting; an empty text when done, else why it was refused (the state is then
// unchanged).
QString apply(AircraftState &state, const QString &key, const QString &value);

// One line per key, for --help.
QString reference();

} // namespace modelsettings
