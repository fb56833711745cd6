#include "payloadcodec.h"

#include "clocale.h"
#include "decodeerror.h"
#include "splitfields.h"
#include "stationlist.h"
#include "textformat.h"
#include "widetext.h"

#include <cfloat>
#include <exception>
#include <limits>

namespace aviation {

using structs::AircraftPayload;
using structs::AircraftPayloadStation;

std::string FromAircraftPayload(const AircraftPayload &payload)
{
    const CLocaleScope cLocale;
    std::string text;
    appendFormatted(text, "NumOfStation=%i", payload.NumOfStation);
    for (const AircraftPayloadStation &station : payload.Stations) {
        const std::string name = platform::wideToUtf8(station.Name);
        appendFormatted(text, ":StationName=%s|Type=%i|MaxWeight=%f|Weight=%f", name.c_str(), station.Type,
                        static_cast<double>(station.MaxWeight), static_cast<double>(station.Weight));
    }
    commasToPoints(text);
    return text;
}

namespace ToAircraftPayload {

namespace {

// A double beyond float's range would be undefined behaviour to convert; saturate instead.
float toFloat(double value)
{
    if (value > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace

AircraftPayload FromString(const std::string &text)
{
    AircraftPayload payload;
    try {
        const CLocaleScope cLocale;
        const std::vector<std::string> fields = SplitFields(text, ':');
        if (fields.empty())
            return payload;
        const int count = intAfterKey(fields[0], 13); // "NumOfStation="
        for (long long k = 1; k <= count; ++k) {
            const std::vector<std::string> parts = SplitFields(fieldAt(fields, static_cast<std::size_t>(k)), '|');
            if (parts.size() != 4)
                break;
            std::wstring name = platform::utf8ToWide(valueAfterKey(parts[0], 12)); // "StationName="
            const int type = intAfterKey(parts[1], 5);                             // "Type="
            const double maxWeight = doubleAfterKey(parts[2], 10);                 // "MaxWeight="
            const double weight = doubleAfterKey(parts[3], 7);                     // "Weight="
            payload.AddStation(AircraftPayloadStation(std::move(name), type, toFloat(weight), toFloat(maxWeight)));
        }
    } catch (const std::exception &error) {
        // Same name as the fuel decoder's on purpose: peers' log scrapers match it.
        reportDecodeError("Wind::ToWind", error);
    }
    return payload;
}

std::string whyNotWritable(const std::string &text)
{
    return whyStationListIncomplete(text, {1, "NumOfStation", "station", "StationName|Type|MaxWeight|Weight"});
}

} // namespace ToAircraftPayload

} // namespace aviation
