#pragma once

#include "serversettings.h"

#include <QHostAddress>
#include <QList>

// The distinct addresses one connection has registered for the aircraft feed, up to a limit.
// Plain value; used on the connection's thread only.
class UdpTargets
{
public:
    enum class Added { New, Known, Refused };

    explicit UdpTargets(int limit = ServerLimits().maxUdpTargets)
        : m_limit(limit)
    {
    }

    // An address already held is no new target; past the limit a new one is refused.
    Added add(const QHostAddress &address)
    {
        if (m_addresses.contains(address))
            return Added::Known;
        if (m_addresses.size() >= m_limit)
            return Added::Refused;
        m_addresses.append(address);
        return Added::New;
    }
    int limit() const { return m_limit; }
    int size() const { return m_addresses.size(); }

private:
    int m_limit;
    QList<QHostAddress> m_addresses;
};
