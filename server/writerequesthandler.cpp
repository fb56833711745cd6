#include "writerequesthandler.h"

#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"
#include "fsbmessage.h"
#include "fsbserverthread.h"
#include "fsinterfacebase.h"
#include "fuelcodec.h"
#include "newweather.h"
#include "payloadcodec.h"
#include "radioscodec.h"
#include "weatherthemewriter.h"
#include "wind.h"
#include "xpweather.h"

namespace {

enum WriteId : quint8 {
    Fuel = 3,
    Payload = 4,
    SurfaceWind = 6,
    FullWeather = 7,
    Metar = 8,
    XPlaneWeather = 9,
    Theme = 10,
    ThemeFiles = 11,
    XPlaneWind = 13,
    RawData14 = 14,
    RawData15 = 15,
    ActivateWeather = 16,
    DecimalNumber = 17,
    Radios = 18,
    ShowText = 20,
    CustomWeather = 22,
    XPlaneWeather2 = 28,
    KeyPress = 86,
};

// The kinds SetXPWeather is told for the two X-Plane style messages.
constexpr int kXPWeatherKind = 9;
constexpr int kXPWeather2Kind = 13;

FsbMessage okAnswer(int id)
{
    return FsbMessage(FsbMessage::ANSW, static_cast<quint8>(id), "OK");
}

} // namespace

WriteRequestHandler::WriteRequestHandler(FSBServerThread &connection)
    : m_connection(connection)
{
}

void WriteRequestHandler::handleWrite(const FsbMessage &message)
{
    firstPass(message);
    secondPass(message);
}

template <typename Call>
void WriteRequestHandler::answerResult(int id, Call call)
{
    FsInterfaceBase *sim = m_connection.simInterface();
    if (sim && call(*sim) == FsInterfaceBase::Done)
        m_connection.sendMessage(okAnswer(id));
    else
        m_connection.sendMessage(FsbMessage(FsbMessage::ERROR_ANSWER, static_cast<quint8>(id), "ERROR"));
}

template <typename Call>
void WriteRequestHandler::answerOk(int id, Call call)
{
    if (FsInterfaceBase *sim = m_connection.simInterface())
        call(*sim);
    m_connection.sendMessage(okAnswer(id));
}

void WriteRequestHandler::firstPass(const FsbMessage &message)
{
    const std::string text = message.payloadRef().toStdString();
    switch (message.messageId()) {
    case Payload: {
        const aviation::structs::AircraftPayload payload = aviation::ToAircraftPayload::FromString(text);
        answerResult(Payload, [&](FsInterfaceBase &sim) { return sim.SetAircraftPayload(payload); });
        break;
    }
    case Fuel: {
        const aviation::structs::AircraftFuel fuel = aviation::ToAircraftFuel::FromString(text);
        answerResult(Fuel, [&](FsInterfaceBase &sim) { return sim.SetAircraftFuel(fuel); });
        break;
    }
    case CustomWeather:
        answerResult(CustomWeather, [](FsInterfaceBase &sim) { return sim.SetWeatherModeCustom(); });
        break;
    case ShowText:
        m_connection.showSimMessage(QString::fromUtf8(message.payloadRef()));
        break;
    case XPlaneWeather: {
        const XPWeather weather = ToXPWeather::FromString(text, ToXPWeather::KeyedWindLayers);
        answerOk(XPlaneWeather, [&](FsInterfaceBase &sim) { return sim.SetXPWeather(weather, kXPWeatherKind); });
        break;
    }
    case XPlaneWeather2: {
        const XPWeather weather = ToXPWeather::FromString(text, ToXPWeather::BareWindLayers);
        answerOk(XPlaneWeather2, [&](FsInterfaceBase &sim) { return sim.SetXPWeather(weather, kXPWeather2Kind); });
        break;
    }
    case Metar: {
        // Handled once, and "OK" only when the simulator took the METAR.
        const QString metar = QString::fromUtf8(message.payloadRef());
        answerResult(Metar, [&](FsInterfaceBase &sim) { return sim.SetWeatherMetar(metar); });
        break;
    }
    case XPlaneWind: {
        const std::vector<XPWindLayer> layers = XPWeather::Wind(text);
        answerOk(XPlaneWind, [&](FsInterfaceBase &sim) { return sim.SetXPWind(layers); });
        break;
    }
    case SurfaceWind: {
        const ::Wind wind = ::Wind::ToWind(text);
        answerOk(SurfaceWind, [&](FsInterfaceBase &sim) { return sim.SetWind(wind); });
        break;
    }
    case RawData14:
        answerOk(RawData14, [&](FsInterfaceBase &sim) { return sim.WriteData14(message.payloadRef()); });
        break;
    case RawData15:
        answerOk(RawData15, [&](FsInterfaceBase &sim) { return sim.WriteData15(message.payloadRef()); });
        break;
    case DecimalNumber:
        m_connection.sendMessage(okAnswer(DecimalNumber));
        break;
    case ActivateWeather:
        m_connection.sendMessage(okAnswer(ActivateWeather));
        emit m_connection.sigActivateWeather();
        break;
    default:
        break;
    }
}

void WriteRequestHandler::secondPass(const FsbMessage &message)
{
    const std::string text = message.payloadRef().toStdString();
    switch (message.messageId()) {
    case Radios: {
        const aviation::structs::AircraftRadios radios = aviation::ToAircraftRadios::FromString(text);
        answerResult(Radios, [&](FsInterfaceBase &sim) { return sim.SetAircraftRadios(radios); });
        break;
    }
    case KeyPress:
        emit m_connection.sigSimulatedKeyPressed(QString::fromUtf8(message.payloadRef()));
        break;
    case FullWeather: {
        const NewWeather weather = ToNewWeather::FromString(text);
        answerResult(FullWeather, [&](FsInterfaceBase &sim) { return sim.SetNewWeather(weather); });
        break;
    }
    case Theme: {
        FsInterfaceBase *sim = m_connection.simInterface();
        if (sim && sim->SetWeatherTheme(text) == FsInterfaceBase::Done) {
            m_connection.sendMessage(okAnswer(Theme));
            m_connection.log(QStringLiteral("Set weather theme ") + QString::fromUtf8(message.payloadRef()), 1);
        } else {
            m_connection.sendMessage(FsbMessage(FsbMessage::ERROR_ANSWER, Theme, "ERROR"));
        }
        break;
    }
    case ThemeFiles:
        WeatherThemeWriter(m_connection).writeWeatherTheme(message.payloadRef());
        break;
    default:
        break;
    }
}
