#include "writerequesthandler.h"

#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"
#include "answers.h"
#include "decodeerror.h"
#include "fsbmessage.h"
#include "fsinterfacebase.h"
#include "fuelcodec.h"
#include "linkfailure.h"
#include "logtext.h"
#include "newweather.h"
#include "payloadcodec.h"
#include "protocolids.h"
#include "radioscodec.h"
#include "requestconnection.h"
#include "splitfields.h"
#include "weatherthemewriter.h"
#include "wind.h"
#include "xpweather.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Notice = RequestConnection::Notice;
using Handling = std::function<void(RequestConnection &connection, const FsbMessage &message)>;

// One WRIT id and what it does.
struct WriteRow
{
    quint8 id;
    Handling handle;
};

// How a write that reaches the link answers.
enum class Answer {
    Result, // "OK" when the link did it, else error n; a text not read whole: error n
    Ok,     // "OK" whatever the link said, as clients rely on it; a text not read whole too
};

// A write's record and, when its text could not be read whole, why it is not written.
template <typename Record>
struct Decoded
{
    Record record;
    QString refusal;
};

// The kinds SetXPWeather is told for the two X-Plane style messages.
constexpr int kXPWeatherKind = 9;
constexpr int kXPWeather2Kind = 13;

// ---- decoders: the payload to what the link is handed, read once -------------------------

std::string anyText(const std::string &)
{
    return std::string();
}

// A text decoder of records/, with an empty text, what `whyNot` finds wrong with the text
// (said in the text's own terms, so first) and the decoder's "Error in" lines as refusals.
template <typename Decode, typename WhyNot = decltype(&anyText)>
auto wholeText(Decode decode, WhyNot whyNot = &anyText)
{
    return [decode, whyNot](const QByteArray &payload) -> Decoded<decltype(decode(std::string()))> {
        const std::string text = payload.toStdString();
        if (text.empty())
            return {{}, QStringLiteral("empty text")};
        const std::string why = whyNot(text);
        if (!why.empty())
            return {{}, QString::fromStdString(why)};
        const aviation::DecodeErrorScope errors;
        auto record = decode(text);
        return {std::move(record), errors.failed() ? QString::fromStdString(errors.firstError()) : QString()};
    };
}

Decoded<QString> utf8Text(const QByteArray &payload)
{
    return {QString::fromUtf8(payload), QString()};
}

Decoded<QByteArray> rawBytes(const QByteArray &payload)
{
    return {payload, QString()};
}

struct NoRecord
{
};

Decoded<NoRecord> noPayload(const QByteArray &)
{
    return {};
}

Decoded<Wind> surfaceWind(const QByteArray &payload)
{
    auto wind = wholeText([](const std::string &text) { return ::Wind::ToWind(text); })(payload);
    // Any other count of fields decodes silently to a calm wind, which is no wind the client sent.
    if (wind.refusal.isEmpty() && aviation::SplitFields(payload.constData(), ':').size() != 3)
        wind.refusal = QStringLiteral("the wind text does not have its three fields");
    return wind;
}

XPWeather keyedXPWeather(const std::string &text)
{
    return ToXPWeather::FromString(text, ToXPWeather::KeyedWindLayers);
}

XPWeather bareXPWeather(const std::string &text)
{
    return ToXPWeather::FromString(text, ToXPWeather::BareWindLayers);
}

// ---- rows that reach the link ----------------------------------------------------------------

void logRefusal(RequestConnection &connection, int id, const QString &why)
{
    connection.log(QStringLiteral("(ServerThread) - WRIT %1 not written: %2").arg(id).arg(escapedForLog(why)), LogLevel::Warning);
}

// Decodes the payload, hands the record to the link with `call` (the link's `operation`) and
// answers as `answer` says.
template <typename Decode, typename Call>
Handling linkWrite(Decode decode, Call call, const char *operation, Answer answer)
{
    return [decode, call, operation, answer](RequestConnection &connection, const FsbMessage &message) {
        const quint8 id = message.messageId();
        const auto decoded = decode(message.payloadRef());
        if (!decoded.refusal.isEmpty()) {
            logRefusal(connection, id, decoded.refusal);
            connection.sendMessage(answer == Answer::Ok ? okAnswer(id) : errorAnswer(id));
            return;
        }
        FsInterfaceBase *sim = connection.simInterface();
        const int result = sim ? std::invoke(call, *sim, decoded.record) : FsInterfaceBase::Done;
        if (answer == Answer::Ok || (sim && result == FsInterfaceBase::Done)) {
            connection.sendMessage(okAnswer(id));
            return;
        }
        logRefusal(connection, id, sim ? linkFailure(operation, result) : noLinkFailure());
        connection.sendMessage(errorAnswer(id));
    };
}

// ---- rows the connection answers on its own account -----------------------------------------

void showText(RequestConnection &connection, const FsbMessage &message)
{
    showSimText(connection, QString::fromUtf8(message.payloadRef()));
}

void answerOk(RequestConnection &connection, const FsbMessage &message)
{
    connection.sendMessage(okAnswer(message.messageId()));
}

// The "OK" goes out before the bridge is told.
void activateWeather(RequestConnection &connection, const FsbMessage &message)
{
    connection.sendMessage(okAnswer(message.messageId()));
    connection.notify(Notice::ActivateWeather);
}

// No answer.
void pressKey(RequestConnection &connection, const FsbMessage &message)
{
    connection.notify(Notice::SimulatedKeyPressed, QString::fromUtf8(message.payloadRef()));
}

// As Answer::Result, and a log line naming the theme once it is loaded.
void loadTheme(RequestConnection &connection, const FsbMessage &message)
{
    FsInterfaceBase *sim = connection.simInterface();
    const int result = sim ? sim->SetWeatherTheme(message.payloadRef().toStdString()) : FsInterfaceBase::Done;
    if (sim && result == FsInterfaceBase::Done) {
        connection.sendMessage(okAnswer(WriteId::Theme));
        connection.log(QStringLiteral("Set weather theme ") + escapedForLog(QString::fromUtf8(message.payloadRef())), LogLevel::Info);
        return;
    }
    logRefusal(connection, WriteId::Theme, sim ? linkFailure("SetWeatherTheme", result) : noLinkFailure());
    connection.sendMessage(errorAnswer(WriteId::Theme));
}

void writeThemeFiles(RequestConnection &connection, const FsbMessage &message)
{
    WeatherThemeWriter(connection).writeWeatherTheme(message.payloadRef());
}

// Every WRIT id, in the order of the protocol's two tables (WRIT 8, in both there, is taken
// once, in the first); an id not here is not answered.
const std::vector<WriteRow> &writeRows()
{
    using namespace aviation;
    static const std::vector<WriteRow> rows = {
        {WriteId::Payload,
         linkWrite(wholeText(ToAircraftPayload::FromString, ToAircraftPayload::whyNotWritable),
                   &FsInterfaceBase::SetAircraftPayload, "SetAircraftPayload", Answer::Result)},
        {WriteId::Fuel,
         linkWrite(wholeText(ToAircraftFuel::FromString, ToAircraftFuel::whyNotWritable), &FsInterfaceBase::SetAircraftFuel,
                   "SetAircraftFuel", Answer::Result)},
        {WriteId::CustomWeather,
         linkWrite(
             noPayload, [](FsInterfaceBase &sim, NoRecord) { return sim.SetWeatherModeCustom(); }, "SetWeatherModeCustom",
             Answer::Result)},
        {WriteId::ShowText, showText},
        {WriteId::XPlaneWeather,
         linkWrite(wholeText(keyedXPWeather),
                   [](FsInterfaceBase &sim, const XPWeather &weather) { return sim.SetXPWeather(weather, kXPWeatherKind); },
                   "SetXPWeather", Answer::Ok)},
        {WriteId::XPlaneWeather2,
         linkWrite(wholeText(bareXPWeather),
                   [](FsInterfaceBase &sim, const XPWeather &weather) { return sim.SetXPWeather(weather, kXPWeather2Kind); },
                   "SetXPWeather", Answer::Ok)},
        {WriteId::Metar, linkWrite(utf8Text, &FsInterfaceBase::SetWeatherMetar, "SetWeatherMetar", Answer::Result)},
        {WriteId::XPlaneWind, linkWrite(wholeText(XPWeather::Wind), &FsInterfaceBase::SetXPWind, "SetXPWind", Answer::Ok)},
        {WriteId::SurfaceWind, linkWrite(surfaceWind, &FsInterfaceBase::SetWind, "SetWind", Answer::Ok)},
        {WriteId::RawData14, linkWrite(rawBytes, &FsInterfaceBase::WriteData14, "WriteData14", Answer::Ok)},
        {WriteId::RawData15, linkWrite(rawBytes, &FsInterfaceBase::WriteData15, "WriteData15", Answer::Ok)},
        {WriteId::DecimalNumber, answerOk},
        {WriteId::ActivateWeather, activateWeather},
        {WriteId::Radios,
         linkWrite(wholeText(ToAircraftRadios::FromString, ToAircraftRadios::whyNotWritable),
                   &FsInterfaceBase::SetAircraftRadios, "SetAircraftRadios", Answer::Result)},
        {WriteId::KeyPress, pressKey},
        {WriteId::FullWeather, linkWrite(wholeText(ToNewWeather::FromString), &FsInterfaceBase::SetNewWeather, "SetNewWeather", Answer::Result)},
        {WriteId::Theme, loadTheme},
        {WriteId::ThemeFiles, writeThemeFiles},
    };
    return rows;
}

} // namespace

WriteRequestHandler::WriteRequestHandler(RequestConnection &connection)
    : m_connection(connection)
{
}

void WriteRequestHandler::handleWrite(const FsbMessage &message)
{
    for (const WriteRow &row : writeRows()) {
        if (row.id == message.messageId()) {
            row.handle(m_connection, message);
            return;
        }
    }
}
