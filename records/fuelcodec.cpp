#include "fuelcodec.h"

#include "clocale.h"
#include "debugoutput.h"
#include "decodeerror.h"
#include "splitfields.h"
#include "stationlist.h"
#include "textformat.h"
#include "widetext.h"

#include <exception>
#include <utility>

namespace aviation {

using structs::AircraftFuel;
using structs::AircraftFuelTank;

namespace {

void reportFormatFailure()
{
    OutputDebugStringA("(Message failed. Sprintf in FromAircraftFuel\n");
}

} // namespace

std::string FromAircraftFuel(const AircraftFuel &fuel)
{
    const CLocaleScope cLocale;
    std::string text;
    if (!appendFormatted(text, "NumOfStation=%i:FuelWeight=%f", static_cast<int>(fuel.Tanks.size()),
                         fuel.FuelWeight))
        reportFormatFailure();
    for (const AircraftFuelTank &tank : fuel.Tanks) {
        const std::string name = platform::wideToUtf8(tank.Name);
        if (!appendFormatted(text, ":StationID=%i|Name=%s|Capacity=%f|Level=%f", tank.StationID,
                             name.c_str(), tank.Capacity, tank.Level))
            reportFormatFailure();
    }
    commasToPoints(text);
    return text;
}

namespace ToAircraftFuel {

AircraftFuel FromString(const std::string &text)
{
    AircraftFuel fuel;
    try {
        const CLocaleScope cLocale;
        const std::vector<std::string> fields = SplitFields(text, ':');
        if (fields.size() < 2)
            return fuel;
        const int count = intAfterKey(fields[0], 13);       // "NumOfStation="
        fuel.FuelWeight = doubleAfterKey(fields[1], 11);   // "FuelWeight="
        // The count is not trusted: a missing field ends the loop, so a huge one costs nothing.
        for (long long k = 1; k <= count; ++k) {
            const std::vector<std::string> parts = SplitFields(fieldAt(fields, static_cast<std::size_t>(k + 1)), '|');
            if (parts.size() != 4)
                break;
            AircraftFuelTank tank;
            tank.StationID = intAfterKey(parts[0], 10);                     // "StationID="
            tank.Name = platform::utf8ToWide(valueAfterKey(parts[1], 5));   // "Name="
            tank.Capacity = doubleAfterKey(parts[2], 9);                    // "Capacity="
            tank.Level = doubleAfterKey(parts[3], 6);                       // "Level="
            fuel.AddTank(std::move(tank));
        }
    } catch (const std::exception &error) {
        // Peers' log scrapers match this name for fuel and payload texts alike.
        reportDecodeError("Wind::ToWind", error);
    }
    return fuel;
}

std::string whyNotWritable(const std::string &text)
{
    return whyStationListIncomplete(text, {2, "NumOfStation and FuelWeight", "tank", "StationID|Name|Capacity|Level"});
}

} // namespace ToAircraftFuel

} // namespace aviation
