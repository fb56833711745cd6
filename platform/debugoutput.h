#pragma once

#ifdef _WIN32

// The real calls: a debugger, or a viewer of debug output, shows what they write.
#include "winapi.h"

#else

#include <functional>
#include <string>

// Stand-ins for the debugger output calls. Thread safe.
void OutputDebugStringA(const char *text);
void OutputDebugStringW(const wchar_t *text);

namespace platform {

using DebugOutputSink = std::function<void(const std::string &utf8Text)>;

// Installs a sink for everything written to the debugger output and returns the previous one;
// an empty sink restores the default, standard error. Thread safe.
DebugOutputSink setDebugOutputSink(DebugOutputSink sink);

} // namespace platform

#endif // _WIN32
