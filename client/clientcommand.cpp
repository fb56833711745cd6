#include "clientcommand.h"

#include "fsbmessage.h"

namespace {

struct Row
{
    const char *name;
    ClientCommand::Kind kind;
    quint8 command;
    quint8 messageId;
    bool takesText;
};

// The commands a user types, as the bridge knows them.
const Row kRows[] = {
    {"status", ClientCommand::Status, FsbMessage::HELO, 1, false},
    {"aircraft", ClientCommand::Record, FsbMessage::REQUEST, 2, false},
    {"fuel", ClientCommand::Record, FsbMessage::REQUEST, 3, false},
    {"payload", ClientCommand::Record, FsbMessage::REQUEST, 4, false},
    {"radios", ClientCommand::Record, FsbMessage::REQUEST, 18, false},
    {"set-fuel", ClientCommand::Write, FsbMessage::WRIT, 3, true},
    {"set-payload", ClientCommand::Write, FsbMessage::WRIT, 4, true},
    {"set-radios", ClientCommand::Write, FsbMessage::WRIT, 18, true},
    {"wind", ClientCommand::Write, FsbMessage::WRIT, 6, true},
    {"weather", ClientCommand::Write, FsbMessage::WRIT, 7, true},
    {"metar", ClientCommand::Write, FsbMessage::WRIT, 8, true},
    {"theme", ClientCommand::Write, FsbMessage::WRIT, 10, true},
    {"text", ClientCommand::Write, FsbMessage::WRIT, 20, true},
    {"custom-weather", ClientCommand::Write, FsbMessage::WRIT, 22, false},
    {"watch", ClientCommand::Watch, FsbMessage::REQUEST, 25, false},
};

// A command code by number or by name (HELO, REQUEST, ...).
bool commandCode(const QString &word, quint8 &code)
{
    bool ok = false;
    const uint number = word.toUInt(&ok);
    if (ok && number <= 255) {
        code = static_cast<quint8>(number);
        return true;
    }
    for (uint candidate = 1; candidate <= 9; ++candidate) {
        if (candidate != FsbMessage::ERROR_ANSWER
            && FsbMessage::commandName(static_cast<quint8>(candidate)).compare(word, Qt::CaseInsensitive) == 0) {
            code = static_cast<quint8>(candidate);
            return true;
        }
    }
    return false;
}

} // namespace

bool ClientCommand::parse(const QStringList &words, ClientCommand &result, QString &error)
{
    if (words.isEmpty()) {
        error = QStringLiteral("no command given");
        return false;
    }
    const QString name = words.first();
    const QStringList rest = words.mid(1);
    if (name == QLatin1String("raw")) {
        uint id = 0;
        bool idOk = false;
        if (rest.size() >= 2)
            id = rest.at(1).toUInt(&idOk);
        if (rest.size() < 2 || rest.size() > 3 || !commandCode(rest.at(0), result.command) || !idOk || id > 255) {
            error = QStringLiteral("raw takes CMD (a number or a name such as REQUEST) and ID (0-255), then an optional PAYLOAD");
            return false;
        }
        result.kind = Raw;
        result.messageId = static_cast<quint8>(id);
        result.payload = rest.value(2).toUtf8();
        return true;
    }
    for (const Row &row : kRows) {
        if (name != QLatin1String(row.name))
            continue;
        if (row.takesText == rest.isEmpty()) {
            error = row.takesText ? QStringLiteral("%1 needs a text").arg(name)
                                  : QStringLiteral("%1 takes no text").arg(name);
            return false;
        }
        result.kind = row.kind;
        result.command = row.command;
        result.messageId = row.messageId;
        // Words of a METAR or a message need no quotes: they are joined with single spaces.
        const QString text = rest.join(QLatin1Char(' '));
        if (name == QLatin1String("weather"))
            result.payloadFile = text;
        else
            result.payload = text.toUtf8();
        return true;
    }
    error = QStringLiteral("unknown command '%1'").arg(name);
    return false;
}
