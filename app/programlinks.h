#pragma once

#include "fsbserver.h"
#include "linkfactory.h"
#include "settings.h"

// The links of both programs: the factory of links/, with FlightGear's address read from the
// settings at every connection. `settings` must outlive the server.
inline FSBServer::InterfaceFactory programLinks(const Settings *settings)
{
    return [settings](int kind, QObject *parent) {
        return links::createInterface(kind, parent,
                                      {settings->flightGearHost(), static_cast<quint16>(settings->flightGearPort())});
    };
}
