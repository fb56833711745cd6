#include "xpweather.h"

#include "clocale.h"
#include "decodeerror.h"
#include "splitfields.h"
#include "weathertext.h"

#include <exception>
#include <iterator>
#include <stdexcept>
#include <string_view>

using aviation::BraceGroup;
using aviation::doubleAfterKey;
using aviation::FieldReader;
using aviation::FieldViews;
using aviation::intAfterKey;

namespace {

struct WindItemLayout
{
    std::size_t fieldCount;
    std::array<std::size_t, 8> keyLengths;
};

constexpr WindItemLayout kKeyedWind{6, {4, 4, 6, 11, 9, 11}};
constexpr WindItemLayout kBareWind{8, {0, 0, 0, 0, 0, 0, 0, 0}};

// A group's text runs from after its '{' through its '}'; the '}' then ends the last number.
std::string_view groupText(const std::string &text, const BraceGroup &group)
{
    return std::string_view(text).substr(group.open + 1, group.close - group.open);
}

std::vector<XPWindLayer> readWindItems(std::string_view group, const WindItemLayout &layout)
{
    std::vector<XPWindLayer> layers;
    FieldReader items(group, '|');
    std::string_view item;
    while (items.next(item)) {
        if (item.size() <= aviation::kPlaceholderItemLength)
            continue;
        const FieldViews<8> fields(item, ':');
        if (fields.size() != layout.fieldCount)
            break;
        try {
            XPWindLayer layer;
            for (std::size_t i = 0; i < layout.fieldCount; ++i)
                layer.Values[i] = static_cast<float>(doubleAfterKey(fields[i], layout.keyLengths[i]));
            layers.push_back(layer);
        } catch (const std::out_of_range &error) {
            aviation::reportDecodeError("XPWeather::Wind", error);
        }
    }
    return layers;
}

struct HeaderField
{
    std::size_t keyLength;
    std::size_t scalar; // 1-based, as the layout numbers them
    bool integer;       // read with atoi: a fraction is dropped
};

// In the order the header carries them.
constexpr HeaderField kHeader[] = {
    {6, 1, false},  {4, 2, false},   {5, 3, false},   {4, 7, false},  {12, 8, false},
    {20, 9, false}, {22, 10, false}, {18, 11, false}, {8, 12, true},  {11, 15, false},
    {10, 14, false}, {11, 13, true}, {10, 5, true},   {14, 6, true},
};

constexpr std::size_t kCloudItems = 3;

std::optional<XPCloudLayer> cloudLayer(std::string_view item)
{
    XPCloudLayer layer;
    try {
        const CLocaleScope cLocale;
        const FieldViews<4> f(item, ':');
        if (f.size() != 4)
            return std::nullopt;
        layer.Value1 = intAfterKey(f[0], 5);
        layer.Value2 = static_cast<float>(doubleAfterKey(f[1], 9));
        layer.Value3 = static_cast<float>(doubleAfterKey(f[2], 5));
        layer.Value4 = static_cast<float>(doubleAfterKey(f[3], 4));
    } catch (const std::exception &error) {
        aviation::reportDecodeError("XPWeather::Clouds", error);
    }
    return layer;
}

} // namespace

std::optional<XPCloudLayer> XPWeather::Clouds(const std::string &item)
{
    return cloudLayer(item);
}

std::vector<XPWindLayer> XPWeather::Wind(const std::string &text)
{
    try {
        const CLocaleScope cLocale;
        return readWindItems(groupText(text, aviation::findBraceGroup(text, 0)), kKeyedWind);
    } catch (const std::exception &error) {
        aviation::reportDecodeError("XPWeather::Wind", error);
    }
    return {};
}

namespace ToXPWeather {

XPWeather FromString(const std::string &text, WindLayers windLayers)
{
    XPWeather weather;
    try {
        const CLocaleScope cLocale;
        const std::size_t firstBrace = text.find('{');
        if (firstBrace == std::string::npos)
            return weather;

        const FieldViews<std::size(kHeader)> header(std::string_view(text).substr(0, firstBrace), ':');
        for (std::size_t i = 0; i < std::size(kHeader); ++i) {
            const HeaderField &field = kHeader[i];
            const std::string_view item = header.at(i);
            const float value = field.integer ? static_cast<float>(intAfterKey(item, field.keyLength))
                                              : static_cast<float>(doubleAfterKey(item, field.keyLength));
            weather.Scalars[field.scalar - 1] = value;
        }

        const BraceGroup clouds = aviation::findBraceGroup(text, 0);
        const FieldViews<kCloudItems> cloudItems(groupText(text, clouds), '|');
        for (std::size_t i = 0; i < kCloudItems; ++i) {
            const std::string_view item = cloudItems.at(i);
            if (item.size() <= aviation::kPlaceholderItemLength)
                continue;
            const std::optional<XPCloudLayer> layer = cloudLayer(item);
            if (!layer)
                return weather; // the rest is laid out some other way: keep what was read
            weather.CloudLayers[i] = *layer;
        }

        const BraceGroup winds = aviation::findBraceGroup(text, aviation::afterGroup(text, clouds));
        weather.Winds = readWindItems(groupText(text, winds),
                                      windLayers == KeyedWindLayers ? kKeyedWind : kBareWind);
    } catch (const std::exception &error) {
        aviation::reportDecodeError("ToXPWeather::FromString", error);
    }
    return weather;
}

} // namespace ToXPWeather
