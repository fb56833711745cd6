#include "weathertext.h"

#include <algorithm>
#include <stdexcept>

namespace aviation {

BraceGroup findBraceGroup(const std::string &text, std::size_t from)
{
    const std::size_t open = text.find('{', from);
    const std::size_t close = text.find('}', from);
    if (open == std::string::npos || close == std::string::npos || close < open)
        throw std::out_of_range("invalid string position"); // the wording peers' log scrapers know
    return {open, close};
}

std::size_t afterGroup(const std::string &text, const BraceGroup &group)
{
    return std::min(group.close + 2, text.size());
}

} // namespace aviation
