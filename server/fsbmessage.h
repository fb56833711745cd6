#pragma once

#include "protocolids.h"

#include <QByteArray>
#include <QString>

namespace aviation::structs {
struct AircraftData;
struct AircraftFuel;
struct AircraftPayload;
struct AircraftRadios;
} // namespace aviation::structs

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

    // Record answers: the id is fixed by the record, the payload is its text.
    FsbMessage(quint8 command, const aviation::structs::AircraftData &aircraft);   // id 2
    FsbMessage(quint8 command, const aviation::structs::AircraftFuel &fuel);       // id 3
    FsbMessage(quint8 command, const aviation::structs::AircraftPayload &payload); // id 4
    FsbMessage(quint8 command, const aviation::structs::AircraftRadios &radios);   // id 18

    enum RecordId : quint8 {
        AircraftId = RequestId::Aircraft,
        FuelId = RequestId::Fuel,
        PayloadId = RequestId::Payload,
        RadiosId = RequestId::Radios,
    };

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
