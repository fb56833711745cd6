#include "eventwriter.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

void EventWriter::write(const QJsonObject &event)
{
    // QJsonObject sorts its keys; the event's name goes first all the same, for the human reader.
    QJsonObject rest = event;
    const QJsonValue name = rest.take(QStringLiteral("event"));
    QByteArray line = "{\"event\":" + QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    if (!rest.isEmpty())
        line += ',' + QJsonDocument(rest).toJson(QJsonDocument::Compact).mid(1);
    else
        line += '}';
    line += '\n';
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
}
