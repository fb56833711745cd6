#pragma once

#include "fsuipcipc.h"

#include <atomic>
#include <cstddef>
#include <future>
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
            // Waits on the round's own state: waking a dozen joiners at once must not make them
            // queue again for the mutex that new callers take.
            const std::shared_future<Answer> answer = m_open->answer;
            lock.unlock();
            Answer mine = answer.get();
            --m_waiting;
            return mine;
        }
        const std::shared_ptr<Round> round = std::make_shared<Round>();
        round->answer = round->promise.get_future().share();
        m_open = round;
        lock.unlock();
        Answer mine{};
        {
            std::lock_guard<std::mutex> link(FsuipcIpc::linkMutex());
            // From here on the exchange is under way: later callers start a round of their own.
            {
                std::lock_guard<std::mutex> closing(m_mutex);
                m_open.reset();
            }
            read(mine);
        }
        --m_waiting;
        // Each joiner copies the answer: no caller ever sees another caller's later changes.
        round->promise.set_value(mine);
        return mine;
    }

    // Callers inside run() that have no answer yet.
    std::size_t waiting() const { return m_waiting; }

private:
    struct Round
    {
        std::promise<Answer> promise;
        std::shared_future<Answer> answer;
    };

    std::mutex m_mutex;
    std::shared_ptr<Round> m_open; // the round that has not started its exchange yet
    std::atomic<std::size_t> m_waiting{0};
};

} // namespace fsuipc
