#pragma once

#include "protocolids.h"

#include <QByteArray>
#include <QString>

// One framed message of the client protocol: a 20-byte text header, then the payload.
// Plain value; copy freely. The command codes (FsbMessage::HELO ...) are protocolids.h's.
class FsbMessage : public FsbCommands
{
public:
    static constexpr int kHeaderLength = 20;
    static constexpr quint32 kMaxLength = 99999999;

    FsbMessage() = default;
    // The payload is the text up to its first NUL byte.
    FsbMessage(quint8 command, quint8 messageId, const char *text);
    FsbMessage(quint8 command, quint8 messageId, const char *bytes, int count);
    FsbMessage(quint8 command, quint8 messageId, const QByteArray &payload);

    quint8 command() const { return m_command; }
    quint8 messageId() const { return m_messageId; }
    quint32 length() const { return m_length; }
    QByteArray payload() const { return m_payload; }
    // The payload without a copy, for readers that only look.
    const QByteArray &payloadRef() const { return m_payload; }
    void clearPayload();

    QString commandName() const;
    static QString commandName(quint8 command);

    // Header "@%04i;%04i;%08i;" and the payload, as sent.
    QByteArray toWire() const;

private:
    quint8 m_command = 0;
    quint8 m_messageId = 0;
    quint32 m_length = 0;
    QByteArray m_payload;
};
