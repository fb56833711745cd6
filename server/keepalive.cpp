#include "keepalive.h"

#ifdef _WIN32
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#ifdef _WIN32

// Windows sets the idle time and the interval in one call; the count of probes is its own (10).
QString enableKeepAlive(qintptr socketDescriptor, int idleSeconds, int intervalSeconds, int /*probes*/)
{
    tcp_keepalive settings{};
    settings.onoff = 1;
    settings.keepalivetime = static_cast<ULONG>(idleSeconds) * 1000;
    settings.keepaliveinterval = static_cast<ULONG>(intervalSeconds) * 1000;
    DWORD returned = 0;
    if (WSAIoctl(static_cast<SOCKET>(socketDescriptor), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0,
                 &returned, nullptr, nullptr) != 0)
        return QStringLiteral("SIO_KEEPALIVE_VALS: %1").arg(qt_error_string(WSAGetLastError()));
    return QString();
}

#else

QString enableKeepAlive(qintptr socketDescriptor, int idleSeconds, int intervalSeconds, int probes)
{
    struct Option
    {
        int level;
        int name;
        int value;
        const char *label;
    };
    const Option options[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE"},
        {IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds, "TCP_KEEPIDLE"},
        {IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds, "TCP_KEEPINTVL"},
        {IPPROTO_TCP, TCP_KEEPCNT, probes, "TCP_KEEPCNT"},
    };
    for (const Option &option : options) {
        const int result = setsockopt(static_cast<int>(socketDescriptor), option.level, option.name, &option.value,
                                      sizeof option.value);
        if (result != 0)
            return QStringLiteral("%1=%2: %3").arg(QLatin1String(option.label)).arg(option.value).arg(qt_error_string(-1));
    }
    return QString();
}

#endif // _WIN32
