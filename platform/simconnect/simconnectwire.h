#pragma once

// The framing between this SimConnect stand-in and halvane-testsim, shared by both ends.
//
// Every packet is a 32-bit little-endian length followed by that many bytes. Client to
// simulator: packet id, call code, then the call's arguments. Simulator to client: one
// SIMCONNECT_RECV record whose dwSize equals the packet length. Arguments are 32-bit words,
// 32-bit floats, and strings or blobs as a 32-bit length and the bytes (kNullString for a null
// string). Both ends run on the same machine, so host byte order is the wire's.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace simconnectwire {

constexpr std::uint32_t kMaxPacket = 64 * 1024;
constexpr std::uint32_t kNullString = 0xFFFFFFFFu;
// Version numbers the stand-in speaks; also the SimConnect version of the open message.
constexpr std::uint32_t kVersionMajor = 4;
constexpr std::uint32_t kVersionMinor = 5;
constexpr std::uint32_t kBuildMajor = 14;
constexpr std::uint32_t kBuildMinor = 0;

enum Call : std::uint32_t {
    Open = 1,
    Close,
    AddToDataDefinition,
    ClearDataDefinition,
    SubscribeToSystemEvent,
    RequestSystemState,
    RequestDataOnSimObject,
    SetDataOnSimObject,
    Text,
    FlightPlanLoad,
    WeatherSetModeTheme,
    WeatherSetModeCustom,
    WeatherSetObservation,
    WeatherRequestObservationAtNearestStation,
    WeatherCreateStation,
};

// Name of the endpoint in the desktop session folder.
constexpr const char kSocketName[] = "simconnect";

class Writer
{
public:
    void word(std::uint32_t value) { raw(&value, sizeof value); }
    void real(float value) { raw(&value, sizeof value); }
    void string(const char *text)
    {
        if (!text) {
            word(kNullString);
            return;
        }
        const std::size_t size = std::strlen(text);
        word(static_cast<std::uint32_t>(size));
        raw(text, size);
    }
    void blob(const void *data, std::uint32_t size)
    {
        word(size);
        raw(data, size);
    }
    // The packet with its length in front.
    std::vector<char> packet() const
    {
        std::vector<char> out(sizeof(std::uint32_t) + m_body.size());
        const auto size = static_cast<std::uint32_t>(m_body.size());
        std::memcpy(out.data(), &size, sizeof size);
        if (!m_body.empty())
            std::memcpy(out.data() + sizeof size, m_body.data(), m_body.size());
        return out;
    }
    std::size_t size() const { return m_body.size(); }

private:
    void raw(const void *data, std::size_t size)
    {
        const char *bytes = static_cast<const char *>(data);
        m_body.insert(m_body.end(), bytes, bytes + size);
    }
    std::vector<char> m_body;
};

// Reads a packet body; every read fails (and stays failed) past the end.
class Reader
{
public:
    Reader(const char *data, std::size_t size) : m_data(data), m_size(size) {}

    bool word(std::uint32_t &value) { return raw(&value, sizeof value); }
    bool real(float &value) { return raw(&value, sizeof value); }
    // nullopt for a null string; false when the packet is short.
    bool string(std::optional<std::string> &text)
    {
        std::uint32_t size = 0;
        if (!word(size))
            return false;
        if (size == kNullString) {
            text.reset();
            return true;
        }
        if (size > m_size - m_position)
            return fail();
        text = std::string(m_data + m_position, size);
        m_position += size;
        return true;
    }
    bool blob(std::vector<char> &bytes)
    {
        std::uint32_t size = 0;
        if (!word(size) || size > m_size - m_position)
            return fail();
        bytes.assign(m_data + m_position, m_data + m_position + size);
        m_position += size;
        return true;
    }
    bool ok() const { return m_ok; }

private:
    bool raw(void *out, std::size_t size)
    {
        if (!m_ok || size > m_size - m_position)
            return fail();
        std::memcpy(out, m_data + m_position, size);
        m_position += size;
        return true;
    }
    bool fail()
    {
        m_ok = false;
        m_position = m_size;
        return false;
    }
    const char *m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
    bool m_ok = true;
};

} // namespace simconnectwire
