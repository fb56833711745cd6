#include "linkwatch.h"

#include <algorithm>
#include <utility>

LinkWatch::LinkWatch(Calls calls, ReconnectSchedule schedule, std::chrono::milliseconds silence)
    : m_calls(std::move(calls))
    , m_silence(silence)
    , m_schedule(schedule)
{
}

LinkWatch::~LinkWatch()
{
    stop();
}

bool LinkWatch::markLost()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lost)
        return false;
    m_lost = true;
    m_schedule.reset();
    m_retryAt = Clock::now() + m_schedule.nextPause();
    ensureRunning();
    m_wake.notify_all();
    return true;
}

bool LinkWatch::markBack()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_lost, false);
}

bool LinkWatch::lost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lost;
}

bool LinkWatch::silent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_silenceTold;
}

void LinkWatch::operationBegun()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The thread wakes at least once a silence, so it needs no call here to notice this one.
    if (m_inFlight++ == 0)
        m_quietSince = Clock::now();
    ensureRunning();
}

void LinkWatch::operationEnded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_inFlight;
    m_quietSince = Clock::now();
    m_silenceTold = false;
}

void LinkWatch::stop()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_lost = false;
        ending = std::move(m_thread);
    }
    m_wake.notify_all();
    if (ending.joinable())
        ending.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = false;
}

void LinkWatch::ensureRunning()
{
    if (m_running || m_stopping)
        return;
    // A thread that has ended no longer needs the lock, so joining it here is quick.
    if (m_thread.joinable())
        m_thread.join();
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void LinkWatch::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        const Clock::time_point now = Clock::now();
        Clock::time_point wakeAt = now + m_silence;
        if (m_inFlight > 0 && !m_silenceTold) {
            if (now - m_quietSince >= m_silence) {
                m_silenceTold = true;
                lock.unlock();
                m_calls.silent();
                lock.lock();
                continue;
            }
            wakeAt = m_quietSince + m_silence;
        }
        if (m_lost) {
            if (now >= m_retryAt) {
                lock.unlock();
                m_calls.reconnect();
                lock.lock();
                m_retryAt = Clock::now() + m_schedule.nextPause();
                continue;
            }
            wakeAt = std::min(wakeAt, m_retryAt);
        }
        m_wake.wait_until(lock, wakeAt);
    }
    m_running = false;
}
