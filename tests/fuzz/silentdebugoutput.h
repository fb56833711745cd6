#pragma once

#include "debugoutput.h"

#include <string>

// The decoders report every malformed field to the debugger output; at fuzzing rates that
// would bury libFuzzer's own report on standard error.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    platform::setDebugOutputSink([](const std::string &) {});
    return 0;
}
