#pragma once

#include <QString>

#include <optional>

// What one peer may take of the bridge, and how soon a peer that vanished is noticed. Defaults
// that no real client comes near.
struct ServerLimits
{
    int maxClients = 64;                      // connections at once; one more is closed at once
    int maxMessageBytes = 16 * 1024 * 1024;   // the largest payload a header may announce
    int maxBufferedBytes = 64 * 1024 * 1024;  // what all connections together may hold as they read
    int maxUdpTargets = 8;                    // distinct feed addresses one connection may register
    int keepAliveIdleSeconds = 60;            // silence before the first keep-alive probe
    int keepAliveIntervalSeconds = 10;        // between unanswered probes
    int keepAliveProbes = 3;                  // unanswered probes that end the connection
};

// What the server reads of the program's settings, on the main thread and on every
// connection's thread: implementations are thread safe.
class ServerSettings
{
public:
    virtual ~ServerSettings() = default;

    // The address and TCP port to listen on.
    virtual QString ip() const = 0;
    virtual int port() const = 0;
    // The first UDP port handed to a connection.
    virtual int portUdp() const = 0;
    // The link kind each new connection gets.
    virtual int interfaceType() const = 0;
    // The simulator's folder (weather themes are written below it).
    virtual QString pathFs() const = 0;
    // The client product's folder (its halvane.ini is read from there).
    virtual QString installPath() const = 0;
    // The lowest log level anything shows.
    virtual int logLevel() const = 0;
    // Read for each new connection; every value at least 1.
    virtual ServerLimits limits() const = 0;
    // What is written for port, portudp or interfacetype when its getter could not read it as
    // a number ("abc" where port() gives 0), so a refusal shows it as written.
    virtual std::optional<QString> unreadNumber(const QString &key) const
    {
        Q_UNUSED(key)
        return std::nullopt;
    }

protected:
    ServerSettings() = default;
    ServerSettings(const ServerSettings &) = default;
    ServerSettings &operator=(const ServerSettings &) = default;
};
