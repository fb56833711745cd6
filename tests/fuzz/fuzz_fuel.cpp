#include "fuelcodec.h"
#include "silentdebugoutput.h"
#include "splitfields.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const aviation::structs::AircraftFuel fuel = aviation::ToAircraftFuel::FromString(text);
    // Each tank needs a field of its own, whatever count the text announces.
    if (fuel.Tanks.size() > aviation::SplitFields(text, ':').size())
        std::abort();
    return 0;
}
