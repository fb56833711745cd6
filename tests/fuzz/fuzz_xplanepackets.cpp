#include "xplanepackets.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// X-Plane's answers and beacons, as any sender on the network may shape them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray packet = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
    // Every byte after the header belongs to a whole pair, or the packet is not taken.
    if (const auto pairs = xplane::decodeRref(packet); pairs && 5 + 8 * pairs->size() != size)
        std::abort();
    if (const auto beacon = xplane::decodeBeacon(packet); beacon && (beacon->majorVersion != 1 || beacon->port == 0))
        std::abort();
    return 0;
}
