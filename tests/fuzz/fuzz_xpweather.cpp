#include "silentdebugoutput.h"
#include "xpweather.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Values 9 to 11 are never read from the text; a layer written past its fields would change them.
void checkWinds(const std::vector<XPWindLayer> &winds, const std::string &text)
{
    const auto items = static_cast<std::size_t>(std::count(text.begin(), text.end(), '|')) + 1;
    if (winds.size() > items)
        std::abort();
    for (const XPWindLayer &layer : winds) {
        if (layer.Values[8] != 0.0f || layer.Values[9] != 0.0f || layer.Values[10] != -100.0f)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    checkWinds(ToXPWeather::FromString(text, ToXPWeather::KeyedWindLayers).Winds, text);
    checkWinds(ToXPWeather::FromString(text, ToXPWeather::BareWindLayers).Winds, text);
    return 0;
}
