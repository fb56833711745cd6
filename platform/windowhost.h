#pragma once

#include "wintypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The owning side of a top-level window: the simulator stand-in creates one and answers the
// messages that SendMessageTimeoutW sends to it. Messages are answered one at a time on the
// host's own thread, which is where the handler runs. Not thread safe: create and destroy
// from one thread.
class WindowHost
{
public:
    // Answers one message; std::nullopt never answers (the sender times out).
    using Handler = std::function<std::optional<LRESULT>(UINT message, WPARAM wParam, LPARAM lParam)>;

    WindowHost();
    ~WindowHost();
    WindowHost(const WindowHost &) = delete;
    WindowHost &operator=(const WindowHost &) = delete;

    // Creates the window of the class, replacing a socket left by a dead owner; false when a
    // live window of that class exists or this host already has a window.
    bool create(const std::wstring &className, Handler handler);
    // Destroys the window; senders then find none. Harmless when there is none.
    void destroy();
    bool exists() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform
