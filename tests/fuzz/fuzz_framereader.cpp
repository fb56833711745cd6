#include "framereader.h"
#include "fsbmessage.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Input: one byte n (taken modulo 17), n piece bytes, then the stream. The stream is fed in
// pieces whose sizes cycle through the piece bytes' low 7 bits; a piece byte with its high bit
// set is fed without reading after it, so the reader holds several pieces at once.

namespace {

struct Read
{
    int command;
    int id;
    std::string payload; // a copy, so the reader's buffer is free to serve the next message
    std::string idField;

    bool operator==(const Read &other) const
    {
        return command == other.command && id == other.id && payload == other.payload && idField == other.idField;
    }
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The reader may keep a spare buffer from an earlier message, but never more than it was sent.
void checkHeld(const FrameReader &reader, qsizetype fed)
{
    check(reader.heldBytes() >= 0);
    check(reader.heldBytes() <= 2 * fed + 64);
}

void drain(FrameReader &reader, std::vector<Read> &reads)
{
    FrameEvent event;
    while (reader.next(event)) {
        if (event.kind != FrameEvent::Message)
            continue;
        const QByteArray &payload = event.message.payloadRef();
        check(payload.size() >= 0 && static_cast<quint32>(payload.size()) == event.message.length());
        reads.push_back(Read{event.message.command(), event.message.messageId(),
                             std::string(payload.constData(), static_cast<std::size_t>(payload.size())),
                             event.idField});
    }
}

// Each piece is its own allocation, so reading past one is caught.
QByteArray piece(const char *data, std::size_t size)
{
    return QByteArray(data, static_cast<int>(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t pieceCount = std::min<std::size_t>(data[0] % 17, size - 1);
    const std::uint8_t *pieceBytes = data + 1;
    const char *stream = reinterpret_cast<const char *>(data + 1 + pieceCount);
    const std::size_t streamSize = size - 1 - pieceCount;

    std::vector<Read> whole;
    {
        FrameReader reader;
        reader.feed(piece(stream, streamSize));
        drain(reader, whole);
        checkHeld(reader, static_cast<qsizetype>(streamSize));
    }

    std::vector<Read> pieces;
    FrameReader reader;
    std::size_t at = 0;
    std::size_t k = 0;
    bool pending = false;
    std::size_t stalled = 0; // piece bytes in a row that fed nothing
    while (at < streamSize) {
        std::size_t length = streamSize - at;
        bool readAfter = true;
        if (pieceCount > 0 && stalled < pieceCount) {
            const std::uint8_t b = pieceBytes[k++ % pieceCount];
            length = std::min<std::size_t>(b & 0x7F, length);
            readAfter = (b & 0x80) == 0;
        }
        stalled = length == 0 ? stalled + 1 : 0;
        reader.feed(piece(stream + at, length));
        at += length;
        pending = !readAfter;
        if (readAfter) {
            drain(reader, pieces);
            checkHeld(reader, static_cast<qsizetype>(at));
        }
    }
    if (pending || streamSize == 0) {
        drain(reader, pieces);
        checkHeld(reader, static_cast<qsizetype>(streamSize));
    }

    check(pieces == whole);
    return 0;
}
