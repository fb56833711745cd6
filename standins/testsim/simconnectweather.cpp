#include "simconnectparts.h"

#include "aircraftmodel.h"
#include "simconnect.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cmath>
#include <optional>

// The SimConnect side's weather: theme and custom mode, METAR observations checked group by
// group, the observation at the nearest station, and station creation.

using namespace simconnectparts;
using simconnectwire::Reader;

namespace {

// ---- METAR --------------------------------------------------------------------------------

struct Metar
{
    std::string station;
    std::optional<double> windDirection, windSpeedKnots, temperature, dewPoint, qnh;
};

// Whether a token is a group of the METAR format the simulator's weather reads (the SDK's METAR
// data format): report time, modifier, wind, variable wind direction, visibility, runway visual
// range, present weather, sky condition, temperature and dew point, pressure, and the trend
// words. The simulator's extended groups ride on the standard ones after '&' (wind, visibility,
// cloud and temperature layers: "27020KT&A0&D980NG", "OVC030&ST001FNMN000N").
bool isMetarGroup(const QString &token)
{
    static const QRegularExpression kGroups(QStringLiteral(
        "^(?:"
        "\\d{6}Z"                                              // day, hour, minute
        "|AUTO|COR|NIL"                                        // report modifiers
        "|(?:\\d{3}|VRB)\\d{2,3}(?:G\\d{2,3})?(?:KT|MPS|KMH)"  // wind
        "|\\d{3}V\\d{3}"                                       // variable wind direction
        "|\\d{4}(?:NDV|[NSEW]{1,2})?|CAVOK"                    // visibility, metres
        "|[MP]?\\d{1,2}(?:/\\d{1,2})?SM|\\d"                   // visibility, statute miles (1 1/2SM)
        "|R\\d{2}[LCR]?/[PM]?\\d{4}(?:V[PM]?\\d{4})?(?:FT)?[UDN]?" // runway visual range
        "|(?:RE)?(?:[-+]|VC)?(?:MI|PR|BC|DR|BL|SH|TS|FZ)?"     // present or recent weather
        "(?:DZ|RA|SN|SG|IC|PL|GR|GS|UP|BR|FG|FU|VA|DU|SA|HZ|PY|PO|SQ|FC|SS|DS)+"
        "|(?:VC)?(?:TS|SH)"                                    // a descriptor alone
        "|(?:FEW|SCT|BKN|OVC)\\d{3}(?:CB|TCU)?|VV(?:\\d{3}|///)|SKC|CLR|NSC|NCD" // sky
        "|M?\\d{2}/(?:M?\\d{2})?"                              // temperature and dew point
        "|[QA]\\d{4}"                                          // pressure
        "|NOSIG|BECMG|TEMPO|(?:FM|TL|AT)\\d{4}"                // trend
        ")(?:&[A-Z0-9-]+)*$"));
    return kGroups.match(token).hasMatch();
}

// A METAR is taken when it names its station (four letters or digits, a letter first, after an
// optional METAR/SPECI word), holds only printable ASCII, has at least one group after the
// station and every group up to the remarks (RMK, read no further) is a METAR group.
std::optional<Metar> parseMetar(const std::string &text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E)
            return std::nullopt;
    }
    QString whole = QString::fromLatin1(text.c_str()).trimmed();
    if (whole.endsWith(QLatin1Char('=')))
        whole.chop(1); // the end-of-report mark
    const QStringList tokens = whole.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    int i = 0;
    if (i < tokens.size() && (tokens[i] == QLatin1String("METAR") || tokens[i] == QLatin1String("SPECI")))
        ++i;
    static const QRegularExpression kStation(QStringLiteral("^[A-Z][A-Z0-9]{3}$"));
    if (i >= tokens.size() || !kStation.match(tokens[i]).hasMatch() || i + 1 >= tokens.size())
        return std::nullopt;
    Metar metar;
    metar.station = tokens[i].toStdString();
    static const QRegularExpression kWind(QStringLiteral("^(\\d{3}|VRB)(\\d{2,3})(G\\d{2,3})?(KT|MPS|KMH)(&\\S*)?$"));
    static const QRegularExpression kTemperature(QStringLiteral("^(M?\\d{2})/(M?\\d{2})?(&\\S*)?$"));
    static const QRegularExpression kQnh(QStringLiteral("^([QA])(\\d{4})(&\\S*)?$"));
    const auto celsius = [](const QString &t) { return t.startsWith(QLatin1Char('M')) ? -t.mid(1).toDouble() : t.toDouble(); };
    bool trend = false; // groups after a trend word forecast; they do not set the weather now
    for (++i; i < tokens.size(); ++i) {
        if (tokens[i] == QLatin1String("RMK"))
            break;
        if (!isMetarGroup(tokens[i]))
            return std::nullopt;
        if (tokens[i] == QLatin1String("NOSIG") || tokens[i] == QLatin1String("BECMG")
            || tokens[i] == QLatin1String("TEMPO"))
            trend = true;
        if (trend)
            continue;
        QRegularExpressionMatch m;
        if (!metar.windSpeedKnots && (m = kWind.match(tokens[i])).hasMatch()) {
            const double speed = m.captured(2).toDouble();
            const QString unit = m.captured(4);
            metar.windSpeedKnots = unit == QLatin1String("MPS") ? speed * 3600 / 1852
                                   : unit == QLatin1String("KMH") ? speed / 1.852 : speed;
            metar.windDirection = m.captured(1) == QLatin1String("VRB") ? 0.0 : m.captured(1).toDouble();
        } else if (!metar.temperature && (m = kTemperature.match(tokens[i])).hasMatch()) {
            metar.temperature = celsius(m.captured(1));
            if (!m.captured(2).isEmpty())
                metar.dewPoint = celsius(m.captured(2));
        } else if (!metar.qnh && (m = kQnh.match(tokens[i])).hasMatch()) {
            const double number = m.captured(2).toDouble();
            metar.qnh = m.captured(1) == QLatin1String("Q") ? number : number / 100 * 33.8639;
        }
    }
    return metar;
}

std::string metarOf(const AircraftState &s)
{
    const std::tm t = zulu(s);
    const auto temperature = [](double c) {
        const int whole = int(std::lround(c));
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%s%02d", whole < 0 ? "M" : "", std::abs(whole) % 100);
        return std::string(buffer);
    };
    char text[160];
    std::snprintf(text, sizeof text, "%s %02d%02d%02dZ %03d%02dKT %04d %s/%s Q%04d",
                  s.station.empty() ? "XXXX" : s.station.c_str(), t.tm_mday, t.tm_hour, t.tm_min,
                  int(std::lround(s.windDirection)) % 360, std::min(99, int(std::lround(s.windSpeedKnots))),
                  std::min(9999, int(std::lround(s.visibilityMetres))), temperature(s.temperatureC).c_str(),
                  temperature(s.dewPointC).c_str(), int(std::lround(s.qnhHpa)));
    return text;
}

} // namespace

bool SimConnectSide::themeExists(const std::string &name) const
{
    const QString theme = QString::fromStdString(name);
    if (QFileInfo(theme).isFile())
        return true;
    if (theme.contains(QLatin1Char('/')) || m_options.themesFolder.empty())
        return false;
    const QDir folder(QString::fromStdString(m_options.themesFolder));
    for (const QFileInfo &file : folder.entryInfoList(QDir::Files)) {
        if (file.fileName().compare(theme, Qt::CaseInsensitive) == 0
            || file.completeBaseName().compare(theme, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void SimConnectSide::theme(Client &client, std::uint32_t packetId, Reader &in)
{
    std::optional<std::string> name;
    if (!in.string(name))
        return;
    if (!name || name->empty()) {
        // Leaves theme mode; the mode that follows is set by the next call.
        m_model.change([](AircraftState &state) { state.weatherTheme.clear(); });
        return;
    }
    if (!themeExists(*name))
        return exception(client, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, packetId, 1);
    m_model.change([&](AircraftState &state) {
        state.customWeather = false;
        state.weatherTheme = *name;
    });
    m_events({{"event", "weather-mode"}, {"mode", "theme"}, {"theme", QString::fromStdString(*name)}});
}

void SimConnectSide::custom()
{
    m_model.change([](AircraftState &state) {
        state.customWeather = true;
        state.weatherTheme.clear();
    });
    m_events({{"event", "weather-mode"}, {"mode", "custom"}, {"theme", ""}});
}

void SimConnectSide::observation(Client &client, std::uint32_t packetId, Reader &in)
{
    std::uint32_t seconds = 0;
    std::optional<std::string> text;
    if (!in.word(seconds) || !in.string(text))
        return;
    const std::string metarText = text.value_or(std::string());
    const QString shown = QString::fromLatin1(metarText.data(), int(metarText.size()));
    const std::optional<Metar> metar = parseMetar(metarText);
    if (!metar) {
        exception(client, SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR, packetId, 2);
        m_events({{"event", "metar-rejected"}, {"text", shown}});
        return;
    }
    m_lastMetar = metarText;
    m_model.change([&](AircraftState &state) {
        state.station = metar->station;
        if (metar->windSpeedKnots) {
            state.windDirection = wrappedDirection(*metar->windDirection);
            state.windSpeedKnots = *metar->windSpeedKnots;
        }
        if (metar->temperature)
            state.temperatureC = *metar->temperature;
        if (metar->dewPoint)
            state.dewPointC = *metar->dewPoint;
        if (metar->qnh && *metar->qnh >= 800 && *metar->qnh <= 1100)
            state.qnhHpa = *metar->qnh;
    });
    m_events({{"event", "metar"}, {"text", shown}});
}

void SimConnectSide::nearestObservation(Client &client, Reader &in)
{
    std::uint32_t request = 0;
    float latitude = 0, longitude = 0;
    if (!in.word(request) || !in.real(latitude) || !in.real(longitude))
        return;
    const std::string metar = m_lastMetar.empty() ? metarOf(m_model.state()) : m_lastMetar;
    SIMCONNECT_RECV_WEATHER_OBSERVATION record{};
    record.dwRequestID = request;
    std::vector<char> bytes = recordBytes(record, SIMCONNECT_RECV_ID_WEATHER_OBSERVATION);
    bytes.resize(sizeof record - sizeof record.szMetar);
    bytes.insert(bytes.end(), metar.begin(), metar.end());
    bytes.push_back('\0');
    const auto size = std::uint32_t(bytes.size());
    std::memcpy(bytes.data(), &size, sizeof size);
    send(client, bytes);
}

void SimConnectSide::createStation(Client &client, std::uint32_t packetId, Reader &in)
{
    std::uint32_t request = 0;
    std::optional<std::string> icao, name;
    float latitude = 0, longitude = 0, altitude = 0;
    if (!in.word(request) || !in.string(icao) || !in.string(name) || !in.real(latitude) || !in.real(longitude)
        || !in.real(altitude))
        return;
    static const QRegularExpression kStation(QStringLiteral("^[A-Z][A-Z0-9]{3}$"));
    const QString code = QString::fromStdString(icao.value_or(std::string()));
    if (!kStation.match(code).hasMatch() || std::abs(latitude) > 90 || std::abs(longitude) > 180)
        return exception(client, SIMCONNECT_EXCEPTION_WEATHER_UNABLE_TO_CREATE_STATION, packetId, 2);
    m_events({{"event", "station"},
              {"icao", code},
              {"name", QString::fromStdString(name.value_or(std::string()))},
              {"latitude", double(latitude)},
              {"longitude", double(longitude)},
              {"altitude", double(altitude)}});
}

