#include "newweather.h"
#include "silentdebugoutput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// ASan cannot see a write that stays inside the record, so the bytes no field owns are watched.
void expectZero(const std::array<std::uint8_t, NewWeather::Size> &bytes, std::size_t offset, std::size_t count)
{
    for (std::size_t i = offset; i < offset + count; ++i) {
        if (bytes[i] != 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto bytes = ToNewWeather::FromString(text).bytes();

    expectZero(bytes, offsetof(NewWeather, BaseVisReserved), 2);
    expectZero(bytes, offsetof(NewWeather, Unused), 12);
    for (std::size_t slot = 0; slot < NewWeather::CloudCapacity; ++slot)
        expectZero(bytes, offsetof(NewWeather, Clouds) + sizeof(NewCloud) * slot + offsetof(NewCloud, Reserved), 1);
    for (std::size_t slot = 0; slot < NewWeather::UpperVisCapacity; ++slot)
        expectZero(bytes, offsetof(NewWeather, UpperVis) + sizeof(NewVis) * slot + offsetof(NewVis, Reserved), 2);
    return 0;
}
