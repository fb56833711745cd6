#pragma once

#include <QString>
#include <QtGlobal>

// Has the system probe a connection that has gone quiet, so a peer that vanished without a
// word (power lost, cable pulled) is noticed and its connection ends. Qt's KeepAliveOption
// turns probing on but leaves the system's timing, two hours on most. Empty when all is set,
// else why not.
QString enableKeepAlive(qintptr socketDescriptor, int idleSeconds, int intervalSeconds, int probes);
