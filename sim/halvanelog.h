#pragma once

#include <QLoggingCategory>

// The program's own diagnostics ("halvane"): debug and info off unless HALVANE_DEBUG_OUTPUT=1 or
// QT_LOGGING_RULES="halvane.debug=true" turns them on; warnings and worse always on.
Q_DECLARE_LOGGING_CATEGORY(lcHalvane)
