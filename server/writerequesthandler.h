#pragma once

class FSBServerThread;
class FsbMessage;

// Carries out the WRIT commands of one connection and acknowledges them, on that
// connection's thread.
class WriteRequestHandler
{
public:
    explicit WriteRequestHandler(FSBServerThread &connection);

    void handleWrite(const FsbMessage &message);

private:
    // Both tables are looked at for every message.
    void firstPass(const FsbMessage &message);
    void secondPass(const FsbMessage &message);
    // Answers "OK" for 0 and error n otherwise; without an interface, error n.
    template <typename Call>
    void answerResult(int id, Call call);
    // Calls the interface when there is one and answers "OK" whatever it returned.
    template <typename Call>
    void answerOk(int id, Call call);

    FSBServerThread &m_connection;
};
