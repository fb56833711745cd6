#pragma once

#include "protocolids.h"

#include <QHostAddress>
#include <QObject>

class FsbMessage;
class QUdpSocket;

// One UDP target of the aircraft feed. Lives on the main thread.
class FsbUdpServer : public QObject
{
    Q_OBJECT

public:
    explicit FsbUdpServer(QObject *parent = nullptr);

    int port() const { return m_port; }
    void setPort(int port) { m_port = port; }
    QHostAddress address() const { return m_address; }
    void setAddress(const QHostAddress &address) { m_address = address; }

    // Sends the message as one datagram; the byte count the socket reports, negative on failure.
    qint64 sendDatagram(const FsbMessage &message, const QHostAddress &address, int port);

public slots:
    void close();

private:
    QUdpSocket *m_socket;
    int m_port = DefaultPort::FirstUdp;
    QHostAddress m_address;
};
