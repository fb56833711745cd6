#pragma once

// How the names of session objects (window classes, mappings) become names on this machine.
// Internal to the platform library. Pure functions.

#include <cstdint>
#include <string>

namespace platform {

inline std::uint32_t fnv1a32(const std::string &bytes)
{
    std::uint32_t hash = 0x811C9DC5u;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x01000193u;
    }
    return hash;
}

inline std::uint64_t fnv1a64(const std::string &bytes)
{
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

inline std::string hexDigits(std::uint64_t value, int digits)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text(static_cast<std::string::size_type>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[static_cast<std::string::size_type>(i)] = kHex[value & 0xF];
    return text;
}

// Window classes, atoms and registered messages are the same name in any case on Windows.
// Folded here for the letters of Latin-1, Latin Extended-A, Greek and Cyrillic, which covers
// every name this program meets; other characters compare exactly.
inline wchar_t upperCase(wchar_t c)
{
    const auto code = static_cast<std::uint32_t>(c);
    const auto to = [](std::uint32_t upper) { return static_cast<wchar_t>(upper); };
    if ((code >= 'a' && code <= 'z') || (code >= 0xE0 && code <= 0xFE && code != 0xF7))
        return to(code - 0x20);
    if (code == 0xFF)
        return to(0x178);
    // Latin Extended-A pairs: upper case even, then odd, with the odd stretches in between.
    const bool oddUpper = (code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17E);
    const bool evenUpper = (code >= 0x100 && code <= 0x12F) || (code >= 0x132 && code <= 0x137)
                           || (code >= 0x14A && code <= 0x177);
    if ((evenUpper && code % 2 == 1) || (oddUpper && code % 2 == 0))
        return to(code - 1);
    if (code == 0x3C2) // final sigma
        return to(0x3A3);
    if ((code >= 0x3B1 && code <= 0x3CB) || (code >= 0x430 && code <= 0x44F))
        return to(code - 0x20);
    if (code >= 0x450 && code <= 0x45F)
        return to(code - 0x50);
    return c;
}

inline std::wstring upperCase(std::wstring text)
{
    for (wchar_t &c : text)
        c = upperCase(c);
    return text;
}

// One-to-one onto [A-Za-z0-9._:-%]: '%' itself is escaped, so "a/b" and "a%2F" never meet.
// A leading '.' is escaped too, so no name becomes "." or "..".
inline std::string escapeName(const std::string &utf8)
{
    std::string escaped;
    for (std::string::size_type i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                           || c == '_' || c == ':' || c == '-' || (c == '.' && i > 0);
        if (plain) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += hexDigits(c, 2);
        }
    }
    return escaped;
}

} // namespace platform
