#pragma once

#include "loglevel.h"

#include <QString>
#include <QtGlobal>

class FsInterfaceBase;
class FsbMessage;
class ServerSettings;
class UdpTargets;

// What a request handler sees of its connection: enough to answer, log, reach the link and the
// settings, and tell the rest of the bridge what the client asked for. FSBServerThread is one;
// tests have their own without a socket. Used on the connection's thread only.
class RequestConnection
{
public:
    // What a connection tells the rest of the bridge, each one of its signals.
    enum class Notice {
        SimText,             // a text for the simulator was shown (sigFSMessage), with the text
        RemoteAddressUdp,    // register the client for the aircraft feed, with its address
        GpsWindow,           // the client's GPS window, with its handle
        WindowRequestStart,  // the client asks for the X-Plane window (sigRequestWindow(true))
        WindowRequestStop,   // sigRequestWindow(false)
        ActivateWeather,     // sigActivateWeather
        SimulatedKeyPressed, // a key the client simulated, with its name
        ClientApiVersion,    // the version the client announced in HELO
    };

    virtual ~RequestConnection() = default;

    // Writes one answer; the bytes written, 0 on failure.
    virtual qint64 sendMessage(const FsbMessage &message) = 0;
    // A log line of this connection.
    virtual void log(const QString &text, int level) = 0;
    // The connection's link; null when it has none.
    virtual FsInterfaceBase *simInterface() const = 0;
    // The program's settings; null when the connection was given none.
    virtual const ServerSettings *settings() const = 0;
    // The connection's UDP port; 0 when none was free.
    virtual int udpPort() const = 0;
    // The feed addresses this connection has registered.
    virtual UdpTargets &udpTargets() = 0;
    // Raises the connection's signal for the notice.
    virtual void notify(Notice notice, const QString &text = QString()) = 0;

protected:
    RequestConnection() = default;
    RequestConnection(const RequestConnection &) = default;
    RequestConnection &operator=(const RequestConnection &) = default;
};

// Shows a text inside the simulator for a few seconds and answers ANSW 20 "OK": WRIT 20, and
// the notice of a version mismatch.
void showSimText(RequestConnection &connection, const QString &text);
