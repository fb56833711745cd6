#pragma once

#include "fsbmessage.h"

#include <QObject>

class FsInterfaceBase;

// Reads the aircraft for the UDP feed on a thread of its own, so that a slow link never
// freezes the window. Lives on the feed thread.
class AircraftFeedReader : public QObject
{
    Q_OBJECT

public slots:
    void read(FsInterfaceBase *simInterface);

signals:
    // The answer to send, when the read succeeded.
    void aircraftRead(const FsbMessage &message);
    // Every read ends with this, successful or not.
    void readDone();
};
