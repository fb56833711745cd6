#pragma once

#include <QThread>

#include <atomic>

// Keeps a scripted operation inside its call until the test sets release; false when 5 s went
// by first, so a test that never releases fails instead of leaving the thread hanging.
inline bool waitForRelease(const std::atomic<bool> &release)
{
    for (int waited = 0; !release; waited += 10) {
        if (waited >= 5000)
            return false;
        QThread::msleep(10);
    }
    return true;
}
