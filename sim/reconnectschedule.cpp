#include "reconnectschedule.h"

#include <algorithm>

ReconnectSchedule::ReconnectSchedule(std::chrono::milliseconds first, std::chrono::milliseconds longest)
    : m_first(std::min(first, longest))
    , m_longest(longest)
    , m_next(m_first)
{
}

std::chrono::milliseconds ReconnectSchedule::nextPause()
{
    const std::chrono::milliseconds pause = m_next;
    m_next = std::min(m_next * 2, m_longest);
    return pause;
}
