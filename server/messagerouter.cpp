#include "messagerouter.h"

#include "fsbmessage.h"
#include "fsinterfacebase.h"
#include "logtext.h"
#include "protocolids.h"
#include "readrequesthandler.h"
#include "requestconnection.h"
#include "writerequesthandler.h"

#include <QStringList>

MessageRouter::MessageRouter(RequestConnection &connection)
    : m_connection(connection)
{
}

void MessageRouter::dispatch(const FsbMessage &message)
{
    switch (message.command()) {
    case FsbMessage::HELO:
        handshake(message);
        break;
    case FsbMessage::COFS:
        sendStatus();
        break;
    case FsbMessage::WRIT:
        WriteRequestHandler(m_connection).handleWrite(message);
        break;
    case FsbMessage::REQUEST:
        ReadRequestHandler(m_connection).handleRequest(message);
        break;
    default:
        m_connection.sendMessage(FsbMessage(FsbMessage::ANSW, AnswerId::UnknownCommand, "Unknown Command or MessageId"));
        break;
    }
}

void MessageRouter::handshake(const FsbMessage &message)
{
    const QStringList fields = QString::fromUtf8(message.payloadRef()).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (!fields.isEmpty()) {
        const QStringList keyValue = fields.first().split(QLatin1Char('='), Qt::SkipEmptyParts);
        if (keyValue.size() == 2) {
            m_clientApiVersion = keyValue.at(1);
            m_connection.notify(RequestConnection::Notice::ClientApiVersion, m_clientApiVersion);
        }
    }
    m_connection.sendMessage(
        FsbMessage(FsbMessage::HELO, AnswerId::ServerApi, ("SERVERAPI=" + m_serverApiVersion).toUtf8()));

    // QString::toDouble reads '.' whatever the locale and gives 0 for what is not a number.
    const double client = m_clientApiVersion.toDouble();
    const double server = m_serverApiVersion.toDouble();
    if (client == server)
        return;
    m_connection.log(QStringLiteral("(ServerThread) - Wrong Client/Server Version, Client:%1, Server:%2")
                         .arg(escapedForLog(m_clientApiVersion), m_serverApiVersion),
                     LogLevel::Error);
    showSimText(m_connection,
                client > server ? QStringLiteral("Please update Orlith\n") : QStringLiteral("Please update your Client\n"));
}

void MessageRouter::sendStatus()
{
    FsInterfaceBase *sim = m_connection.simInterface();
    if (!sim) {
        m_connection.sendMessage(FsbMessage(FsbMessage::COFS, AnswerId::NotConnected, "NOTCONNECTED"));
        return;
    }
    const int result = sim->Connect();
    int fsType = 0;
    QString fsName;
    int interfaceType = 0;
    QString interfaceName;
    sim->GetFsType(fsType, fsName);
    sim->GetInterfaceType(interfaceType, interfaceName);
    if (result == FsInterfaceBase::Done || result == FsInterfaceBase::ConnectedToo) {
        const QString text = QStringLiteral("CONNECTED;FSTYPE=%1;FSNAME=%2;INTERFACETYPE=%3;INTERFACENAME=%4")
                                 .arg(fsType)
                                 .arg(fsName)
                                 .arg(interfaceType)
                                 .arg(interfaceName);
        m_connection.sendMessage(FsbMessage(FsbMessage::COFS, AnswerId::Connected, text.toUtf8()));
    } else if (result == FsInterfaceBase::ConnectFailed) {
        m_connection.sendMessage(FsbMessage(FsbMessage::COFS, AnswerId::NotConnected, "NOTCONNECTED"));
    }
}
