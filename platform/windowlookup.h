#pragma once

#ifdef _WIN32

// The real call.
#include "winapi.h"

#else

// Stand-in for the window lookup the bridge uses to tell whether the simulator is running.
// Thread safe: every call talks to the X server over a connection of its own.

#include "wintypes.h"

// Returns the top-level window whose title is exactly windowName, or nullptr when there is
// none or no X display to ask.
HWND FindWindowW(const wchar_t *className, const wchar_t *windowName);

#endif // _WIN32
