#include "answerformat.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>

namespace answerformat {

bool isError(const FsbMessage &message)
{
    return message.command() == FsbMessage::ERROR_ANSWER
           || (message.command() == FsbMessage::ANSW && message.messageId() == 88);
}

bool answers(const FsbMessage &request, const FsbMessage &reply)
{
    if (isError(reply))
        return true;
    if (request.command() == FsbMessage::HELO || request.command() == FsbMessage::COFS)
        return reply.command() == request.command();
    return reply.command() == FsbMessage::ANSW && reply.messageId() == request.messageId();
}

QString json(const FsbMessage &message)
{
    const QByteArray &bytes = message.payloadRef();
    // Past a NUL byte too, which JSON writes as \u0000.
    const QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    QJsonObject object{
        {QStringLiteral("command"), message.command()},
        {QStringLiteral("name"), message.commandName()},
        {QStringLiteral("id"), message.messageId()},
        {QStringLiteral("text"), text},
    };
    // A JSON string holds only Unicode: bytes that are not UTF-8 come back whole beside it.
    if (text.toUtf8() != bytes)
        object.insert(QStringLiteral("bytes_hex"), QString::fromLatin1(bytes.toHex()));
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

namespace {

struct NumberName
{
    int number;
    const char *name;
};

// The simulator classes the links report as FSTYPE (FSUIPC's version table, SimConnect's
// application version, FlightGear's own number).
const NumberName kSimulatorTypes[] = {
    {1, "FS2002 or older"},
    {2, "FS2004"},
    {3, "FSX, ESP or Prepar3D v3"},
    {4, "Prepar3D v2"},
    {5, "Prepar3D v3"},
    {6, "Prepar3D v4"},
    {10, "Prepar3D v5 or v6"},
    {12, "Prepar3D v5 or MSFS"},
    {20, "FlightGear"},
    {21, "X-Plane"},
};

// The link kinds of the bridge's interfacetype, reported as INTERFACETYPE.
const NumberName kLinkTypes[] = {
    {0, "Auto"}, {1, "FSUIPC"}, {2, "SimConnect"}, {3, "FSUIPC and SimConnect"}, {4, "FlightGear"}, {5, "X-Plane"},
};

// "6 (Prepar3D v4)"; a number without a name, or not a number, as it came.
template <std::size_t N>
QString named(const QString &value, const NumberName (&names)[N])
{
    bool ok = false;
    const int number = value.toInt(&ok);
    for (const NumberName &entry : names) {
        if (ok && entry.number == number)
            return QStringLiteral("%1 (%2)").arg(value, QLatin1String(entry.name));
    }
    return value;
}

} // namespace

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
    const auto simulatorType = [](const QString &value) { return named(value, kSimulatorTypes); };
    const auto linkType = [](const QString &value) { return named(value, kLinkTypes); };
    const auto asIs = [](const QString &value) { return value; };
    const struct {
        const char *key;
        const char *label;
        QString (*show)(const QString &);
    } kLabels[] = {{"FSTYPE", "Simulator type", simulatorType}, {"FSNAME", "Simulator name", asIs},
                   {"INTERFACETYPE", "Link type", linkType}, {"INTERFACENAME", "Link name", asIs}};
    for (const auto &label : kLabels) {
        for (const QString &part : parts) {
            if (part.section(QLatin1Char('='), 0, 0) == QLatin1String(label.key))
                lines << QStringLiteral("%1: %2").arg(QLatin1String(label.label), label.show(part.section(QLatin1Char('='), 1)));
        }
    }
    return lines;
}

} // namespace answerformat
