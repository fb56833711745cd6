#include "aircraftcodec.h"

#include "clocale.h"
#include "textformat.h"
#include "widetext.h"

namespace aviation {

std::string FromAircraft(const structs::AircraftData &a)
{
    const CLocaleScope cLocale;
    const std::string name = platform::wideToUtf8(a.Name);
    const std::string reg = platform::wideToUtf8(a.Reg);
    const std::string airline = platform::wideToUtf8(a.Airline);
    const std::string type = platform::wideToUtf8(a.Type);

    std::string text;
    appendFormatted(text,
                    "Height=%i:Alt=%i:TAS=%i:GS=%i:HDG=%0.1f:VS=%i:WindAcDir=%0.2f:WindAcSpeed=%0.2f:"
                    "MagVar=%0.1f:Vis=%.2f:Lat=%f:Lon=%f:IsOnGround=%i:IsEngineOff=%i:"
                    "IsLandingLightOn=%i:IsDoorOpen=%i:IsParkingBrakeSet=%i:Name=%s:Reg=%s:"
                    "Airline=%s:Type=%s:FuelFlow=%f:EmptyWeight=%.1f:MaxCrossWeight=%.1f:"
                    "TotalWeight=%.1f:Landrate=%i:FSTime=%i:OAT=%0.1f",
                    a.Height, a.Alt, a.TAS, a.GS, a.HDG, a.VS, static_cast<double>(a.WindAcDir),
                    static_cast<double>(a.WindAcSpeed), static_cast<double>(a.MagVar),
                    static_cast<double>(a.Vis), a.Position.latitude(), a.Position.longitude(),
                    int(a.IsOnGround), int(a.IsEngineOff), int(a.IsLandingLightOn), int(a.IsDoorOpen),
                    int(a.IsParkingBrakeSet), name.c_str(), reg.c_str(), airline.c_str(), type.c_str(),
                    static_cast<double>(a.FuelFlow), static_cast<double>(a.EmptyWeight),
                    static_cast<double>(a.MaxCrossWeight), static_cast<double>(a.TotalWeight),
                    a.Landrate, a.FSTime, static_cast<double>(a.OAT));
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
