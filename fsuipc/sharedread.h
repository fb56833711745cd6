#pragma once

#include "fsuipcipc.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace fsuipc {

// One read of the process-wide link served to every caller that waits for the same read at
// the same moment. A caller joins only a read whose exchange has not started yet, so its answer
// is never older than its request; the first caller of a round takes the link and reads for all,
// then each caller leaves with its own copy of the answer (result code included).
template <typename Answer>
class SharedRead
{
public:
    // read(answer) runs with the link's lock held and fills answer; it runs once per round.
    template <typename Read>
    Answer run(Read &&read)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        if (m_open) {
            const std::shared_ptr<Round> round = m_open;
            m_changed.wait(lock, [&round] { return round->done; });
            --m_waiting;
            return round->answer;
        }
        const std::shared_ptr<Round> round = std::make_shared<Round>();
        m_open = round;
        lock.unlock();
        {
            std::lock_guard<std::mutex> link(FsuipcIpc::linkMutex());
            // From here on the exchange is under way: later callers start a round of their own.
            {
                std::lock_guard<std::mutex> closing(m_mutex);
                m_open.reset();
            }
            read(round->answer);
        }
        lock.lock();
        round->done = true;
        --m_waiting;
        // Copied before the lock goes: a caller must never see another caller's later changes.
        Answer mine = round->answer;
        lock.unlock();
        m_changed.notify_all();
        return mine;
    }

    // Callers inside run() that have no answer yet.
    std::size_t waiting() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

private:
    struct Round
    {
        Answer answer{};
        bool done = false;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<Round> m_open; // the round that has not started its exchange yet
    std::size_t m_waiting = 0;
};

} // namespace fsuipc
