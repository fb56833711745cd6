#include "silentdebugoutput.h"
#include "xpweather.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::vector<XPWindLayer> winds = XPWeather::Wind(text);

    const auto items = static_cast<std::size_t>(std::count(text.begin(), text.end(), '|')) + 1;
    if (winds.size() > items)
        std::abort();
    // Keyed items carry six values; the rest keep their initial values.
    for (const XPWindLayer &layer : winds) {
        if (layer.Values[6] != 0.0f || layer.Values[7] != 0.0f || layer.Values[8] != 0.0f ||
            layer.Values[9] != 0.0f || layer.Values[10] != -100.0f)
            std::abort();
    }
    return 0;
}
