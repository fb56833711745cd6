#pragma once

#include <functional>
#include <string>

#ifdef _WIN32

// The real calls: a debugger, or a viewer of debug output, shows what they write.
#include "winapi.h"

#else

// Stand-ins for the debugger output calls. Thread safe.
void OutputDebugStringA(const char *text);
void OutputDebugStringW(const wchar_t *text);

namespace platform {

using DebugOutputSink = std::function<void(const std::string &utf8Text)>;

// Installs a sink for everything written to the debugger output and returns the previous one;
// an empty sink restores the default, writeTrace. Thread safe.
DebugOutputSink setDebugOutputSink(DebugOutputSink sink);

} // namespace platform

#endif // _WIN32

namespace platform {

// A trace text: nothing unless HALVANE_DEBUG_OUTPUT is 1, then standard error, each of its
// lines as "debug: " and the line, its leading and trailing line breaks dropped. Standard
// output stays the program's own. Thread safe.
void writeTrace(const std::string &utf8Text);
// What writeTrace writes, whatever HALVANE_DEBUG_OUTPUT says: for texts a filter of their own let
// through. Thread safe.
void printTrace(const std::string &utf8Text);
// Whether HALVANE_DEBUG_OUTPUT is 1.
bool traceOutputAsked();

} // namespace platform
