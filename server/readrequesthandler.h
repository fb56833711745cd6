#pragma once

class FSBServerThread;
class FsbMessage;

// Answers the REQUEST commands of one connection, on that connection's thread.
class ReadRequestHandler
{
public:
    explicit ReadRequestHandler(FSBServerThread &connection);

    void handleRequest(const FsbMessage &message);
    void answerWindowHandle(const FsbMessage &message);

private:
    template <typename Record, typename Read>
    void answerRecord(int id, Record record, Read read);
    void answerTime();
    void answerIniFile();
    void answerPort(int id);

    FSBServerThread &m_connection;
};
