#pragma once

#include <QString>

class FSBServerThread;
class FsbMessage;

// Carries out the WRIT commands of one connection and acknowledges them, on that
// connection's thread.
class WriteRequestHandler
{
public:
    explicit WriteRequestHandler(FSBServerThread &connection);

    void handleWrite(const FsbMessage &message);

    // A write's record and, when its text could not be read whole, why it is not written.
    template <typename Record>
    struct Decoded
    {
        Record record;
        QString refusal;
    };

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
    // Writes a decoded record as answerResult does; a text not read whole is not written and
    // answers error n.
    template <typename Record, typename Call>
    void writeResult(int id, const Decoded<Record> &decoded, Call call);
    // Writes a decoded record as answerOk does; a text not read whole is not written, "OK" all the same.
    template <typename Record, typename Call>
    void writeOk(int id, const Decoded<Record> &decoded, Call call);
    void logRefusal(int id, const QString &why);

    FSBServerThread &m_connection;
};
