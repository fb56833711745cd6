#include "stopsignalwatcher.h"

#include <QSocketNotifier>

#include <csignal>

#ifdef _WIN32

#include <QMetaObject>
#include <QPointer>

#include <windows.h>

namespace {

QPointer<StopSignalWatcher> g_watcher;

// Runs on a thread of its own, which the system starts for the console's events.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    const int number = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    QMetaObject::invokeMethod(g_watcher.data(), [number] {
        if (g_watcher)
            emit g_watcher->stopRequested(number);
    }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

StopSignalWatcher::StopSignalWatcher(QObject *parent)
    : QObject(parent)
{
    g_watcher = this;
    SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

StopSignalWatcher::~StopSignalWatcher()
{
    SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    g_watcher = nullptr;
}

void StopSignalWatcher::readSignal() {}

#else

#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    // Only async-signal-safe work here: the number goes to the event loop through the pipe.
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
}

} // namespace

StopSignalWatcher::StopSignalWatcher(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignalWatcher::readSignal);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

StopSignalWatcher::~StopSignalWatcher()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (g_pipe[0] >= 0) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
}

void StopSignalWatcher::readSignal()
{
    unsigned char number = 0;
    if (::read(g_pipe[0], &number, 1) == 1)
        emit stopRequested(number);
}

#endif // _WIN32
