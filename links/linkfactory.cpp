#include "linkfactory.h"

#include "fsinterfaceauto.h"
#include "fsinterfaceflightgear.h"
#include "fsinterfacefsuipc.h"
#include "fsinterfacefsuipcsimconnect.h"
#include "fsinterfacesimconnect.h"
#include "fsinterfacexplane.h"

namespace links {

FsInterfaceBase *createInterface(int kind, QObject *parent, const FlightGearAddress &flightGear,
                                 const XPlaneAddress &xplane)
{
    switch (kind) {
    case LinkKind::Auto:
        return new FsInterfaceAuto({new FSInterfaceFSUIPC, new FsInterfaceSimConnect,
                                    new FsInterfaceFlightGear(flightGear.host, flightGear.port),
                                    new FsInterfaceXPlane(xplane.host, xplane.port, xplane.localPort)},
                                   parent);
    case LinkKind::Fsuipc:
        return new FSInterfaceFSUIPC(parent);
    case LinkKind::SimConnect:
        return new FsInterfaceSimConnect(parent);
    case LinkKind::FsuipcAndSimConnect: {
        auto *simConnect = new FsInterfaceSimConnect;
        // The composite owns its members, so the pump never outlives the one it calls.
        return new FsInterfaceFSUIPC_SimConnect(new FSInterfaceFSUIPC, simConnect,
                                                [simConnect] { simConnect->PumpMessagesNow(); }, parent);
    }
    case LinkKind::FlightGear:
        return new FsInterfaceFlightGear(flightGear.host, flightGear.port, parent);
    case LinkKind::XPlane:
        return new FsInterfaceXPlane(xplane.host, xplane.port, xplane.localPort, parent);
    default:
        return nullptr;
    }
}

} // namespace links
