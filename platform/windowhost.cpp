#include "windowhost.h"

#include "desktopsession.h"
#include "filelock.h"
#include "windowsocket.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

using windowsocket::Clock;
using windowsocket::Wait;

// A sender writes its whole request right after connecting; one that does not within this
// time is broken and must not hold up the window's other senders.
constexpr std::chrono::milliseconds kRequestWait{1000};

int listenAt(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

struct WindowHost::State
{
    std::string path;
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    Handler handler;
    std::thread thread;

    void run();
    void serve(int connection);
    void closeFds();
};

void WindowHost::State::run()
{
    for (;;) {
        if (windowsocket::waitFor(listenFd, POLLIN, Clock::time_point::max(), wakeRead) == Wait::Woken)
            return;
        const int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0)
            continue;
        serve(connection);
        ::close(connection);
    }
}

void WindowHost::State::serve(int connection)
{
    std::array<unsigned char, windowsocket::kRequestSize> request{};
    std::size_t received = 0;
    const Clock::time_point deadline = Clock::now() + kRequestWait;
    // Window lookups connect and hang up without a word; that ends here.
    while (received < request.size()) {
        if (windowsocket::waitFor(connection, POLLIN, deadline, wakeRead) != Wait::Ready)
            return;
        const ssize_t count = ::recv(connection, request.data() + received, request.size() - received, 0);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (count <= 0)
            return;
        received += static_cast<std::size_t>(count);
    }

    const windowsocket::Request message = windowsocket::decode(request);
    const std::optional<LRESULT> answer = handler(message.message, message.wParam, message.lParam);
    if (answer) {
        unsigned char bytes[windowsocket::kAnswerSize];
        std::memcpy(bytes, &*answer, sizeof bytes);
        // The sender may have given up meanwhile; that is its business, not a SIGPIPE.
        ::send(connection, bytes, sizeof bytes, MSG_NOSIGNAL);
        return;
    }
    // No answer: a hung window keeps the sender waiting until it gives up.
    for (;;) {
        if (windowsocket::waitFor(connection, POLLIN, Clock::time_point::max(), wakeRead) != Wait::Ready)
            return;
        char discard[64];
        const ssize_t count = ::recv(connection, discard, sizeof discard, 0);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
            return;
    }
}

void WindowHost::State::closeFds()
{
    for (int *fd : {&listenFd, &wakeRead, &wakeWrite}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

WindowHost::WindowHost() = default;

WindowHost::~WindowHost()
{
    destroy();
}

bool WindowHost::create(const std::wstring &className, Handler handler)
{
    if (exists() || !handler)
        return false;
    auto state = std::make_unique<State>();
    state->path = windowsocket::socketPath(className);
    if (state->path.empty())
        return false;
    {
        // Two hosts must not both take a stale socket's place.
        const FileLock lock(desktopSubfolder("windows") + "/.lock");
        if (windowsocket::listens(state->path))
            return false;
        // Whatever is left at the path belongs to a window that is gone.
        ::unlink(state->path.c_str());
        state->listenFd = listenAt(state->path);
        if (state->listenFd < 0)
            return false;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::unlink(state->path.c_str());
        state->closeFds();
        return false;
    }
    state->wakeRead = wake[0];
    state->wakeWrite = wake[1];
    state->handler = std::move(handler);
    State *running = state.get();
    state->thread = std::thread([running] { running->run(); });
    m_state = std::move(state);
    return true;
}

void WindowHost::destroy()
{
    if (!m_state)
        return;
    // Nobody replaces a socket that still listens, so the file at the path is ours.
    ::unlink(m_state->path.c_str());
    const char wake = 1;
    while (::write(m_state->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
    }
    m_state->thread.join();
    m_state->closeFds();
    m_state.reset();
}

bool WindowHost::exists() const
{
    return m_state != nullptr;
}

} // namespace platform
