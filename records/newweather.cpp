#include "newweather.h"

#include "clocale.h"
#include "decodeerror.h"
#include "splitfields.h"
#include "weathertext.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

using aviation::BraceGroup;
using aviation::doubleAfterKey;
using aviation::FieldReader;
using aviation::FieldViews;
using aviation::intAfterKey;
using aviation::LittleEndian;

namespace {

template <typename T>
void storeInt(LittleEndian<T> &target, std::string_view field, std::size_t keyLength)
{
    target.setTruncated(intAfterKey(field, keyLength));
}

// Up to four characters into a zeroed field: a three-letter station still ends in a zero byte.
void storeIcao(std::array<char, 4> &target, std::string_view value)
{
    std::memcpy(target.data(), value.data(), std::min(value.size(), target.size()));
}

// The layers, read from views into the message; each has its own error report.
::NewTemp tempLayer(std::string_view item)
{
    ::NewTemp layer;
    try {
        const CLocaleScope cLocale;
        const FieldViews<4> f(item, ':');
        if (f.size() != 4)
            return layer;
        storeInt(layer.Field1, f[0], 4);
        storeInt(layer.Field2, f[1], 4);
        storeInt(layer.Field3, f[2], 12);
        storeInt(layer.Field4, f[3], 4);
    } catch (const std::exception &error) {
        aviation::reportDecodeError("NewWeather::NewTemp", error);
    }
    return layer;
}

::NewWind windLayer(std::string_view item)
{
    ::NewWind layer;
    try {
        const CLocaleScope cLocale;
        const FieldViews<9> f(item, ':');
        if (f.size() != 9)
            return layer;
        storeInt(layer.Field1, f[0], 9);
        storeInt(layer.Field2, f[1], 6);
        storeInt(layer.Field3, f[2], 5);
        storeInt(layer.Field4, f[3], 4);
        storeInt(layer.Field5, f[4], 11);
        storeInt(layer.Field6, f[5], 6);
        storeInt(layer.Field7, f[6], 9);
        storeInt(layer.Field8, f[7], 11);
        storeInt(layer.Field9, f[8], 9);
    } catch (const std::exception &error) {
        aviation::reportDecodeError("NewWeather::NewWind", error);
    }
    return layer;
}

::NewVis visLayer(std::string_view item)
{
    ::NewVis layer;
    try {
        const CLocaleScope cLocale;
        const FieldViews<3> f(item, ':');
        if (f.size() != 3)
            return layer;
        storeInt(layer.Field1, f[0], 9);
        storeInt(layer.Field2, f[1], 9);
        storeInt(layer.Field3, f[2], 6);
    } catch (const std::exception &error) {
        aviation::reportDecodeError("NewWeather::NewVis", error);
    }
    return layer;
}

::NewCloud cloudLayer(std::string_view item)
{
    ::NewCloud layer;
    try {
        const CLocaleScope cLocale;
        const FieldViews<11> f(item, ':');
        if (f.size() != 11)
            return layer;
        storeInt(layer.Field1, f[0], 9);
        storeInt(layer.Field2, f[1], 9);
        storeInt(layer.Field3, f[2], 4);
        storeInt(layer.Field4, f[3], 6);
        storeInt(layer.Field5, f[4], 5);
        storeInt(layer.Field6, f[5], 11);
        storeInt(layer.Field7, f[6], 6);
        storeInt(layer.Field8, f[7], 11);
        storeInt(layer.Field9, f[8], 11);
        storeInt(layer.Field10, f[9], 11);
        storeInt(layer.Field11, f[10], 9);
    } catch (const std::exception &error) {
        // Peers' log scrapers know cloud errors under the wind parser's name.
        aviation::reportDecodeError("NewWeather::NewWind", error);
    }
    return layer;
}

// Items past the table's capacity are dropped: the table is all FSUIPC reads. Placeholder items
// keep their slot, so the layers after them stay where the client put them.
template <typename Layer, std::size_t Capacity>
void readGroup(std::string_view group, std::array<Layer, Capacity> &table, Layer (*parse)(std::string_view))
{
    FieldReader items(group, '|');
    std::string_view item;
    for (std::size_t i = 0; i < Capacity && items.next(item); ++i) {
        if (item.size() > aviation::kPlaceholderItemLength)
            table[i] = parse(item);
    }
}

} // namespace

std::array<std::uint8_t, NewWeather::Size> NewWeather::bytes() const
{
    std::array<std::uint8_t, Size> result;
    std::memcpy(result.data(), this, Size);
    return result;
}

::NewTemp NewWeather::NewTemp(const std::string &item)
{
    return tempLayer(item);
}

::NewWind NewWeather::NewWind(const std::string &item)
{
    return windLayer(item);
}

::NewVis NewWeather::NewVis(const std::string &item)
{
    return visLayer(item);
}

::NewCloud NewWeather::NewCloud(const std::string &item)
{
    return cloudLayer(item);
}

namespace ToNewWeather {

NewWeather FromString(const std::string &text)
{
    NewWeather weather;
    // A message whose header cannot be read still gives standard pressure, never 0 hPa.
    weather.Pressure.set(1013);
    try {
        const CLocaleScope cLocale;
        const std::size_t firstBrace = text.find('{');
        if (firstBrace == std::string::npos)
            return weather;

        const FieldViews<19> h(std::string_view(text).substr(0, firstBrace), ':');
        storeInt(weather.Command, h.at(0), 1);
        storeInt(weather.Flags, h.at(1), 5);
        storeInt(weather.Signature, h.at(2), 10);
        storeIcao(weather.Icao, aviation::valueViewAfterKey(h.at(3), 5));
        storeInt(weather.Dynamics, h.at(4), 8);
        storeInt(weather.Season, h.at(5), 8);
        weather.Latitude.set(doubleAfterKey(h.at(6), 4));
        weather.Longitude.set(doubleAfterKey(h.at(7), 4));
        storeInt(weather.Elevation, h.at(8), 5);
        storeInt(weather.TimeStamp, h.at(9), 10);
        storeInt(weather.Pressure, h.at(10), 6);
        storeInt(weather.PressureDrift, h.at(11), 6);
        storeInt(weather.BaseVisUpperAltitude, h.at(12), 9);
        storeInt(weather.BaseVisLowerAltitude, h.at(13), 9);
        storeInt(weather.BaseVisRange, h.at(14), 6);
        storeInt(weather.TempCount, h.at(15), 9);
        storeInt(weather.WindCount, h.at(16), 9);
        storeInt(weather.CloudCount, h.at(17), 10);
        storeInt(weather.UpperVisCount, h.at(18), 13);

        // A group's text keeps its '{', so the first item's first key reads one character short.
        std::size_t from = 0;
        const auto nextGroup = [&text, &from]() {
            const BraceGroup group = aviation::findBraceGroup(text, from);
            from = aviation::afterGroup(text, group);
            return std::string_view(text).substr(group.open, group.close - group.open);
        };
        readGroup(nextGroup(), weather.Temps, &tempLayer);
        readGroup(nextGroup(), weather.Winds, &windLayer);
        readGroup(nextGroup(), weather.UpperVis, &visLayer);
        readGroup(nextGroup(), weather.Clouds, &cloudLayer);
    } catch (const std::exception &error) {
        aviation::reportDecodeError("ToNewWeather::FromString", error);
    }
    return weather;
}

} // namespace ToNewWeather
