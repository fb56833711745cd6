#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// X-Plane's own UDP packets, as the bridge sends and reads them: bytes only, little-endian,
// every value a 32-bit float. Pure functions.
namespace xplane {

// "RREF\0", frequency, index, the path NUL-padded to this many bytes.
inline constexpr int kRrefPathBytes = 400;
inline constexpr int kRrefRequestBytes = 5 + 4 + 4 + kRrefPathBytes;
// "DREF\0", value, the path NUL-padded to this many bytes.
inline constexpr int kDrefPathBytes = 500;
inline constexpr int kDrefBytes = 5 + 4 + kDrefPathBytes;
// Where X-Plane announces itself.
inline constexpr const char *kBeaconGroup = "239.255.1.1";
inline constexpr quint16 kBeaconPort = 49707;

// A subscription to one dataref (an array element as "path[3]"): X-Plane sends its value
// `frequency` times a second with `index`; frequency 0 ends it. Empty when the path does not
// fit (a path keeps at least one NUL) or is empty.
QByteArray rrefRequest(std::int32_t frequency, std::int32_t index, const QByteArray &path);

// Sets one dataref or array element. Empty when the path does not fit.
QByteArray drefPacket(float value, const QByteArray &path);

struct RrefValue
{
    std::int32_t index = 0;
    float value = 0;
};

// The (index, value) pairs of one RREF answer: "RREF" and one byte, then whole pairs.
// Nothing when the packet is not one (another header, no pair, a pair cut short).
std::optional<std::vector<RrefValue>> decodeRref(const QByteArray &packet);

// One beacon of a running X-Plane.
struct Beacon
{
    int majorVersion = 0;   // of the beacon's own layout
    int minorVersion = 0;
    int hostId = 0;         // 1 X-Plane, 2 Plane Maker
    int version = 0;        // X-Plane's, as 115501 for 11.55r1
    std::uint32_t role = 0; // 1 master, 2 external visual, 3 IOS
    quint16 port = 0;       // where it takes packets
    QString computerName;
};
inline constexpr int kBeaconHostXPlane = 1;

// A BECN packet: "BECN\0", two version bytes, host id, version, role, port, the computer's
// name up to its NUL; what follows the name is ignored. Nothing when it is short or no beacon.
std::optional<Beacon> decodeBeacon(const QByteArray &packet);

} // namespace xplane
