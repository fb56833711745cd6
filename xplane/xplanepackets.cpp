#include "xplanepackets.h"

#include "littleendian.h"

#include <cstring>

namespace xplane {

namespace {

template <typename T>
void append(QByteArray &packet, T value)
{
    aviation::LittleEndian<T> bytes;
    bytes.set(value);
    packet.append(reinterpret_cast<const char *>(&bytes), sizeof bytes);
}

template <typename T>
T read(const QByteArray &packet, int offset)
{
    aviation::LittleEndian<T> bytes;
    std::memcpy(&bytes, packet.constData() + offset, sizeof bytes);
    return bytes.get();
}

bool fits(const QByteArray &path, int room)
{
    return !path.isEmpty() && path.size() < room && !path.contains('\0');
}

QByteArray padded(const QByteArray &path, int room)
{
    return path + QByteArray(room - path.size(), '\0');
}

} // namespace

QByteArray rrefRequest(std::int32_t frequency, std::int32_t index, const QByteArray &path)
{
    if (!fits(path, kRrefPathBytes))
        return {};
    QByteArray packet("RREF", 5);
    append(packet, frequency);
    append(packet, index);
    return packet + padded(path, kRrefPathBytes);
}

QByteArray drefPacket(float value, const QByteArray &path)
{
    if (!fits(path, kDrefPathBytes))
        return {};
    QByteArray packet("DREF", 5);
    append(packet, value);
    return packet + padded(path, kDrefPathBytes);
}

std::optional<std::vector<RrefValue>> decodeRref(const QByteArray &packet)
{
    constexpr int kHeader = 5;
    constexpr int kPair = 8;
    // X-Plane has sent the fifth byte both as NUL and as ','; only the four letters count.
    if (packet.size() < kHeader + kPair || !packet.startsWith("RREF") || (packet.size() - kHeader) % kPair != 0)
        return std::nullopt;
    std::vector<RrefValue> values;
    values.reserve(static_cast<std::size_t>((packet.size() - kHeader) / kPair));
    for (int offset = kHeader; offset < packet.size(); offset += kPair)
        values.push_back({read<std::int32_t>(packet, offset), read<float>(packet, offset + 4)});
    return values;
}

std::optional<Beacon> decodeBeacon(const QByteArray &packet)
{
    constexpr int kFixed = 5 + 1 + 1 + 4 + 4 + 4 + 2;
    if (packet.size() < kFixed || !packet.startsWith(QByteArray("BECN", 5)))
        return std::nullopt;
    Beacon beacon;
    beacon.majorVersion = static_cast<std::uint8_t>(packet.at(5));
    beacon.minorVersion = static_cast<std::uint8_t>(packet.at(6));
    beacon.hostId = read<std::int32_t>(packet, 7);
    beacon.version = read<std::int32_t>(packet, 11);
    beacon.role = read<std::uint32_t>(packet, 15);
    beacon.port = read<std::uint16_t>(packet, 19);
    const QByteArray rest = packet.mid(kFixed);
    const int end = rest.indexOf('\0');
    beacon.computerName = QString::fromUtf8(end < 0 ? rest : rest.left(end));
    // Layout 1 is the only one known; a port 0 could not be answered.
    if (beacon.majorVersion != 1 || beacon.port == 0)
        return std::nullopt;
    return beacon;
}

} // namespace xplane
