#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One command line of halvane-client, turned into what goes to the bridge.
struct ClientCommand
{
    enum Kind {
        Status,  // HELO then COFS
        Record,  // a REQUEST answered with a record text
        Write,   // a WRIT answered with "OK"
        Watch,   // COFS, REQUEST 25, then the UDP feed
        Raw,     // one message, every answer printed
    };

    Kind kind = Status;
    quint8 command = 0;
    quint8 messageId = 0;
    QByteArray payload;
    // A payload named by a file (weather FILE) is read when the command runs.
    QString payloadFile;

    // The command from the words after the options; false with `error` set when they make none.
    static bool parse(const QStringList &words, ClientCommand &result, QString &error);
};
