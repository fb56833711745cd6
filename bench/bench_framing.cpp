#include "benchtargets.h"
#include "framereader.h"
#include "fsbmessage.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kChunk = 64 * 1024; // what one socket read typically hands over

QByteArray streamOf(const FsbMessage &message, int count)
{
    QByteArray stream;
    const QByteArray one = message.toWire();
    stream.reserve(one.size() * count);
    for (int i = 0; i < count; ++i)
        stream.append(one);
    return stream;
}

void readStream(benchmark::State &state, const QByteArray &stream, int messages)
{
    for (auto _ : state) {
        FrameReader reader;
        FrameEvent event;
        int seen = 0;
        for (int at = 0; at < stream.size(); at += kChunk) {
            reader.feed(QByteArray::fromRawData(stream.constData() + at, std::min(kChunk, stream.size() - at)));
            while (reader.next(event))
                ++seen;
        }
        if (seen != messages)
            state.SkipWithError("messages lost");
        benchmark::DoNotOptimize(event);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.SetItemsProcessed(state.iterations() * messages);
}

void copyStream(benchmark::State &state, const QByteArray &stream)
{
    std::vector<char> target(kChunk);
    for (auto _ : state) {
        for (int at = 0; at < stream.size(); at += kChunk) {
            const int size = std::min(kChunk, stream.size() - at);
            std::memcpy(target.data(), stream.constData() + at, size);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}

const QByteArray &largeStream()
{
    static const QByteArray stream = streamOf(FsbMessage(FsbMessage::WRIT, 14, QByteArray(64 * 1024, 'w')), 64);
    return stream;
}

const QByteArray &smallStream()
{
    static const QByteArray stream = streamOf(FsbMessage(FsbMessage::REQUEST, 2, ""), 10000);
    return stream;
}

void BM_LargePayloads(benchmark::State &state) { readStream(state, largeStream(), 64); }
void BM_LargePayloadsFloor(benchmark::State &state) { copyStream(state, largeStream()); }
void BM_SmallRequests(benchmark::State &state) { readStream(state, smallStream(), 10000); }

} // namespace

BENCHMARK(BM_LargePayloads)->Name("FrameReader/64 KiB payloads");
BENCHMARK(BM_LargePayloadsFloor)->Name("FrameReader/64 KiB payloads_floor");
BENCHMARK(BM_SmallRequests)->Name("FrameReader/small REQUEST messages");
HALVANE_BENCH_TARGET("FrameReader/64 KiB payloads", 2.0);
