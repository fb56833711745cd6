#include "fsbmessage.h"

FsbMessage::FsbMessage(quint8 command, quint8 messageId, const char *text)
    : FsbMessage(command, messageId, QByteArray(text ? text : ""))
{
}

FsbMessage::FsbMessage(quint8 command, quint8 messageId, const char *bytes, int count)
    : FsbMessage(command, messageId, QByteArray(bytes, bytes && count > 0 ? count : 0))
{
}

FsbMessage::FsbMessage(quint8 command, quint8 messageId, const QByteArray &payload)
    : m_command(command)
    , m_messageId(messageId)
    , m_length(static_cast<quint32>(payload.size()))
    , m_payload(payload)
{
}

void FsbMessage::clearPayload()
{
    m_payload.clear();
    m_length = 0;
}

QString FsbMessage::commandName() const
{
    return commandName(m_command);
}

QString FsbMessage::commandName(quint8 command)
{
    switch (command) {
    case HELO: return QStringLiteral("HELO");
    case COFS: return QStringLiteral("COFS");
    case FSST: return QStringLiteral("FSST");
    case READ: return QStringLiteral("READ");
    case WRIT: return QStringLiteral("WRIT");
    case REQUEST: return QStringLiteral("REQUEST");
    case ANSW: return QStringLiteral("ANSW");
    case QUIT: return QStringLiteral("QUIT");
    default: return QStringLiteral("NCMD");
    }
}

namespace {

// What "%0<width>u" gives; every answer goes through here, so not through printf.
void appendZeroPadded(QByteArray &out, quint32 value, int width)
{
    char digits[10];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = count; i < width; ++i)
        out.append('0');
    while (count > 0)
        out.append(digits[--count]);
}

} // namespace

QByteArray FsbMessage::toWire() const
{
    QByteArray wire;
    wire.reserve(kHeaderLength + m_payload.size());
    wire.append('@');
    appendZeroPadded(wire, m_command, 4);
    wire.append(';');
    appendZeroPadded(wire, m_messageId, 4);
    wire.append(';');
    appendZeroPadded(wire, m_length, 8);
    wire.append(';');
    wire.append(m_payload);
    return wire;
}
