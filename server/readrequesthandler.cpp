#include "readrequesthandler.h"

#include "aircraftcodec.h"
#include "aircraftdata.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"
#include "fsbserverthread.h"
#include "fsinterfacebase.h"
#include "settings.h"
#include "windowlookup.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>

namespace {

enum RequestId : quint8 {
    Aircraft = 2,
    Fuel = 3,
    Payload = 4,
    Radios = 18,
    SimTime = 23,
    IniFile = 24,
    RegisterUdp = 25,
    XPlaneWindow = 26,
    GpsWindow = 27,
    UdpPort = 84,
    Silent = 85,
};

FsbMessage errorAnswer(quint8 id)
{
    return FsbMessage(FsbMessage::ERROR_ANSWER, id, "ERROR");
}

} // namespace

ReadRequestHandler::ReadRequestHandler(FSBServerThread &connection)
    : m_connection(connection)
{
}

void ReadRequestHandler::handleRequest(const FsbMessage &message)
{
    using namespace aviation::structs;
    switch (message.messageId()) {
    case UdpPort:
        answerPort(UdpPort);
        break;
    case Aircraft:
        answerRecord(Aircraft, AircraftData(), [](FsInterfaceBase &sim, AircraftData &r) { return sim.RequestAircraft(r); });
        break;
    case Payload:
        answerRecord(Payload, AircraftPayload(), [](FsInterfaceBase &sim, AircraftPayload &r) { return sim.RequestAircraftPayload(r); });
        break;
    case Fuel:
        answerRecord(Fuel, AircraftFuel(), [](FsInterfaceBase &sim, AircraftFuel &r) { return sim.RequestAircraftFuel(r); });
        break;
    case Radios:
        answerRecord(Radios, AircraftRadios(), [](FsInterfaceBase &sim, AircraftRadios &r) { return sim.RequestAircraftRadios(r); });
        break;
    case RegisterUdp:
        if (m_connection.udpPort() != 0)
            emit m_connection.sigRemoteAdressUDP(QString::fromUtf8(message.payloadRef()));
        answerPort(RegisterUdp);
        break;
    case IniFile:
        answerIniFile();
        break;
    case SimTime:
        answerTime();
        break;
    case XPlaneWindow:
        answerWindowHandle(message);
        break;
    case GpsWindow:
        emit m_connection.sigHwndGps(QString::fromUtf8(message.payloadRef()));
        break;
    case Silent:
    default:
        break;
    }
}

template <typename Record, typename Read>
void ReadRequestHandler::answerRecord(int id, Record record, Read read)
{
    FsInterfaceBase *sim = m_connection.simInterface();
    if (sim && read(*sim, record) == FsInterfaceBase::Done)
        m_connection.sendMessage(FsbMessage(FsbMessage::ANSW, record));
    else
        m_connection.sendMessage(errorAnswer(static_cast<quint8>(id)));
}

void ReadRequestHandler::answerPort(int id)
{
    // Every port up to 65535 was held when this connection came.
    if (m_connection.udpPort() == 0) {
        m_connection.sendMessage(errorAnswer(static_cast<quint8>(id)));
        return;
    }
    m_connection.sendMessage(FsbMessage(FsbMessage::ANSW, static_cast<quint8>(id), QByteArray::number(m_connection.udpPort())));
}

void ReadRequestHandler::answerTime()
{
    FsInterfaceBase *sim = m_connection.simInterface();
    QDateTime time;
    if (!sim || sim->RequestSimDateTime(time) != FsInterfaceBase::Done) {
        m_connection.sendMessage(errorAnswer(SimTime));
        return;
    }
    const qint64 seconds = static_cast<qint64>(static_cast<quint32>(time.toSecsSinceEpoch()));
    m_connection.sendMessage(FsbMessage(FsbMessage::ANSW, SimTime, QByteArray::fromStdString(aviation::FromTime(seconds))));
}

void ReadRequestHandler::answerIniFile()
{
    const Settings *settings = m_connection.settings();
    QFile file(settings ? settings->installPath() + QStringLiteral("/halvane.ini") : QString());
    if (!settings || !file.open(QIODevice::ReadOnly)) {
        m_connection.sendMessage(errorAnswer(IniFile));
        return;
    }
    // The text builder stops at the first NUL, as the client expects of a text file.
    const QByteArray content = file.readAll();
    m_connection.sendMessage(FsbMessage(FsbMessage::ANSW, IniFile, content.constData()));
}

void ReadRequestHandler::answerWindowHandle(const FsbMessage &message)
{
    emit m_connection.sigRequestWindow(message.payloadRef().toUpper().contains("START"));
    const HWND window = FindWindowW(nullptr, L"X-System");
    const auto handle = static_cast<quint64>(reinterpret_cast<quintptr>(window));
    qDebug() << "Window: " << handle;
    if (!window) {
        qDebug() << "Window not found";
        m_connection.sendMessage(FsbMessage(FsbMessage::ANSW, XPlaneWindow, "WINDOWNOTFOUND"));
        return;
    }
    m_connection.sendMessage(FsbMessage(FsbMessage::ANSW, XPlaneWindow, QByteArray::number(handle)));
}
