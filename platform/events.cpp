#include "winapi.h"

#include "eventobjects.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// One event object. A wait holds its own reference, so closing the last handle while another
// thread waits leaves that wait to run out, as on Windows.
struct Event
{
    Event(bool manual, bool initial) : manualReset(manual), signaled(initial) {}
    std::mutex mutex;
    std::condition_variable changed;
    const bool manualReset;
    bool signaled;
};

struct Registry
{
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Event>> events;
    // Small even numbers never collide with mapping handles, which are heap addresses.
    std::uintptr_t next = 0x1000;
};

Registry &registry()
{
    static Registry *instance = new Registry; // outlives every static that closes a handle
    return *instance;
}

std::shared_ptr<Event> find(HANDLE handle)
{
    Registry &all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = all.events.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == all.events.end() ? nullptr : found->second;
}

} // namespace

HANDLE CreateEventW(void *, BOOL manualReset, BOOL initialState, const wchar_t *name)
{
    if (name && *name) {
        SetLastError(ERROR_INVALID_PARAMETER); // named events are not needed in one process
        return nullptr;
    }
    Registry &all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    const std::uintptr_t handle = all.next;
    all.next += 2;
    all.events.emplace(handle, std::make_shared<Event>(manualReset != 0, initialState != 0));
    return reinterpret_cast<HANDLE>(handle);
}

BOOL SetEvent(HANDLE handle)
{
    const std::shared_ptr<Event> event = find(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(event->mutex);
        event->signaled = true;
    }
    // Every waiter of a manual-reset event goes; one of an auto-reset event.
    if (event->manualReset)
        event->changed.notify_all();
    else
        event->changed.notify_one();
    return 1;
}

BOOL ResetEvent(HANDLE handle)
{
    const std::shared_ptr<Event> event = find(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signaled = false;
    return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    const std::shared_ptr<Event> event = find(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::unique_lock<std::mutex> lock(event->mutex);
    const auto isSignaled = [&] { return event->signaled; };
    if (milliseconds == INFINITE)
        event->changed.wait(lock, isSignaled);
    else if (!event->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), isSignaled))
        return WAIT_TIMEOUT;
    if (!event->manualReset)
        event->signaled = false;
    return WAIT_OBJECT_0;
}

namespace platform {

bool closeEvent(HANDLE handle)
{
    Registry &all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    return all.events.erase(reinterpret_cast<std::uintptr_t>(handle)) > 0;
}

} // namespace platform
