#pragma once

#include "fsbserver.h"
#include "linkfactory.h"
#include "settings.h"

// The links of both programs: the factory of links/, with FlightGear's and X-Plane's addresses read from the
// settings at every connection. `settings` must outlive the server.
inline FSBServer::InterfaceFactory programLinks(const Settings *settings)
{
    return [settings](int kind, QObject *parent) {
        return links::createInterface(kind, parent,
                                      {settings->flightGearHost(), static_cast<quint16>(settings->flightGearPort())},
                                      {settings->xplaneHost(), static_cast<quint16>(settings->xplanePort()),
                                       static_cast<quint16>(settings->xplaneLocalPort())});
    };
}
