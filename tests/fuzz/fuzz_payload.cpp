#include "payloadcodec.h"
#include "silentdebugoutput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const aviation::structs::AircraftPayload payload = aviation::ToAircraftPayload::FromString(text);
    if (payload.NumOfStation < 0 || static_cast<std::size_t>(payload.NumOfStation) != payload.Stations.size())
        std::abort();
    return 0;
}
