#include "bufferbudget.h"

bool BufferBudget::tryTake(qint64 bytes)
{
    qint64 held = m_held.load(std::memory_order_relaxed);
    do {
        if (held + bytes > limit())
            return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}
