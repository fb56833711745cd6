#include "aircraftcodec.h"

#include "clocale.h"
#include "textformat.h"
#include "widetext.h"

namespace aviation {

std::string FromAircraft(const structs::AircraftData &a)
{
    const std::string name = platform::wideToUtf8(a.Name);
    const std::string reg = platform::wideToUtf8(a.Reg);
    const std::string airline = platform::wideToUtf8(a.Airline);
    const std::string type = platform::wideToUtf8(a.Type);

    // Every client asks for this record every second: built by hand, not by printf, with
    // exactly the bytes "%i", "%0.1f", "%0.2f" and "%f" give in the C locale.
    std::string text;
    text.reserve(480 + name.size() + reg.size() + airline.size() + type.size());
    const auto integer = [&text](const char *key, long long value) {
        text += key;
        appendInteger(text, value);
    };
    const auto fixed = [&text](const char *key, double value, int precision) {
        text += key;
        appendFixed(text, value, precision);
    };
    const auto word = [&text](const char *key, const std::string &value) {
        text += key;
        text += value;
    };
    integer("Height=", a.Height);
    integer(":Alt=", a.Alt);
    integer(":TAS=", a.TAS);
    integer(":GS=", a.GS);
    fixed(":HDG=", a.HDG, 1);
    integer(":VS=", a.VS);
    fixed(":WindAcDir=", double(a.WindAcDir), 2);
    fixed(":WindAcSpeed=", double(a.WindAcSpeed), 2);
    fixed(":MagVar=", double(a.MagVar), 1);
    fixed(":Vis=", double(a.Vis), 2);
    fixed(":Lat=", a.Position.latitude(), 6);
    fixed(":Lon=", a.Position.longitude(), 6);
    integer(":IsOnGround=", int(a.IsOnGround));
    integer(":IsEngineOff=", int(a.IsEngineOff));
    integer(":IsLandingLightOn=", int(a.IsLandingLightOn));
    integer(":IsDoorOpen=", int(a.IsDoorOpen));
    integer(":IsParkingBrakeSet=", int(a.IsParkingBrakeSet));
    word(":Name=", name);
    word(":Reg=", reg);
    word(":Airline=", airline);
    word(":Type=", type);
    fixed(":FuelFlow=", double(a.FuelFlow), 6);
    fixed(":EmptyWeight=", double(a.EmptyWeight), 1);
    fixed(":MaxCrossWeight=", double(a.MaxCrossWeight), 1);
    fixed(":TotalWeight=", double(a.TotalWeight), 1);
    integer(":Landrate=", a.Landrate);
    integer(":FSTime=", a.FSTime);
    fixed(":OAT=", double(a.OAT), 1);
    commasToPoints(text);
    return text;
}

std::string FromTime(std::int64_t time)
{
    const CLocaleScope cLocale;
    std::string text;
    appendFormatted(text, "time=%lli", static_cast<long long>(time));
    return text;
}

} // namespace aviation
