// Decoding rate of the two full weather messages, each beside a floor that reads every number of
// the same message once with strtol.
#include "benchtargets.h"
#include "debugoutput.h"
#include "newweather.h"
#include "xpweather.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The decoders skip keys by length, so any key of the right length stands in for the client's.
std::string fields(const std::vector<int> &keyLengths, const std::vector<std::string> &values)
{
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += ':';
        text += std::string(static_cast<std::size_t>(keyLengths[i] - 1), 'k') + '=' + values[i];
    }
    return text;
}

// count layers in braces; the '{' takes the place of the first key's first character.
std::string group(const std::vector<int> &keyLengths, const std::vector<std::string> &values, std::size_t count)
{
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += '|';
        text += i == 0 ? fields(keyLengths, values).substr(1) : fields(keyLengths, values);
    }
    return text + '}';
}

std::string fullNewWeatherMessage()
{
    const std::string header =
        fields({1, 5, 10, 5, 8, 8, 4, 4, 5, 10, 6, 6, 9, 9, 6, 9, 9, 10, 13},
               {"2", "3", "123456789", "EDDF", "5", "2", "50.0333", "8.5706", "364", "1700000000", "1019", "-3",
                "30000", "100", "9999", "24", "24", "16", "14"});
    return header +
           group({4, 4, 12, 4}, {"3000", "-12", "8", "-20"}, NewWeather::TempCapacity) + ':' +
           group({9, 6, 5, 4, 11, 6, 9, 11, 9}, {"5000", "25", "32", "280", "2", "3", "11", "21", "31"},
                 NewWeather::WindCapacity) + ':' +
           group({9, 9, 6}, {"10000", "5000", "20000"}, NewWeather::UpperVisCapacity) + ':' +
           group({9, 9, 4, 6, 5, 11, 6, 11, 11, 11, 9}, {"8000", "7500", "2", "8", "9", "10", "11", "600", "12", "13", "14"},
                 NewWeather::CloudCapacity);
}

std::string fullXPWeatherMessage()
{
    std::string text = fields({6, 4, 5, 4, 12, 20, 22, 18, 8, 11, 10, 11, 10, 14},
                              {"29.92", "80000", "15.5", "5", "0.25", "1.5", "2.5", "3.75", "12", "4.5", "5.5",
                               "6", "7", "8000"});
    text += '{';
    for (int i = 0; i < 3; ++i)
        text += (i > 0 ? "|" : "") + fields({5, 9, 5, 4}, {"2", "2500.5", "0.75", "3"});
    text += "}:{";
    for (int i = 0; i < 24; ++i)
        text += (i > 0 ? "|" : "") + fields({4, 4, 6, 11, 9, 11}, {"270", "15.5", "3", "1000", "2", "0.5"});
    return text + '}';
}

// A message that does not decode whole would measure an early exit, not the decoder.
template <typename Decode>
bool decodesCleanly(Decode decode)
{
    bool clean = true;
    platform::DebugOutputSink previous = platform::setDebugOutputSink([&clean](const std::string &) { clean = false; });
    clean = decode() && clean;
    platform::setDebugOutputSink(std::move(previous));
    return clean;
}

// What any decoder costs at least: every number of the message read once, with strtol (a
// fraction's two parts as two numbers), and nothing else.
void numbersFloor(benchmark::State &state, const std::string &text)
{
    long numbers = 0;
    for (auto _ : state) {
        long sum = 0;
        numbers = 0;
        const char *at = text.c_str();
        while (*at) {
            if ((*at >= '0' && *at <= '9') || *at == '-') {
                char *end = nullptr;
                sum += std::strtol(at, &end, 10);
                ++numbers;
                at = end > at ? end : at + 1;
            } else {
                ++at;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["numbers"] = static_cast<double>(numbers);
}

void toNewWeather(benchmark::State &state)
{
    const std::string text = fullNewWeatherMessage();
    if (!decodesCleanly([&text] {
            const NewWeather weather = ToNewWeather::FromString(text);
            return weather.Temps[NewWeather::TempCapacity - 1].Field1.get() == 3000 &&
                   weather.Clouds[NewWeather::CloudCapacity - 1].Field11.get() == 14 &&
                   weather.UpperVis[NewWeather::UpperVisCapacity - 1].Field3.get() == 20000;
        })) {
        state.SkipWithError("the message does not fill every table");
        return;
    }
    for (auto _ : state) {
        NewWeather weather = ToNewWeather::FromString(text);
        benchmark::DoNotOptimize(weather);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["message_bytes"] = static_cast<double>(text.size());
}

void toNewWeatherFloor(benchmark::State &state)
{
    numbersFloor(state, fullNewWeatherMessage());
}

void toXPWeather(benchmark::State &state)
{
    const std::string text = fullXPWeatherMessage();
    if (!decodesCleanly([&text] {
            const XPWeather weather = ToXPWeather::FromString(text, ToXPWeather::KeyedWindLayers);
            return weather.Winds.size() == 24 && weather.CloudLayers[2].Value4 == 3;
        })) {
        state.SkipWithError("the message does not decode whole");
        return;
    }
    for (auto _ : state) {
        XPWeather weather = ToXPWeather::FromString(text, ToXPWeather::KeyedWindLayers);
        benchmark::DoNotOptimize(weather);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["message_bytes"] = static_cast<double>(text.size());
}

void toXPWeatherFloor(benchmark::State &state)
{
    numbersFloor(state, fullXPWeatherMessage());
}

} // namespace

BENCHMARK(toNewWeather)->Name("ToNewWeather::FromString/full tables");
BENCHMARK(toNewWeatherFloor)->Name("ToNewWeather::FromString/full tables_floor");
BENCHMARK(toXPWeather)->Name("ToXPWeather::FromString/3 clouds 24 winds");
BENCHMARK(toXPWeatherFloor)->Name("ToXPWeather::FromString/3 clouds 24 winds_floor");
HALVANE_BENCH_TARGET("ToNewWeather::FromString/full tables", 3.0);
HALVANE_BENCH_TARGET("ToXPWeather::FromString/3 clouds 24 winds", 3.0);
