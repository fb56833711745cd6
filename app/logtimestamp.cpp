#include "logtimestamp.h"

QString LogTimestamp::format(const QDateTime &time)
{
    return time.toLocalTime().toString(Qt::ISODateWithMs);
}

QString LogTimestamp::levelLine(const QDateTime &time, int level, const QString &text)
{
    return format(time) + QLatin1Char(' ') + QString::number(level) + QLatin1Char(' ') + text;
}
