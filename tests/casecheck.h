#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the plain C++ case lists (fsuipccases, platformcases) check with: they run natively
// under Qt Test and as Windows programs under Wine, so they cannot use Qt Test's macros.
namespace casecheck {

using Bytes = std::vector<unsigned char>;

// Collects a case's failures; the case ends at its first.
class Check
{
public:
    bool that(bool condition, const char *expression, int line);
    bool equal(std::uint64_t actual, std::uint64_t expected, const char *actualText, const char *expectedText,
               int line);
    bool sameBytes(const Bytes &actual, const Bytes &expected, const char *actualText, int line);

    const std::vector<std::string> &failures() const { return m_failures; }

private:
    std::vector<std::string> m_failures;
};

// A named case over what its host provides.
template <typename Host>
struct Case
{
    std::string name;
    std::function<void(Host &, Check &)> body;
};

} // namespace casecheck

// Inside a case body, with the Check named check.
#define CASE_VERIFY(condition)                                                                     \
    do {                                                                                           \
        if (!check.that((condition), #condition, __LINE__))                                        \
            return;                                                                                \
    } while (false)
#define CASE_COMPARE(actual, expected)                                                             \
    do {                                                                                           \
        if (!check.equal(std::uint64_t(actual), std::uint64_t(expected), #actual, #expected, __LINE__)) \
            return;                                                                                \
    } while (false)
#define CASE_SAME_BYTES(actual, expected)                                                          \
    do {                                                                                           \
        if (!check.sameBytes((actual), (expected), #actual, __LINE__))                             \
            return;                                                                                \
    } while (false)
