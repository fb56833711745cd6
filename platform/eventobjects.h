#pragma once

#include "wintypes.h"

namespace platform {

// Closes an event handle of events.cpp; false when the handle is not an event's. CloseHandle
// (filemapping.cpp) tries this first.
bool closeEvent(HANDLE handle);

} // namespace platform
