#include "radioscodec.h"

#include "clocale.h"
#include "decodeerror.h"
#include "splitfields.h"
#include "textformat.h"

#include <exception>

namespace aviation {

using structs::AircraftRadios;

std::string FromAircraftRadios(const AircraftRadios &r)
{
    const CLocaleScope cLocale;
    std::string text;
    appendFormatted(text,
                    "comm1active=%i:comm1standby=%i:comm2active=%i:comm2standby=%i:nav1active=%i:"
                    "nav1standby=%i:nav2active=%i:nav2standby=%i:adf=%i:transponder=%i",
                    r[AircraftRadios::Comm1Active], r[AircraftRadios::Comm1Standby],
                    r[AircraftRadios::Comm2Active], r[AircraftRadios::Comm2Standby],
                    r[AircraftRadios::Nav1Active], r[AircraftRadios::Nav1Standby],
                    r[AircraftRadios::Nav2Active], r[AircraftRadios::Nav2Standby], r[AircraftRadios::Adf],
                    r[AircraftRadios::Transponder]);
    return text;
}

namespace ToAircraftRadios {

namespace {

struct FieldLayout
{
    std::size_t keyLength;
    AircraftRadios::Index index;
};

// In wire order; the key lengths are those of "comm1active=", "comm1standby=" and so on.
constexpr FieldLayout kFields[] = {
    {12, AircraftRadios::Comm1Active}, {13, AircraftRadios::Comm1Standby},
    {12, AircraftRadios::Comm2Active}, {13, AircraftRadios::Comm2Standby},
    {11, AircraftRadios::Nav1Active},  {12, AircraftRadios::Nav1Standby},
    {11, AircraftRadios::Nav2Active},  {12, AircraftRadios::Nav2Standby},
    {4, AircraftRadios::Adf},          {12, AircraftRadios::Transponder},
};
constexpr std::size_t kFieldCount = sizeof kFields / sizeof kFields[0];

} // namespace

AircraftRadios FromString(const std::string &text)
{
    AircraftRadios radios;
    try {
        const CLocaleScope cLocale;
        const std::vector<std::string> fields = SplitFields(text, ':');
        if (fields.size() < kFieldCount)
            return radios;
        // Only the low 16 bits are kept: 65537 reads as 1.
        for (std::size_t i = 0; i < kFieldCount; ++i)
            radios[kFields[i].index] = static_cast<std::uint16_t>(intAfterKey(fields[i], kFields[i].keyLength));
    } catch (const std::exception &error) {
        reportDecodeError("ToAircraftRadios::FromString", error);
    }
    return radios;
}

} // namespace ToAircraftRadios

} // namespace aviation
