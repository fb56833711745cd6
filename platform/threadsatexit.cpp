#include "threadsatexit.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <dirent.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define HALVANE_LEAK_CHECK_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVANE_LEAK_CHECK_AT_EXIT 1
#endif
#endif

int threadCountNow()
{
#if defined(__linux__)
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return 1;
    int count = 0;
    while (const dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(tasks);
    return count;
#else
    return 1;
#endif
}

bool waitForThreadCountAtMost(int count, int boundMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (threadCountNow() > count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

#if defined(HALVANE_LEAK_CHECK_AT_EXIT)
namespace {
int g_threadsAtStart = 0;

void waitForLaterThreads()
{
    waitForThreadCountAtMost(g_threadsAtStart, 3000);
}
} // namespace
#endif

void waitAtExitForThreadsStartedFromNow()
{
#if defined(HALVANE_LEAK_CHECK_AT_EXIT)
    static const bool registered = [] {
        g_threadsAtStart = threadCountNow();
        return std::atexit(waitForLaterThreads) == 0;
    }();
    (void)registered;
#endif
}
