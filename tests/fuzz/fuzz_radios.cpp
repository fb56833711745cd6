#include "radioscodec.h"
#include "silentdebugoutput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using aviation::structs::AircraftRadios;
    const std::string text(reinterpret_cast<const char *>(data), size);
    // The text has no field for the spare slot: a value landing there was written out of place.
    if (aviation::ToAircraftRadios::FromString(text)[AircraftRadios::Spare] != 384)
        std::abort();
    return 0;
}
