#pragma once

#include <string>

// Wide strings <-> UTF-8, the 8-bit text of this program on every host.
// Malformed input becomes U+FFFD rather than being dropped. Pure functions.
namespace platform {

std::string wideToUtf8(const std::wstring &text);
std::wstring utf8ToWide(const std::string &text);

} // namespace platform
