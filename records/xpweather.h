#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The client's second weather layout. Nothing in the bridge reads these values; they are kept
// by their position in the client's text for whoever takes them.

struct XPCloudLayer
{
    std::int32_t Value1 = 0;
    float Value2 = 0;
    float Value3 = 0;
    float Value4 = 0;
};

struct XPWindLayer
{
    // Values 9 and 10 are never carried by the text; the eleventh starts at -100.
    std::array<float, 11> Values{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -100.0f};
};

static_assert(sizeof(XPCloudLayer) == 16);
static_assert(sizeof(XPWindLayer) == 44);

struct XPWeather
{
    // Named apart from the cloud parser XPWeather::Clouds below.
    std::array<XPCloudLayer, 3> CloudLayers{};
    std::vector<XPWindLayer> Winds;
    // Scalars[n - 1] is scalar n of the client's layout; scalar 4 is never sent.
    std::array<float, 15> Scalars{29.92f, 80000.0f, 15.0f, -99.0f, -99.0f, 100000.0f, 5.0f, 0, 0, 0, 0, 0, 0, 0, 0};
    std::string Text;

    // One cloud item: nothing when it has not exactly four ":"-separated fields, which ends the
    // message. A field too short for its key is reported to the debugger output and leaves the
    // rest of the layer zero. Never throws.
    static std::optional<XPCloudLayer> Clouds(const std::string &item);

    // The keyed wind layers of the first brace group in text, as a wind-only message carries
    // them. Placeholder items are skipped, an item without exactly six fields ends the list, and
    // an item with a field too short for its key is reported to the debugger output and left
    // out. A text without a brace group gives no layers and a debug line. Never throws.
    static std::vector<XPWindLayer> Wind(const std::string &text);
};

namespace ToXPWeather {

// How the wind group's items are written.
enum WindLayers {
    KeyedWindLayers, // six "key=value" fields, values 1 to 6
    BareWindLayers,  // eight plain numbers, values 1 to 8
};

// A 14-field header, then the cloud group and the wind group in braces. Reads as far as it can,
// keeping the initial values for the rest; errors go to the debugger output. A cloud item of
// the wrong shape ends reading quietly. Never throws.
XPWeather FromString(const std::string &text, WindLayers windLayers);

} // namespace ToXPWeather
