#pragma once

class FsbMessage;
class RequestConnection;

// Answers the REQUEST commands of one connection, on that connection's thread. What each id
// does is one row of the table at the top of readrequesthandler.cpp.
class ReadRequestHandler
{
public:
    explicit ReadRequestHandler(RequestConnection &connection);

    void handleRequest(const FsbMessage &message);
    void answerWindowHandle(const FsbMessage &message);

private:
    RequestConnection &m_connection;
};
