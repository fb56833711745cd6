#include "textformat.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace aviation {

bool appendFormatted(std::string &out, const char *format, ...)
{
    // Almost every text fits the stack buffer; only longer ones pay for a second pass.
    char buffer[1000];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);

    bool ok = length >= 0;
    if (ok && static_cast<std::size_t>(length) < sizeof buffer) {
        out.append(buffer, static_cast<std::size_t>(length));
    } else if (ok) {
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(length) + 1);
        ok = std::vsnprintf(&out[start], static_cast<std::size_t>(length) + 1, format, again) == length;
        out.resize(ok ? start + static_cast<std::size_t>(length) : start);
    }
    va_end(again);
    return ok;
}

void appendInteger(std::string &out, long long value)
{
    char buffer[24];
    const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end.ptr);
}

void appendFixed(std::string &out, double value, int precision)
{
    // Room for the largest double with six decimals; anything longer takes printf's way.
    char buffer[400];
    const std::to_chars_result end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (end.ec == std::errc())
        out.append(buffer, end.ptr);
    else
        appendFormatted(out, "%.*f", precision, value);
}

void commasToPoints(std::string &text)
{
    char *p = text.data();
    char *const end = p + text.size();
    while ((p = static_cast<char *>(std::memchr(p, ',', static_cast<std::size_t>(end - p)))) != nullptr)
        *p++ = '.';
}

} // namespace aviation
