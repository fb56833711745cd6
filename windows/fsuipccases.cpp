// The shared FSUIPC cases (tests/fsuipccases.h) as a Windows program: the client over the real
// API against halvane-winfsuipc, started from the folder of this program for each case.
//   tst_fsuipccases [TEXT]   only the cases whose name holds TEXT

#include "fsuipccases.h"
#include "winstandin.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    WinStandIn standIn;
    int passed = 0;
    int failed = 0;
    for (const fsuipccases::Case &testCase : fsuipccases::cases()) {
        if (testCase.name.find(only) == std::string::npos)
            continue;
        const std::vector<std::string> failures = fsuipccases::run(testCase, standIn);
        std::printf("%s: %s\n", failures.empty() ? "PASS  " : "FAIL! ", testCase.name.c_str());
        for (const std::string &failure : failures)
            std::printf("        %s\n", failure.c_str());
        std::fflush(stdout);
        ++(failures.empty() ? passed : failed);
    }
    std::printf("tst_fsuipccases: %d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
