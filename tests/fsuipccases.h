#pragma once

#include "casecheck.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The FSUIPC client's cases that must hold against any FSUIPC window. Plain C++: natively they
// run against halvane-testsim (tst_fsuipccases), and cross-built as a Windows program under
// Wine against the Win32 window stand-in (windows/fsuipccases.cpp), so that the client, both
// stand-ins and both platforms are held to the same answers.
namespace fsuipccases {

// A stand-in of FSUIPC's window in a process of its own; each host drives its platform's.
class StandIn
{
public:
    virtual ~StandIn() = default;
    // Starts one with these options (as halvane-testsim takes them) and waits until its window
    // is up; false when it did not come up.
    virtual bool start(const std::vector<std::string> &options) = 0;
    // Sends a command line ("fsuipc silent") and waits until it was taken.
    virtual bool command(const std::string &line) = 0;
    // Ends it; its window is gone when this returns. Harmless when none runs.
    virtual void stop() = 0;
};

using Case = casecheck::Case<StandIn>;

const std::vector<Case> &cases();

// Runs one case and cleans up after it (the link closed, the stand-in stopped); its failures.
std::vector<std::string> run(const Case &testCase, StandIn &standIn);

} // namespace fsuipccases
