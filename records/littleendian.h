#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace aviation {

namespace detail {

template <std::size_t Size> struct UnsignedOfSize;
template <> struct UnsignedOfSize<1> { using type = std::uint8_t; };
template <> struct UnsignedOfSize<2> { using type = std::uint16_t; };
template <> struct UnsignedOfSize<4> { using type = std::uint32_t; };
template <> struct UnsignedOfSize<8> { using type = std::uint64_t; };

} // namespace detail

// A number held as its little-endian bytes. Being bytes, it has alignment 1, so a record built
// from these has no padding and the same bytes on every host, whatever the host's byte order.
template <typename T>
class LittleEndian
{
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
    static_assert(!std::is_floating_point_v<T> || std::numeric_limits<T>::is_iec559,
                  "floats travel as IEEE 754 bits");

    using Bits = typename detail::UnsignedOfSize<sizeof(T)>::type;

public:
    T get() const
    {
        Bits bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bits = static_cast<Bits>(bits | static_cast<Bits>(static_cast<Bits>(m_bytes[i]) << (8 * i)));
        T value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    void set(T value)
    {
        Bits bits;
        std::memcpy(&bits, &value, sizeof bits);
        setBits(bits);
    }

    // Keeps the low bits that fit, as the record's readers expect of a value too wide for its field.
    template <typename U = T, typename = std::enable_if_t<std::is_integral_v<U>>>
    void setTruncated(long long value)
    {
        setBits(static_cast<Bits>(static_cast<unsigned long long>(value)));
    }

private:
    void setBits(Bits bits)
    {
        for (std::size_t i = 0; i < sizeof(T); ++i)
            m_bytes[i] = static_cast<unsigned char>((bits >> (8 * i)) & 0xFFu);
    }

    unsigned char m_bytes[sizeof(T)] = {};
};

} // namespace aviation
