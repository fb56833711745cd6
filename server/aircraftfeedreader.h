#pragma once

#include "fsbmessage.h"

#include <QMetaType>
#include <QObject>

#include <memory>

class FsInterfaceBase;

// Reads the aircraft for the UDP feed on a thread of its own, so that a slow link never
// freezes the window. Lives on the feed thread.
class AircraftFeedReader : public QObject
{
    Q_OBJECT

public slots:
    // The interface is held only for this read; letting go of it lets its connection end.
    void read(std::shared_ptr<FsInterfaceBase> simInterface);

signals:
    // The answer to send, when the read succeeded.
    void aircraftRead(const FsbMessage &message);
    // Every read ends with this, successful or not.
    void readDone();
};

Q_DECLARE_METATYPE(std::shared_ptr<FsInterfaceBase>)
