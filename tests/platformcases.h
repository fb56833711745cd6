#pragma once

#include "casecheck.h"

#include <string>
#include <vector>

// What the FSUIPC client and its stand-ins take from the Windows calls of platform/, as cases
// that hold on Windows: natively they run against the Linux stand-ins (tst_platformcases), and
// cross-built under Wine against the real calls (windows/platformcases.cpp). Where the two
// disagree, the stand-in is wrong.
namespace platformcases {

// A top-level window of this process, on a thread of its own, that answers WM_APP + 1 with 1.
class TestWindow
{
public:
    virtual ~TestWindow() = default;
    virtual bool create(const std::wstring &className) = 0;
    // Harmless when there is none.
    virtual void destroy() = 0;
};

using Case = casecheck::Case<TestWindow>;

const std::vector<Case> &cases();

// Runs one case and cleans up after it (the window destroyed); its failures.
std::vector<std::string> run(const Case &testCase, TestWindow &window);

} // namespace platformcases
