#include "readrequesthandler.h"

#include "aircraftcodec.h"
#include "aircraftdata.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"
#include "answers.h"
#include "fsbmessage.h"
#include "fsinterfacebase.h"
#include "halvanelog.h"
#include "hostlookup.h"
#include "linkfailure.h"
#include "logtext.h"
#include "protocolids.h"
#include "requestconnection.h"
#include "serversettings.h"
#include "udptargets.h"
#include "windowlookup.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>

#include <chrono>

namespace {

using aviation::structs::AircraftData;
using aviation::structs::AircraftFuel;
using aviation::structs::AircraftPayload;
using aviation::structs::AircraftRadios;
using Notice = RequestConnection::Notice;

// One REQUEST id: what it reads and how it answers.
struct ReadRow
{
    quint8 id;
    void (*handle)(RequestConnection &connection, const FsbMessage &message);
};

// How long a feed target's host name may take to resolve; the connection waits meanwhile.
constexpr std::chrono::milliseconds kHostLookupLimit{2000};

// Error n, after a warning saying why.
void answerError(RequestConnection &connection, quint8 id, const QString &why)
{
    connection.log(QStringLiteral("(ServerThread) - REQUEST %1 answered with its error: %2").arg(id).arg(why),
                   LogLevel::Warning);
    connection.sendMessage(errorAnswer(id));
}

// Error n when the link's `operation` did not answer Done, or there is no link.
bool linkDone(RequestConnection &connection, quint8 id, FsInterfaceBase *sim, const char *operation, int result)
{
    if (sim && result == FsInterfaceBase::Done)
        return true;
    answerError(connection, id, sim ? linkFailure(operation, result) : noLinkFailure());
    return false;
}

constexpr char kRequestAircraft[] = "RequestAircraft";
constexpr char kRequestAircraftPayload[] = "RequestAircraftPayload";
constexpr char kRequestAircraftFuel[] = "RequestAircraftFuel";
constexpr char kRequestAircraftRadios[] = "RequestAircraftRadios";

// The record the link reads, answered as its text; error n when the link cannot read it.
template <typename Record, int (FsInterfaceBase::*Read)(Record &), const char *Operation>
void readRecord(RequestConnection &connection, const FsbMessage &message)
{
    Record record;
    FsInterfaceBase *sim = connection.simInterface();
    const int result = sim ? (sim->*Read)(record) : FsInterfaceBase::Done;
    if (linkDone(connection, message.messageId(), sim, Operation, result))
        connection.sendMessage(recordMessage(FsbMessage::ANSW, record));
}

// The connection's UDP port; error n when every port up to 65535 was held when it came.
void answerPort(RequestConnection &connection, const FsbMessage &message)
{
    if (connection.udpPort() == 0) {
        answerError(connection, message.messageId(),
                    QStringLiteral("every UDP port up to 65535 was held when this connection came"));
        return;
    }
    connection.sendMessage(FsbMessage(FsbMessage::ANSW, message.messageId(), QByteArray::number(connection.udpPort())));
}

// The payload is the client's address, or a host name resolved once; a connection without a
// port registers nothing, and one that holds its limit of targets registers no new one.
void registerUdp(RequestConnection &connection, const FsbMessage &message)
{
    if (connection.udpPort() != 0) {
        const QString text = QString::fromUtf8(message.payloadRef()).trimmed();
        const QHostAddress address = lookUpHost(text, kHostLookupLimit);
        if (address.isNull()) {
            connection.log(QStringLiteral("(ServerThread) - UDP target \"%1\" refused: no address found for it within "
                                          "%2 s")
                               .arg(escapedForLog(text))
                               .arg(std::chrono::duration_cast<std::chrono::seconds>(kHostLookupLimit).count()),
                           LogLevel::Warning);
            connection.sendMessage(errorAnswer(message.messageId()));
            return;
        }
        UdpTargets &targets = connection.udpTargets();
        switch (targets.add(address)) {
        case UdpTargets::Added::New:
            connection.notify(Notice::RemoteAddressUdp, address.toString());
            break;
        case UdpTargets::Added::Known:
            break;
        case UdpTargets::Added::Refused:
            connection.log(QStringLiteral("(ServerThread) - UDP target %1 refused: the connection has %2 already "
                                          "(maxudptargets)")
                               .arg(escapedForLog(text))
                               .arg(targets.limit()),
                           LogLevel::Warning);
            connection.sendMessage(errorAnswer(message.messageId()));
            return;
        }
    }
    answerPort(connection, message);
}

void answerIniFile(RequestConnection &connection, const FsbMessage &)
{
    const ServerSettings *settings = connection.settings();
    if (!settings) {
        answerError(connection, RequestId::IniFile, QStringLiteral("the connection has no settings to find the file by"));
        return;
    }
    QFile file(settings->installPath() + QStringLiteral("/halvane.ini"));
    if (!file.open(QIODevice::ReadOnly)) {
        answerError(connection, RequestId::IniFile,
                    QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        return;
    }
    // The text builder stops at the first NUL, as the client expects of a text file.
    const QByteArray content = file.readAll();
    connection.sendMessage(FsbMessage(FsbMessage::ANSW, RequestId::IniFile, content.constData()));
}

void answerTime(RequestConnection &connection, const FsbMessage &)
{
    FsInterfaceBase *sim = connection.simInterface();
    QDateTime time;
    const int result = sim ? sim->RequestSimDateTime(time) : FsInterfaceBase::Done;
    if (!linkDone(connection, RequestId::SimTime, sim, "RequestSimDateTime", result))
        return;
    const qint64 seconds = static_cast<qint64>(static_cast<quint32>(time.toSecsSinceEpoch()));
    connection.sendMessage(
        FsbMessage(FsbMessage::ANSW, RequestId::SimTime, QByteArray::fromStdString(aviation::FromTime(seconds))));
}

void answerWindowHandle(RequestConnection &connection, const FsbMessage &message)
{
    ReadRequestHandler(connection).answerWindowHandle(message);
}

void noteGpsWindow(RequestConnection &connection, const FsbMessage &message)
{
    connection.notify(Notice::GpsWindow, QString::fromUtf8(message.payloadRef()));
}

void noAnswer(RequestConnection &, const FsbMessage &)
{
}

// Tested in this order; an id not here is not answered.
constexpr ReadRow kReadRows[] = {
    {RequestId::UdpPort, answerPort},
    {RequestId::Aircraft, readRecord<AircraftData, &FsInterfaceBase::RequestAircraft, kRequestAircraft>},
    {RequestId::Payload, readRecord<AircraftPayload, &FsInterfaceBase::RequestAircraftPayload, kRequestAircraftPayload>},
    {RequestId::Fuel, readRecord<AircraftFuel, &FsInterfaceBase::RequestAircraftFuel, kRequestAircraftFuel>},
    {RequestId::Radios, readRecord<AircraftRadios, &FsInterfaceBase::RequestAircraftRadios, kRequestAircraftRadios>},
    {RequestId::RegisterUdp, registerUdp},
    {RequestId::IniFile, answerIniFile},
    {RequestId::SimTime, answerTime},
    {RequestId::Silent, noAnswer},
    {RequestId::XPlaneWindow, answerWindowHandle},
    {RequestId::GpsWindow, noteGpsWindow},
};

} // namespace

ReadRequestHandler::ReadRequestHandler(RequestConnection &connection)
    : m_connection(connection)
{
}

void ReadRequestHandler::handleRequest(const FsbMessage &message)
{
    for (const ReadRow &row : kReadRows) {
        if (row.id == message.messageId()) {
            row.handle(m_connection, message);
            return;
        }
    }
}

void ReadRequestHandler::answerWindowHandle(const FsbMessage &message)
{
    m_connection.notify(message.payloadRef().toUpper().contains("START") ? Notice::WindowRequestStart
                                                                         : Notice::WindowRequestStop);
    const HWND window = FindWindowW(nullptr, L"X-System");
    const auto handle = static_cast<quint64>(reinterpret_cast<quintptr>(window));
    qCDebug(lcHalvane) << "Window: " << handle;
    if (!window) {
        qCDebug(lcHalvane) << "Window not found";
        m_connection.sendMessage(FsbMessage(FsbMessage::ANSW, RequestId::XPlaneWindow, "WINDOWNOTFOUND"));
        return;
    }
    m_connection.sendMessage(FsbMessage(FsbMessage::ANSW, RequestId::XPlaneWindow, QByteArray::number(handle)));
}
