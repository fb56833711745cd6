#include "casecheck.h"

#include <cstdio>

namespace casecheck {

namespace {

std::string hex(std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

bool Check::that(bool condition, const char *expression, int line)
{
    if (!condition)
        m_failures.push_back("line " + std::to_string(line) + ": " + expression + " is false");
    return condition;
}

bool Check::equal(std::uint64_t actual, std::uint64_t expected, const char *actualText, const char *expectedText,
                  int line)
{
    if (actual != expected) {
        m_failures.push_back("line " + std::to_string(line) + ": " + actualText + " is " + std::to_string(actual) + " ("
                             + hex(actual) + "), expected " + expectedText + " = " + std::to_string(expected) + " ("
                             + hex(expected) + ")");
    }
    return actual == expected;
}

bool Check::sameBytes(const Bytes &actual, const Bytes &expected, const char *actualText, int line)
{
    if (actual == expected)
        return true;
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    std::string where = "the sizes differ (" + std::to_string(actual.size()) + ", expected "
                        + std::to_string(expected.size()) + ")";
    if (at < actual.size() && at < expected.size())
        where = "byte " + std::to_string(at) + " is " + hex(actual[at]) + ", expected " + hex(expected[at]);
    m_failures.push_back("line " + std::to_string(line) + ": " + actualText + ": " + where);
    return false;
}

} // namespace casecheck
