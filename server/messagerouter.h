#pragma once

#include <QString>

class FsbMessage;
class RequestConnection;

// Routes each whole message of one connection by its command: HELO and COFS answered here,
// REQUEST and WRIT handed to their handlers, anything else answered as unknown. Keeps what
// the handshake learnt. Has no socket of its own, so the bridge's connections and the fuzzer
// route through the same code. Not thread safe: used on its connection's thread.
class MessageRouter
{
public:
    explicit MessageRouter(RequestConnection &connection);

    void setServerApiVersion(const QString &version) { m_serverApiVersion = version; }
    QString serverApiVersion() const { return m_serverApiVersion; }

    void dispatch(const FsbMessage &message);

private:
    void handshake(const FsbMessage &message);
    void sendStatus();

    RequestConnection &m_connection;
    QString m_serverApiVersion;
    QString m_clientApiVersion;
};
