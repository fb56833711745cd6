#include "bufferbudget.h"

#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

bool BufferBudget::tryTake(qint64 bytes)
{
    qint64 held = m_held.load(std::memory_order_relaxed);
    do {
        if (held + bytes > limit())
            return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void returnLargeBuffersWhenFreed()
{
#ifdef __GLIBC__
    static std::once_flag once;
    // glibc's own starting size; setting it keeps it there.
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
#endif
}
