#pragma once

#include "fsinterfaceflightgear.h"
#include "fsinterfacexplane.h"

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

// Where X-Plane takes UDP packets (no host: the first X-Plane whose beacon is heard), and the
// local port its answers come to (0: any free one).
struct XPlaneAddress
{
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = FsInterfaceXPlane::kDefaultPort;
    quint16 localPort = 0;
};

// The interface object of a link kind (0 "Auto", 1 FSUIPC, 2 SimConnect, 3 both, 4 FlightGear,
// 5 X-Plane), with the given parent (none: the caller takes it); nullptr for a kind no link has.
// Both programs hand this to the server.
FsInterfaceBase *createInterface(int kind, QObject *parent, const FlightGearAddress &flightGear,
                                 const XPlaneAddress &xplane = {});

} // namespace links
