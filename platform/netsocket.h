#pragma once

// The few BSD socket calls whose names, types and error reporting differ between POSIX and
// Winsock, for plain-C++ clients that need no Qt event loop. Header-only.

#include <cstdint>
#include <string>

#ifdef _WIN32
#include "winapi.h"
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace platform {

// A socket descriptor on either system; kNoSocket when there is none.
using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

#ifdef _WIN32
constexpr short kPollIn = POLLRDNORM;
constexpr short kPollOut = POLLWRNORM;
constexpr int kNoSignalFlag = 0;

inline bool startSockets()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
inline int lastSocketError() { return WSAGetLastError(); }
inline bool wouldBlock(int error) { return error == WSAEWOULDBLOCK; }
inline bool interrupted(int error) { return error == WSAEINTR; }
// A non-blocking connect still on its way.
inline bool connectPending(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }
inline std::string socketErrorText(int error)
{
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "socket error " + std::to_string(error) : message;
}
// What getaddrinfo's result code means.
inline std::string resolveErrorText(int code) { return socketErrorText(code); }
inline SocketHandle openSocket(int family, int type, int protocol)
{
    if (!startSockets())
        return kNoSocket;
    const SOCKET s = ::socket(family, type, protocol);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}
inline void closeSocket(SocketHandle s) { ::closesocket(static_cast<SOCKET>(s)); }
inline bool setNonBlocking(SocketHandle s)
{
    u_long on = 1;
    return ::ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on) == 0;
}
// poll() on one socket: >0 ready, 0 timed out, <0 failed.
inline int pollSocket(SocketHandle s, short events, int timeoutMs)
{
    WSAPOLLFD entry{static_cast<SOCKET>(s), events, 0};
    return WSAPoll(&entry, 1, timeoutMs);
}
inline long sendSome(SocketHandle s, const char *data, std::size_t size)
{
    return ::send(static_cast<SOCKET>(s), data, static_cast<int>(size), 0);
}
inline long receiveSome(SocketHandle s, char *data, std::size_t size)
{
    return ::recv(static_cast<SOCKET>(s), data, static_cast<int>(size), 0);
}
inline int socketOptionError(SocketHandle s)
{
    int code = 0;
    int length = sizeof code;
    if (::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&code), &length) != 0)
        return lastSocketError();
    return code;
}
#else
constexpr short kPollIn = POLLIN;
constexpr short kPollOut = POLLOUT;

inline bool startSockets() { return true; }
inline int lastSocketError() { return errno; }
inline bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
inline bool interrupted(int error) { return error == EINTR; }
inline bool connectPending(int error) { return error == EINPROGRESS; }
inline std::string socketErrorText(int error) { return std::strerror(error); }
inline std::string resolveErrorText(int code) { return ::gai_strerror(code); }
inline SocketHandle openSocket(int family, int type, int protocol)
{
    const int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
    return s < 0 ? kNoSocket : s;
}
inline void closeSocket(SocketHandle s) { ::close(static_cast<int>(s)); }
inline bool setNonBlocking(SocketHandle s)
{
    const int fd = static_cast<int>(s);
    return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}
inline int pollSocket(SocketHandle s, short events, int timeoutMs)
{
    pollfd entry{static_cast<int>(s), events, 0};
    return ::poll(&entry, 1, timeoutMs);
}
inline long sendSome(SocketHandle s, const char *data, std::size_t size)
{
    return ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
}
inline long receiveSome(SocketHandle s, char *data, std::size_t size)
{
    return ::recv(static_cast<int>(s), data, size, 0);
}
inline int socketOptionError(SocketHandle s)
{
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &code, &length) != 0)
        return errno;
    return code;
}
#endif

} // namespace platform
