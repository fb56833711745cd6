#include "aircraftbatch.h"

namespace fsuipc {

std::array<Read, kAircraftReadCount> aircraftReads(AircraftRaw &raw)
{
    return {{
        readInto(0x0560, raw.latitude),
        readInto(0x0568, raw.longitude),
        readInto(0x02C8, raw.verticalSpeed),
        readInto(0x030C, raw.landingRate),
        readInto(0x31E4, raw.height),
        readInto(0x0570, raw.altitude),
        readInto(0x02B4, raw.groundSpeed),
        readInto(0x02B8, raw.trueAirspeed),
        readInto(0x0580, raw.heading),
        readInto(0x2DE0, raw.windDirection),
        readInto(0x2DE8, raw.windSpeed),
        readInto(0x34A8, raw.outsideTemperature),
        readInto(0x0366, raw.onGround),
        readInto(0x02A0, raw.magneticVariation),
        readInto(0x2DF0, raw.visibilityMetres),
        readInto(0x0E8A, raw.visibilityHundredthsMile),
        readInto(0x0BC8, raw.parkingBrake),
        readInto(0x0894, raw.engineCombustion),
        readInto(0x028C, raw.landingLights),
        readInto(0x3367, raw.doors),
        readInto(0x3D00, raw.title),
        readInto(0x313C, raw.registration),
        readInto(0x3148, raw.airline),
        readInto(0x3160, raw.type),
        readInto(0x1270, raw.fuelFlow),
        readInto(0x1330, raw.emptyWeight),
        readInto(0x1334, raw.maxGrossWeight),
        readInto(0x30C0, raw.totalWeight),
        readInto(0x023A, raw.secondHourMinute),
        readInto(0x023D, raw.day),
        readInto(0x0240, raw.year),
        readInto(0x0242, raw.month),
    }};
}

} // namespace fsuipc
