#include "silentdebugoutput.h"
#include "wind.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The decoder reads up to the first zero byte, as a C string.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const Wind wind = Wind::ToWind(text.c_str());
    if (wind.Spare != 0.0f)
        std::abort();
    return 0;
}
