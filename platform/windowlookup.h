#pragma once

// Stand-in for the window lookup the bridge uses to tell whether the simulator is running.
// Thread safe: every call talks to the X server over a connection of its own.

#ifndef HALVANE_HWND_DECLARED
#define HALVANE_HWND_DECLARED
// Stands in for the platform's window handle type; other stand-ins may need it as well.
typedef void *HWND;
#endif

// Returns the top-level window whose title is exactly windowName, or nullptr when there is
// none or no X display to ask.
HWND FindWindowW(const wchar_t *className, const wchar_t *windowName);
