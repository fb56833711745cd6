#pragma once

#include "fsuipcipc.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#ifdef QT_CORE_LIB
#include <QByteArray>
#endif

// One offset read or write on the FSUIPC link: as the tests queue them, and as the tests' own
// FSUIPC window (fakefsuipc.h) saw them arrive. Plain C++, as the case lists built for Windows
// use it too.
namespace fsuipcrequest {

using Bytes = std::vector<unsigned char>;

struct Request
{
    bool write = false;
    std::uint32_t offset = 0;
    // A write's data; a read's destination, as long as the read, filled by the exchange.
    Bytes bytes;
    bool collect = true; // false: a read queued without a destination
};
using Batch = std::vector<Request>;

// A read's destination starts as 0xEE bytes, so that a byte nobody wrote shows.
inline Request readOf(std::uint32_t offset, std::size_t size, bool collect = true)
{
    return {false, offset, Bytes(size, 0xEE), collect};
}

inline Request writeOf(std::uint32_t offset, Bytes bytes)
{
    return {true, offset, std::move(bytes), false};
}

inline std::uint32_t openLink()
{
    std::lock_guard<std::mutex> lock(FsuipcIpc::linkMutex());
    std::uint32_t code = 0xFF;
    FsuipcIpc::open(code);
    return code;
}

// One batch as the bridge sends one, under the lock every user of the link holds. The first
// refused request's code, else the exchange's.
inline std::uint32_t exchange(Batch &batch)
{
    std::lock_guard<std::mutex> lock(FsuipcIpc::linkMutex());
    std::uint32_t code = 0xFF;
    for (Request &request : batch) {
        const auto size = static_cast<std::uint32_t>(request.bytes.size());
        const bool queued = request.write
                                ? FsuipcIpc::write(request.offset, size, request.bytes.data(), code)
                                : FsuipcIpc::read(request.offset, size, request.collect ? request.bytes.data() : nullptr,
                                                  code);
        if (!queued)
            return code;
    }
    FsuipcIpc::process(code);
    return code;
}

#ifdef QT_CORE_LIB
// The Qt suites hand and compare bytes as QByteArray.
inline Bytes toBytes(const QByteArray &bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

inline QByteArray qBytes(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

inline Request writeOf(std::uint32_t offset, const QByteArray &data)
{
    return writeOf(offset, toBytes(data));
}
#endif

} // namespace fsuipcrequest
