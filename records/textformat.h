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

// The wire texts use ':' '|' and '=' as separators and ',' nowhere: commas, whether from
// names or from a decimal-comma printf, all go out as '.'.
void commasToPoints(std::string &text);

} // namespace aviation
