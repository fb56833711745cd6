#include "stationlist.h"

#include "splitfields.h"

#include <cstdint>
#include <vector>

namespace aviation {

namespace {

constexpr std::size_t kCountKeyLength = 13; // "NumOfStation="

} // namespace

std::string whyStationListIncomplete(const std::string &text, const StationListLayout &layout)
{
    const std::vector<std::string> fields = SplitFields(text, ':');
    if (fields.size() < layout.leadingFields)
        return std::string("the text does not begin with ") + layout.leadingNames;
    std::uint32_t count = 0;
    if (!digitsAfterKey(fields[0], kCountKeyLength, count))
        return "NumOfStation does not hold a whole number";
    const std::size_t following = fields.size() - layout.leadingFields;
    if (following < count)
        return "NumOfStation=" + std::to_string(count) + " but " + std::to_string(following) + " " + layout.stationName
               + " field" + (following == 1 ? "" : "s") + " follow" + (following == 1 ? "s" : "");
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t parts = SplitFields(fields[layout.leadingFields + k], '|').size();
        if (parts != 4)
            return std::string(layout.stationName) + " field " + std::to_string(k + 1) + " has " + std::to_string(parts)
                   + " parts, not " + layout.partNames;
    }
    return std::string();
}

} // namespace aviation
