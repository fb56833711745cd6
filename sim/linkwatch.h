#pragma once

#include "reconnectschedule.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A link's background watch, on a thread of its own that starts with the first call to note
// and ends with stop(): while the link is lost it calls `reconnect` on the schedule's pauses,
// and once per silence it calls `silent` when operations have waited that long for an answer.
// The callbacks run on the watch's thread, with no lock of the watch held. Thread safe.
class LinkWatch
{
public:
    struct Calls
    {
        std::function<void()> reconnect; // tries once; markBack() says it worked
        std::function<void()> silent;
    };

    explicit LinkWatch(Calls calls, ReconnectSchedule schedule = ReconnectSchedule(),
                       std::chrono::milliseconds silence = std::chrono::seconds(10));
    ~LinkWatch();
    LinkWatch(const LinkWatch &) = delete;
    LinkWatch &operator=(const LinkWatch &) = delete;

    // True when the link was up until now; the first try comes after the first pause.
    bool markLost();
    // True when the link was lost until now.
    bool markBack();
    bool lost() const;
    // True from a silence being told until the next operation ends.
    bool silent() const;

    // Around every operation that waits for the simulator.
    void operationBegun();
    void operationEnded();

    // Ends the thread, waiting for a callback under way; a later note starts it again.
    // Not from a callback.
    void stop();

private:
    using Clock = std::chrono::steady_clock;

    // The caller holds m_mutex.
    void ensureRunning();
    void run();

    const Calls m_calls;
    const std::chrono::milliseconds m_silence;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_running = false;
    bool m_stopping = false;
    ReconnectSchedule m_schedule;
    bool m_lost = false;
    Clock::time_point m_retryAt;
    int m_inFlight = 0;
    Clock::time_point m_quietSince;
    bool m_silenceTold = false;
};
