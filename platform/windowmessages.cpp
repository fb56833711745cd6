#include "winapi.h"

#include "objectnames.h"
#include "widetext.h"
#include "windowsocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using platform::windowsocket::Clock;
using platform::windowsocket::Wait;

// A handle stands for a window class: there is at most one window of each, so that is
// enough to reach it, and a window created again under the class is reached by old handles.
constexpr std::uintptr_t kFirstHandle = 0x10000;

struct HandleTable
{
    std::mutex mutex;
    std::vector<std::wstring> classes;
};

HandleTable &handleTable()
{
    static HandleTable table;
    return table;
}

HWND handleFor(const std::wstring &className)
{
    HandleTable &table = handleTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = std::find(table.classes.begin(), table.classes.end(), className);
    const auto index = static_cast<std::uintptr_t>(found - table.classes.begin());
    if (found == table.classes.end())
        table.classes.push_back(className);
    return reinterpret_cast<HWND>(kFirstHandle + index);
}

bool classOf(HWND window, std::wstring *className)
{
    const auto value = reinterpret_cast<std::uintptr_t>(window);
    HandleTable &table = handleTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (value < kFirstHandle || value - kFirstHandle >= table.classes.size())
        return false;
    *className = table.classes[value - kFirstHandle];
    return true;
}

LRESULT fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

class Connection
{
public:
    explicit Connection(int fd) : m_fd(fd) {}
    ~Connection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

private:
    int m_fd;
};

} // namespace

HWND FindWindowExW(HWND parent, HWND childAfter, const wchar_t *className, const wchar_t *windowName)
{
    // Only top-level windows exist here, one per class, and none of them has a title.
    if (parent || childAfter || !className || (windowName && *windowName))
        return nullptr;
    const std::string path = platform::windowsocket::socketPath(className);
    if (path.empty() || !platform::windowsocket::listens(path))
        return nullptr;
    // Folded, so that the class named in any case is one handle.
    return handleFor(platform::upperCase(className));
}

UINT RegisterWindowMessageW(const wchar_t *name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // 0xC000..0xFFFF, the range of registered messages; folded so every bit of the hash counts.
    // The name in any case is the same message, as on Windows.
    const std::uint32_t hash = platform::fnv1a32(platform::wideToUtf8(platform::upperCase(name)));
    return 0xC000u + ((hash ^ (hash >> 14) ^ (hash >> 28)) & 0x3FFFu);
}

LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT,
                            UINT timeoutMs, DWORD_PTR *result)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::wstring className;
    if (!classOf(window, &className))
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    const std::string path = platform::windowsocket::socketPath(className);

    int fd = platform::windowsocket::connectTo(path);
    // A full queue means the window is busy, not gone: wait for room like any other answer.
    while (fd < 0 && errno == EAGAIN) {
        if (Clock::now() >= deadline)
            return fail(ERROR_TIMEOUT);
        ::usleep(1000);
        fd = platform::windowsocket::connectTo(path);
    }
    if (fd < 0)
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    const Connection connection(fd);

    const auto request = platform::windowsocket::encode({message, wParam, lParam});
    // MSG_NOSIGNAL: a window that vanished must not take this process down with SIGPIPE.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return fail(ERROR_INVALID_WINDOW_HANDLE);

    unsigned char answer[platform::windowsocket::kAnswerSize];
    std::size_t received = 0;
    while (received < sizeof answer) {
        if (platform::windowsocket::waitFor(fd, POLLIN, deadline) == Wait::TimedOut)
            return fail(ERROR_TIMEOUT);
        const ssize_t count = ::recv(fd, answer + received, sizeof answer - received, 0);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // The window was destroyed before it answered.
        if (count <= 0)
            return fail(ERROR_INVALID_WINDOW_HANDLE);
        received += static_cast<std::size_t>(count);
    }
    if (result) {
        LRESULT value = 0;
        std::memcpy(&value, answer, sizeof value);
        *result = static_cast<DWORD_PTR>(value);
    }
    return 1;
}
