#pragma once

// The wire between SendMessageTimeoutW and a WindowHost: one connection per message to the
// socket windows/<class> of the session folder, a 24-byte request (message, reserved 0,
// wParam, lParam; native byte order, as both ends run on this machine), then the 8-byte
// LRESULT back. Internal to the platform library.

#include "wintypes.h"

#include <array>
#include <chrono>
#include <string>

namespace platform::windowsocket {

constexpr std::size_t kRequestSize = 24;
constexpr std::size_t kAnswerSize = 8;

struct Request
{
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

std::array<unsigned char, kRequestSize> encode(const Request &request);
Request decode(const std::array<unsigned char, kRequestSize> &bytes);

// The socket of a window class; empty when the class cannot name one (empty, or too long for
// a socket address).
std::string socketPath(const std::wstring &className);

// A connected non-blocking socket, or -1 with errno as connect left it: ENOENT or
// ECONNREFUSED when no window listens, EAGAIN when one does but its queue is full.
int connectTo(const std::string &path);

// Whether a window listens at the path: a socket file left by a dead process does not count.
bool listens(const std::string &path);

using Clock = std::chrono::steady_clock;

enum class Wait { Ready, TimedOut, Woken };

// Waits until fd reports one of the events (or hangs up), until the deadline
// (Clock::time_point::max() waits for ever), or until wakeFd, when given, becomes readable.
Wait waitFor(int fd, short events, Clock::time_point deadline, int wakeFd = -1);

} // namespace platform::windowsocket
