#include "fsbudpserver.h"

#include "fsbmessage.h"

#include <QUdpSocket>

FsbUdpServer::FsbUdpServer(QObject *parent)
    : QObject(parent)
    , m_socket(new QUdpSocket(this))
{
}

qint64 FsbUdpServer::sendDatagram(const FsbMessage &message, const QHostAddress &address, int port)
{
    return m_socket->writeDatagram(message.toWire(), address, static_cast<quint16>(port));
}

void FsbUdpServer::close()
{
    m_socket->close();
}
