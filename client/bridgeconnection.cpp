#include "bridgeconnection.h"

#include <QDeadlineTimer>

bool BridgeConnection::open(const QString &host, quint16 port, int timeoutMs)
{
    m_socket.connectToHost(host, port);
    return m_socket.waitForConnected(timeoutMs);
}

bool BridgeConnection::send(const FsbMessage &message)
{
    const QByteArray wire = message.toWire();
    if (m_socket.write(wire) != wire.size())
        return false;
    while (m_socket.bytesToWrite() > 0) {
        if (!m_socket.waitForBytesWritten(5000))
            return false;
    }
    return true;
}

bool BridgeConnection::next(FsbMessage &message, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    FrameEvent event;
    for (;;) {
        while (m_reader.next(event)) {
            // A broken header from the bridge is skipped; the next whole message still counts.
            if (event.kind == FrameEvent::Message) {
                message = event.message;
                return true;
            }
        }
        if (m_socket.bytesAvailable() == 0) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0 || !m_socket.waitForReadyRead(static_cast<int>(left)))
                return false;
        }
        m_reader.feed(m_socket.readAll());
    }
}

bool BridgeConnection::hungUp() const
{
    return m_socket.state() != QAbstractSocket::ConnectedState
           || m_socket.error() == QAbstractSocket::RemoteHostClosedError;
}
