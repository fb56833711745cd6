#include "keepalive.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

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
#ifdef _WIN32
        const int result = setsockopt(static_cast<SOCKET>(socketDescriptor), option.level, option.name,
                                      reinterpret_cast<const char *>(&option.value), sizeof option.value);
#else
        const int result = setsockopt(static_cast<int>(socketDescriptor), option.level, option.name, &option.value,
                                      sizeof option.value);
#endif
        if (result != 0)
            return QStringLiteral("%1=%2: %3").arg(QLatin1String(option.label)).arg(option.value).arg(qt_error_string(-1));
    }
    return QString();
}
