#pragma once

#include <string>

namespace aviation {

// printf-style formatting appended to out, never cut however long the result.
// Returns false, appending nothing, when vsnprintf reports failure.
bool appendFormatted(std::string &out, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// What printf's "%i" and "%.<precision>f" append in the C locale, without printf's cost
// (parsing the format and exact decimal arithmetic for every number).
void appendInteger(std::string &out, long long value);
void appendFixed(std::string &out, double value, int precision);

// The wire texts use ':' '|' and '=' as separators and ',' nowhere: commas, whether from
// names or from a decimal-comma printf, all go out as '.'.
void commasToPoints(std::string &text);

} // namespace aviation
