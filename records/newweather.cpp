#include "newweather.h"

#include "clocale.h"
#include "decodeerror.h"
#include "splitfields.h"
#include "weathertext.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

using aviation::BraceGroup;
using aviation::doubleAfterKey;
using aviation::fieldAt;
using aviation::intAfterKey;
using aviation::LittleEndian;
using aviation::SplitFields;
using aviation::valueAfterKey;

namespace {

template <typename T>
void storeInt(LittleEndian<T> &target, const std::string &field, std::size_t keyLength)
{
    target.setTruncated(intAfterKey(field, keyLength));
}

// Up to four characters into a zeroed field: a three-letter station still ends in a zero byte.
void storeIcao(std::array<char, 4> &target, const std::string &value)
{
    std::memcpy(target.data(), value.data(), std::min(value.size(), target.size()));
}

// Items past the table's capacity are dropped: the table is all FSUIPC reads. Placeholder items
// keep their slot, so the layers after them stay where the client put them.
template <typename Layer, std::size_t Capacity>
void readGroup(const std::string &group, std::array<Layer, Capacity> &table, Layer (*parse)(const std::string &))
{
    const std::vector<std::string> items = SplitFields(group, '|');
    const std::size_t count = std::min(items.size(), Capacity);
    for (std::size_t i = 0; i < count; ++i) {
        if (items[i].size() > aviation::kPlaceholderItemLength)
            table[i] = parse(items[i]);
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
    ::NewTemp layer;
    try {
        const CLocaleScope cLocale;
        const std::vector<std::string> f = SplitFields(item, ':');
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

::NewWind NewWeather::NewWind(const std::string &item)
{
    ::NewWind layer;
    try {
        const CLocaleScope cLocale;
        const std::vector<std::string> f = SplitFields(item, ':');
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

::NewVis NewWeather::NewVis(const std::string &item)
{
    ::NewVis layer;
    try {
        const CLocaleScope cLocale;
        const std::vector<std::string> f = SplitFields(item, ':');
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

::NewCloud NewWeather::NewCloud(const std::string &item)
{
    ::NewCloud layer;
    try {
        const CLocaleScope cLocale;
        const std::vector<std::string> f = SplitFields(item, ':');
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

        const std::vector<std::string> h = SplitFields(text.substr(0, firstBrace), ':');
        storeInt(weather.Command, fieldAt(h, 0), 1);
        storeInt(weather.Flags, fieldAt(h, 1), 5);
        storeInt(weather.Signature, fieldAt(h, 2), 10);
        storeIcao(weather.Icao, valueAfterKey(fieldAt(h, 3), 5));
        storeInt(weather.Dynamics, fieldAt(h, 4), 8);
        storeInt(weather.Season, fieldAt(h, 5), 8);
        weather.Latitude.set(doubleAfterKey(fieldAt(h, 6), 4));
        weather.Longitude.set(doubleAfterKey(fieldAt(h, 7), 4));
        storeInt(weather.Elevation, fieldAt(h, 8), 5);
        storeInt(weather.TimeStamp, fieldAt(h, 9), 10);
        storeInt(weather.Pressure, fieldAt(h, 10), 6);
        storeInt(weather.PressureDrift, fieldAt(h, 11), 6);
        storeInt(weather.BaseVisUpperAltitude, fieldAt(h, 12), 9);
        storeInt(weather.BaseVisLowerAltitude, fieldAt(h, 13), 9);
        storeInt(weather.BaseVisRange, fieldAt(h, 14), 6);
        storeInt(weather.TempCount, fieldAt(h, 15), 9);
        storeInt(weather.WindCount, fieldAt(h, 16), 9);
        storeInt(weather.CloudCount, fieldAt(h, 17), 10);
        storeInt(weather.UpperVisCount, fieldAt(h, 18), 13);

        // A group's text keeps its '{', so the first item's first key reads one character short.
        std::size_t from = 0;
        const auto nextGroup = [&text, &from]() {
            const BraceGroup group = aviation::findBraceGroup(text, from);
            from = aviation::afterGroup(text, group);
            return text.substr(group.open, group.close - group.open);
        };
        readGroup(nextGroup(), weather.Temps, &NewWeather::NewTemp);
        readGroup(nextGroup(), weather.Winds, &NewWeather::NewWind);
        readGroup(nextGroup(), weather.UpperVis, &NewWeather::NewVis);
        readGroup(nextGroup(), weather.Clouds, &NewWeather::NewCloud);
    } catch (const std::exception &error) {
        aviation::reportDecodeError("ToNewWeather::FromString", error);
    }
    return weather;
}

} // namespace ToNewWeather
