#include "fsbmessage.h"

#include "aircraftcodec.h"
#include "fuelcodec.h"
#include "payloadcodec.h"
#include "radioscodec.h"

#include <cstdio>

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

FsbMessage::FsbMessage(quint8 command, const aviation::structs::AircraftData &aircraft)
    : FsbMessage(command, AircraftId, QByteArray::fromStdString(aviation::FromAircraft(aircraft)))
{
}

FsbMessage::FsbMessage(quint8 command, const aviation::structs::AircraftFuel &fuel)
    : FsbMessage(command, FuelId, QByteArray::fromStdString(aviation::FromAircraftFuel(fuel)))
{
}

FsbMessage::FsbMessage(quint8 command, const aviation::structs::AircraftPayload &payload)
    : FsbMessage(command, PayloadId, QByteArray::fromStdString(aviation::FromAircraftPayload(payload)))
{
}

FsbMessage::FsbMessage(quint8 command, const aviation::structs::AircraftRadios &radios)
    : FsbMessage(command, RadiosId, QByteArray::fromStdString(aviation::FromAircraftRadios(radios)))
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

QByteArray FsbMessage::toWire() const
{
    char header[64];
    const int headerLength = std::snprintf(header, sizeof header, "@%04i;%04i;%08i;", int(m_command),
                                           int(m_messageId), int(m_length));
    QByteArray wire;
    wire.reserve(headerLength + m_payload.size());
    wire.append(header, headerLength);
    wire.append(m_payload);
    return wire;
}
