#pragma once

#include "framereader.h"

#include <QHostAddress>
#include <QTcpSocket>

// One blocking TCP connection to the bridge, for a program without an event loop.
class BridgeConnection
{
public:
    // False when the bridge cannot be reached within timeoutMs (errorString says why).
    bool open(const QString &host, quint16 port, int timeoutMs);
    bool send(const FsbMessage &message);
    // The next whole message within timeoutMs; false when none came (hungUp tells whether the
    // bridge closed the connection or only stayed silent).
    bool next(FsbMessage &message, int timeoutMs);
    bool hungUp() const;

    QHostAddress localAddress() const { return m_socket.localAddress(); }
    QString errorString() const { return m_socket.errorString(); }

private:
    QTcpSocket m_socket;
    FrameReader m_reader;
};
