#pragma once

#include <cstddef>
#include <string>

namespace aviation {

// The fuel and payload texts: "NumOfStation=n", more leading fields, then n station fields of
// four '|'-separated parts each.
struct StationListLayout
{
    std::size_t leadingFields;   // NumOfStation's included
    const char *leadingNames;    // "NumOfStation and FuelWeight"
    const char *stationName;     // "tank"
    const char *partNames;       // "StationID|Name|Capacity|Level"
};

// Why the text is not such a list read whole, empty when it is. Station fields past the n
// announced are not looked at, as the decoders do not read them.
std::string whyStationListIncomplete(const std::string &text, const StationListLayout &layout);

} // namespace aviation
