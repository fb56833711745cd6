// Linked into every suite: before main, so that the leak check at exit waits for every thread
// the suite started, Qt's own included.
#include "threadsatexit.h"

namespace {
const bool g_waitsAtExit = (waitAtExitForThreadsStartedFromNow(), true);
}
