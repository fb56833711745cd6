#include "radioscodec.h"

#include "clocale.h"
#include "decodeerror.h"
#include "splitfields.h"
#include "textformat.h"

#include <cstdint>
#include <exception>
#include <string>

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

struct Band
{
    std::uint32_t lowest;
    std::uint32_t highest;
    const char *text; // for a client's developer
};

// In the record's units: 10 kHz steps for COM and NAV, kHz for the ADF. The ADF's top is the
// four BCD digits of the FSUIPC word it is written into.
constexpr Band kCom{11800, 13699, "11800-13699 (118.00-136.99 MHz)"};
constexpr Band kNav{10800, 11795, "10800-11795 (108.00-117.95 MHz)"};
constexpr Band kAdf{0, 9999, "0-9999 (kHz)"};
constexpr Band kTransponder{0, 7777, "0000-7777 (four octal digits)"};

struct FieldLayout
{
    const char *key;
    AircraftRadios::Index index;
    Band band;
};

// In wire order; a key's length is what FromString drops.
constexpr FieldLayout kFields[] = {
    {"comm1active=", AircraftRadios::Comm1Active, kCom}, {"comm1standby=", AircraftRadios::Comm1Standby, kCom},
    {"comm2active=", AircraftRadios::Comm2Active, kCom}, {"comm2standby=", AircraftRadios::Comm2Standby, kCom},
    {"nav1active=", AircraftRadios::Nav1Active, kNav},   {"nav1standby=", AircraftRadios::Nav1Standby, kNav},
    {"nav2active=", AircraftRadios::Nav2Active, kNav},   {"nav2standby=", AircraftRadios::Nav2Standby, kNav},
    {"adf=", AircraftRadios::Adf, kAdf},                 {"transponder=", AircraftRadios::Transponder, kTransponder},
};
constexpr std::size_t kFieldCount = sizeof kFields / sizeof kFields[0];

std::size_t keyLength(const FieldLayout &field)
{
    return std::char_traits<char>::length(field.key);
}

// A squawk's digits each select one of eight codes.
bool octalDigits(std::uint32_t value)
{
    for (; value != 0; value /= 10) {
        if (value % 10 > 7)
            return false;
    }
    return true;
}

// "comm1active" of "comm1active=".
std::string fieldName(const FieldLayout &field)
{
    return std::string(field.key, keyLength(field) - 1);
}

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
            radios[kFields[i].index] = static_cast<std::uint16_t>(intAfterKey(fields[i], keyLength(kFields[i])));
    } catch (const std::exception &error) {
        reportDecodeError("ToAircraftRadios::FromString", error);
    }
    return radios;
}

std::string whyNotWritable(const std::string &text)
{
    const std::vector<std::string> fields = SplitFields(text, ':');
    if (fields.size() < kFieldCount)
        return "the text has " + std::to_string(fields.size()) + " of the ten radio fields";
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const FieldLayout &field = kFields[i];
        std::uint32_t value = 0;
        if (!digitsAfterKey(fields[i], keyLength(field), value))
            return "field " + std::to_string(i + 1) + " (" + fieldName(field) + ") does not hold a whole number";
        if (value < field.band.lowest || value > field.band.highest
            || (field.index == AircraftRadios::Transponder && !octalDigits(value)))
            return fieldName(field) + " " + std::to_string(value) + " is outside " + field.band.text;
    }
    return std::string();
}

} // namespace ToAircraftRadios

} // namespace aviation
