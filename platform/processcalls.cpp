/*
 * Keeps a per-thread last-error value and maps process id and sleep onto the POSIX and standard
 * library calls.
 */
#include "winapi.h"

#include <chrono>
#include <thread>

#include <unistd.h>

namespace {

// One value per thread, as each thread reads back only the errors it set itself.
thread_local DWORD lastError = ERROR_SUCCESS;

} // namespace

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD error)
{
    lastError = error;
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
