#include "writerequesthandler.h"

#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"
#include "decodeerror.h"
#include "fsbmessage.h"
#include "fsbserverthread.h"
#include "fsinterfacebase.h"
#include "fuelcodec.h"
#include "newweather.h"
#include "payloadcodec.h"
#include "radioscodec.h"
#include "splitfields.h"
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

FsbMessage errorAnswer(int id)
{
    return FsbMessage(FsbMessage::ERROR_ANSWER, static_cast<quint8>(id), "ERROR");
}

template <typename Decode>
auto decodeWhole(const std::string &text, Decode decode) -> WriteRequestHandler::Decoded<decltype(decode(text))>
{
    if (text.empty())
        return {{}, QStringLiteral("empty text")};
    const aviation::DecodeErrorScope errors;
    auto record = decode(text);
    return {std::move(record), errors.failed() ? QString::fromStdString(errors.firstError()) : QString()};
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
        m_connection.sendMessage(errorAnswer(id));
}

template <typename Record, typename Call>
void WriteRequestHandler::writeResult(int id, const Decoded<Record> &decoded, Call call)
{
    if (!decoded.refusal.isEmpty()) {
        logRefusal(id, decoded.refusal);
        m_connection.sendMessage(errorAnswer(id));
        return;
    }
    answerResult(id, [&](FsInterfaceBase &sim) { return call(sim, decoded.record); });
}

template <typename Record, typename Call>
void WriteRequestHandler::writeOk(int id, const Decoded<Record> &decoded, Call call)
{
    // Clients rely on the "OK" of these writes, so a refused text keeps it.
    if (!decoded.refusal.isEmpty()) {
        logRefusal(id, decoded.refusal);
        m_connection.sendMessage(okAnswer(id));
        return;
    }
    answerOk(id, [&](FsInterfaceBase &sim) { return call(sim, decoded.record); });
}

void WriteRequestHandler::logRefusal(int id, const QString &why)
{
    m_connection.log(QStringLiteral("(ServerThread) - WRIT %1 not written: %2").arg(id).arg(why), 2);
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
    case Payload:
        writeResult(Payload, decodeWhole(text, aviation::ToAircraftPayload::FromString),
                    [](FsInterfaceBase &sim, const auto &payload) { return sim.SetAircraftPayload(payload); });
        break;
    case Fuel:
        writeResult(Fuel, decodeWhole(text, aviation::ToAircraftFuel::FromString),
                    [](FsInterfaceBase &sim, const auto &fuel) { return sim.SetAircraftFuel(fuel); });
        break;
    case CustomWeather:
        answerResult(CustomWeather, [](FsInterfaceBase &sim) { return sim.SetWeatherModeCustom(); });
        break;
    case ShowText:
        m_connection.showSimMessage(QString::fromUtf8(message.payloadRef()));
        break;
    case XPlaneWeather:
        writeOk(XPlaneWeather,
                decodeWhole(text, [](const std::string &t) { return ToXPWeather::FromString(t, ToXPWeather::KeyedWindLayers); }),
                [](FsInterfaceBase &sim, const XPWeather &weather) { return sim.SetXPWeather(weather, kXPWeatherKind); });
        break;
    case XPlaneWeather2:
        writeOk(XPlaneWeather2,
                decodeWhole(text, [](const std::string &t) { return ToXPWeather::FromString(t, ToXPWeather::BareWindLayers); }),
                [](FsInterfaceBase &sim, const XPWeather &weather) { return sim.SetXPWeather(weather, kXPWeather2Kind); });
        break;
    case Metar: {
        // Handled once, and "OK" only when the simulator took the METAR.
        const QString metar = QString::fromUtf8(message.payloadRef());
        answerResult(Metar, [&](FsInterfaceBase &sim) { return sim.SetWeatherMetar(metar); });
        break;
    }
    case XPlaneWind:
        writeOk(XPlaneWind, decodeWhole(text, XPWeather::Wind),
                [](FsInterfaceBase &sim, const std::vector<XPWindLayer> &layers) { return sim.SetXPWind(layers); });
        break;
    case SurfaceWind: {
        auto wind = decodeWhole(text, [](const std::string &t) { return ::Wind::ToWind(t); });
        // Any other count of fields decodes silently to a calm wind, which is no wind the client sent.
        if (wind.refusal.isEmpty() && aviation::SplitFields(text.c_str(), ':').size() != 3)
            wind.refusal = QStringLiteral("the wind text does not have its three fields");
        writeOk(SurfaceWind, wind, [](FsInterfaceBase &sim, const ::Wind &w) { return sim.SetWind(w); });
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
    case Radios:
        writeResult(Radios, decodeWhole(text, aviation::ToAircraftRadios::FromString),
                    [](FsInterfaceBase &sim, const auto &radios) { return sim.SetAircraftRadios(radios); });
        break;
    case KeyPress:
        emit m_connection.sigSimulatedKeyPressed(QString::fromUtf8(message.payloadRef()));
        break;
    case FullWeather:
        writeResult(FullWeather, decodeWhole(text, ToNewWeather::FromString),
                    [](FsInterfaceBase &sim, const NewWeather &weather) { return sim.SetNewWeather(weather); });
        break;
    case Theme: {
        FsInterfaceBase *sim = m_connection.simInterface();
        if (sim && sim->SetWeatherTheme(text) == FsInterfaceBase::Done) {
            m_connection.sendMessage(okAnswer(Theme));
            m_connection.log(QStringLiteral("Set weather theme ") + QString::fromUtf8(message.payloadRef()), 1);
        } else {
            m_connection.sendMessage(errorAnswer(Theme));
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
