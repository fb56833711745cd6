#pragma once

#include <cstddef>
#include <string>

// Pieces shared by the weather decoders, whose messages carry their layers in brace groups.
namespace aviation {

// Items this short stand for an empty layer: the client pads groups with them.
constexpr std::size_t kPlaceholderItemLength = 10;

struct BraceGroup
{
    std::size_t open;  // the '{'
    std::size_t close; // the '}'
};

// The first '{' and the first '}' at or after from. A missing brace, or a '}' before the '{',
// throws std::out_of_range("invalid string position"), as reading such a group by position would.
BraceGroup findBraceGroup(const std::string &text, std::size_t from);

// Where the next group's search starts: past the '}' and the one separator that follows it,
// which is skipped unread.
std::size_t afterGroup(const std::string &text, const BraceGroup &group);

} // namespace aviation
