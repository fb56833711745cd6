#pragma once

#include <QtGlobal>

#include <atomic>

// What every connection of a server together may hold of messages in progress, in bytes:
// each takes before its buffers grow and gives back as they shrink or it ends. Thread safe.
class BufferBudget
{
public:
    void setLimit(qint64 bytes) { m_limit.store(bytes, std::memory_order_relaxed); }
    qint64 limit() const { return m_limit.load(std::memory_order_relaxed); }
    qint64 held() const { return m_held.load(std::memory_order_relaxed); }

    // False, taking nothing, when `bytes` more would pass the limit.
    bool tryTake(qint64 bytes);
    // Taken whatever the limit: memory that is held already.
    void take(qint64 bytes) { m_held.fetch_add(bytes, std::memory_order_relaxed); }
    void giveBack(qint64 bytes) { m_held.fetch_sub(bytes, std::memory_order_relaxed); }

private:
    std::atomic<qint64> m_limit{0};
    std::atomic<qint64> m_held{0};
};

// Every large buffer in a mapping of its own, given back to the system as it is freed, for
// the whole process; without it, glibc raises that size after the first large free, and the
// payload buffers of ended connections stay resident in the heap. Once is enough.
void returnLargeBuffersWhenFreed();
