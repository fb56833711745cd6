#pragma once

// Qt 5 starts its threads detached, so QThread::wait() returns while the thread is still
// running its own teardown, and a few of Qt's threads (the D-Bus connection's) are only told
// to end by static destructors at exit. A leak check that stops the world at exit can meet
// such a half-ended thread and crash in its tracer. These let the process wait for them.

// How many threads the process has now (1 where the count cannot be read).
int threadCountNow();

// Waits until the process has at most `count` threads, up to `boundMs`; true when it has.
bool waitForThreadCountAtMost(int count, int boundMs);

// In builds with a leak check at exit: registers, once, an exit handler that waits (up to 3 s)
// for every thread started after this call to end before the leak check runs. Call it at the
// top of main, before anything starts a thread: exit handlers run in reverse order, so it runs
// after every static destructor registered later and before the check. Elsewhere it does nothing.
void waitAtExitForThreadsStartedFromNow();
