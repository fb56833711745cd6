#pragma once

#include <chrono>

// The pauses between tries to connect a lost link again: the first pause, doubling each try
// up to the longest, which then repeats.
class ReconnectSchedule
{
public:
    explicit ReconnectSchedule(std::chrono::milliseconds first = std::chrono::seconds(1),
                               std::chrono::milliseconds longest = std::chrono::seconds(30));

    // The pause before the next try; the one after it is longer.
    std::chrono::milliseconds nextPause();
    // Back to the first pause, for a link lost anew.
    void reset() { m_next = m_first; }

private:
    std::chrono::milliseconds m_first;
    std::chrono::milliseconds m_longest;
    std::chrono::milliseconds m_next;
};
