/*
 * Turns a millisecond count into a local ISO 8601 stamp with milliseconds, and joins stamp, level
 * and text into a log line. Each thread caches the local-time text of the last second it saw.
 */
#include "logtimestamp.h"

#include <limits>

QString LogTimestamp::format(const QDateTime &time)
{
    return format(time.toMSecsSinceEpoch());
}

QString LogTimestamp::format(qint64 msecsSinceEpoch)
{
    // Offsets from UTC change only on whole seconds, so one conversion serves its second.
    struct Second
    {
        qint64 number = std::numeric_limits<qint64>::min();
        QString text;
    };
    thread_local Second last;

    // Rounds toward the earlier second for times before the epoch: -1 gives millisecond 999 and
    // second -1.
    const qint64 millisecond = ((msecsSinceEpoch % 1000) + 1000) % 1000;
    const qint64 second = (msecsSinceEpoch - millisecond) / 1000;
    if (second != last.number) {
        last.number = second;
        last.text = QDateTime::fromSecsSinceEpoch(second, Qt::LocalTime).toString(Qt::ISODate);
    }
    QString stamp;
    stamp.reserve(last.text.size() + 4);
    stamp += last.text;
    stamp += QLatin1Char('.');
    stamp += QLatin1Char(char('0' + millisecond / 100));
    stamp += QLatin1Char(char('0' + millisecond / 10 % 10));
    stamp += QLatin1Char(char('0' + millisecond % 10));
    return stamp;
}

QString LogTimestamp::levelLine(const QString &stamp, int level, const QString &text)
{
    return stamp + QLatin1Char(' ') + QString::number(level) + QLatin1Char(' ') + text;
}
