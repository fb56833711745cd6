#pragma once

#include "wintypes.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using VersionStrings = std::vector<std::pair<std::wstring, std::wstring>>;

// A VS_VERSIONINFO block laid out as a resource compiler writes it: the fixed info with
// file and product version major.minor.patch.build (an application for 32-bit Windows),
// then, when strings are given, a StringFileInfo with one table for (language, codePage)
// holding them in order, then VarFileInfo\Translation with (language, codePage). Keys and
// texts are UTF-16; the size is a multiple of 4. The block measures itself in a WORD, so the
// strings must leave it below 64 KiB. Pure function.
std::vector<char> makeVersionBlock(WORD major, WORD minor, WORD patch, WORD build,
                                   WORD language = 0x0409, WORD codePage = 1200,
                                   const VersionStrings &strings = {});

// Where a value lies in a VS_VERSIONINFO block.
struct VersionValue
{
    std::size_t offset = 0; // from the block's start
    std::size_t bytes = 0;  // a text may end at a NUL before
    bool text = false;      // UTF-16 text, else binary
};

// The value at path: "\\" the fixed info, "\\VarFileInfo\\Translation",
// "\\StringFileInfo\\040904B0\\FileVersion"; keys compare without regard to ASCII case.
// Nothing when the path is not there or the block is damaged. Reads nothing outside
// [block, block + length). Pure function.
std::optional<VersionValue> findVersionValue(const unsigned char *block, std::size_t length, const std::wstring &path);

// Every text value of the block, in order. Reads nothing outside [block, block + length).
// Pure function.
std::vector<VersionValue> versionTexts(const unsigned char *block, std::size_t length);

} // namespace platform
