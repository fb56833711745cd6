#include "answerformat.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace answerformat {

bool isError(const FsbMessage &message)
{
    return message.command() == FsbMessage::ERROR_ANSWER
           || (message.command() == FsbMessage::ANSW && message.messageId() == 88);
}

QString json(const FsbMessage &message)
{
    const QJsonObject object{
        {QStringLiteral("command"), message.command()},
        {QStringLiteral("name"), message.commandName()},
        {QStringLiteral("id"), message.messageId()},
        {QStringLiteral("text"), QString::fromUtf8(message.payloadRef())},
    };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString line(const FsbMessage &message)
{
    return QStringLiteral("%1 %2 %3").arg(message.commandName()).arg(message.messageId())
        .arg(QString::fromUtf8(message.payloadRef()));
}

QStringList fields(const QByteArray &text)
{
    return QString::fromUtf8(text).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QStringList status(const FsbMessage &hello, const FsbMessage &simStatus)
{
    QStringList lines;
    const QString helloText = QString::fromUtf8(hello.payloadRef());
    lines << QStringLiteral("Bridge API: %1").arg(helloText.section(QLatin1Char('='), 1));
    const QString statusText = QString::fromUtf8(simStatus.payloadRef());
    const QStringList parts = statusText.split(QLatin1Char(';'));
    if (parts.first() != QLatin1String("CONNECTED")) {
        lines << QStringLiteral("Simulator: not connected");
        return lines;
    }
    lines << QStringLiteral("Simulator: connected");
    const struct {
        const char *key;
        const char *label;
    } kLabels[] = {{"FSTYPE", "Simulator type"}, {"FSNAME", "Simulator name"},
                   {"INTERFACETYPE", "Link type"}, {"INTERFACENAME", "Link name"}};
    for (const auto &label : kLabels) {
        for (const QString &part : parts) {
            if (part.section(QLatin1Char('='), 0, 0) == QLatin1String(label.key))
                lines << QStringLiteral("%1: %2").arg(QLatin1String(label.label), part.section(QLatin1Char('='), 1));
        }
    }
    return lines;
}

} // namespace answerformat
