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
