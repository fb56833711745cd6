#include "plaineventdispatcher.h"

#include <QThread>

#ifdef _WIN32

// Windows has one event dispatcher, Qt's own.
void usePlainEventDispatcher(QThread &) {}

#else

#include <QtCore/private/qeventdispatcher_unix_p.h>

void usePlainEventDispatcher(QThread &thread)
{
    thread.setEventDispatcher(new QEventDispatcherUNIX);
}

#endif
