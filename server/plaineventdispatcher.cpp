#include "plaineventdispatcher.h"

#include <QThread>
#include <QtCore/private/qeventdispatcher_unix_p.h>

void usePlainEventDispatcher(QThread &thread)
{
    thread.setEventDispatcher(new QEventDispatcherUNIX);
}
