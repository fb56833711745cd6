#pragma once

#include "fsinterfaceflightgear.h"

#include <QString>

class FsInterfaceBase;
class QObject;

namespace links {

// Where FlightGear's property server listens.
struct FlightGearAddress
{
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = FsInterfaceFlightGear::kDefaultPort;
};

// The interface object of a link kind (0 "Auto", 1 FSUIPC, 2 SimConnect, 3 both, 4 FlightGear),
// with the given parent (none: the caller takes it); nullptr for a kind no link has. Both
// programs hand this to the server.
FsInterfaceBase *createInterface(int kind, QObject *parent, const FlightGearAddress &flightGear);

} // namespace links
