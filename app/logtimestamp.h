#pragma once

#include <QDateTime>
#include <QString>

// The local time that starts every log line: ISO 8601 to the millisecond,
// "2024-05-01T14:03:27.512", the same in every locale.
class LogTimestamp
{
public:
    static QString format(const QDateTime &time);
    // A burst of lines shares the local-time conversion of its second: converting reads the
    // time zone again for every call, which cost more than the rest of a line.
    static QString format(qint64 msecsSinceEpoch);
    static QString now() { return format(QDateTime::currentMSecsSinceEpoch()); }
    // "STAMP LEVEL text", the line of the console and the log file.
    static QString levelLine(const QString &stamp, int level, const QString &text);
};
