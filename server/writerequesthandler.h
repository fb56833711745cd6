#pragma once

class FsbMessage;
class RequestConnection;

// Carries out the WRIT commands of one connection and acknowledges them, on that connection's
// thread. What each id does is one row of the table at the top of writerequesthandler.cpp.
class WriteRequestHandler
{
public:
    explicit WriteRequestHandler(RequestConnection &connection);

    void handleWrite(const FsbMessage &message);

private:
    RequestConnection &m_connection;
};
