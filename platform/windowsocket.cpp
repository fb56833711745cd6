#include "windowsocket.h"

#include "desktopsession.h"
#include "objectnames.h"
#include "widetext.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::windowsocket {

std::array<unsigned char, kRequestSize> encode(const Request &request)
{
    static_assert(sizeof(UINT) == 4 && sizeof(WPARAM) == 8 && sizeof(LPARAM) == 8,
                  "the request layout assumes a 64-bit host");
    std::array<unsigned char, kRequestSize> bytes{};
    std::memcpy(bytes.data(), &request.message, 4);
    std::memcpy(bytes.data() + 8, &request.wParam, 8);
    std::memcpy(bytes.data() + 16, &request.lParam, 8);
    return bytes;
}

Request decode(const std::array<unsigned char, kRequestSize> &bytes)
{
    Request request;
    std::memcpy(&request.message, bytes.data(), 4);
    std::memcpy(&request.wParam, bytes.data() + 8, 8);
    std::memcpy(&request.lParam, bytes.data() + 16, 8);
    return request;
}

std::string socketPath(const std::wstring &className)
{
    if (className.empty())
        return {};
    // One socket for the class in any case, as Windows finds a class by its name in any case.
    // Only named here: a sender needs no folder made, and a window's host makes it before it binds.
    const std::string path = desktopFolderPath() + "/windows/" + escapeName(wideToUtf8(upperCase(className)));
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return {};
    return path;
}

int connectTo(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        errno = ENOENT;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool listens(const std::string &path)
{
    const int fd = connectTo(path);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EAGAIN;
}

Wait waitFor(int fd, short events, Clock::time_point deadline, int wakeFd)
{
    for (;;) {
        int timeoutMs = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Wait::Ready; // let the caller's next call on fd report the error
        if (wakeFd >= 0 && fds[1].revents != 0)
            return Wait::Woken;
        if (fds[0].revents != 0)
            return Wait::Ready;
        if (timeoutMs >= 0 && Clock::now() >= deadline)
            return Wait::TimedOut;
    }
}

} // namespace platform::windowsocket
