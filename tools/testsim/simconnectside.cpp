#include "simconnectside.h"

#include "aircraftmodel.h"
#include "desktopsession.h"
#include "simconnect.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextCodec>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using simconnectwire::Reader;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSendTimeoutMs = 1000;
constexpr int kStatePollMs = 50; // how soon a `sim stop` reaches the subscribers
constexpr std::uint32_t kUserObjectId = 1;
constexpr std::size_t kMaxDatumsPerDefinition = 1024;

// ---- Units --------------------------------------------------------------------------------

enum class Kind { Length, Angle, Speed, Temperature, Bool, Ratio, Volume, Mass, MassRate, Time, Number,
                  Frequency, Transponder, Text };

// One unit is num/den of its kind's base unit; kept as a fraction so that the conversions
// between units of one family (feet per minute and per second, Hz and MHz) stay exact.
struct Unit
{
    Kind kind;
    double num;
    double den;
};

const std::map<std::string, Unit> &units()
{
    static const std::map<std::string, Unit> table = [] {
        std::map<std::string, Unit> t;
        const auto add = [&t](std::initializer_list<const char *> names, Kind kind, double num, double den) {
            for (const char *name : names)
                t.emplace(name, Unit{kind, num, den});
        };
        add({"feet", "foot", "ft"}, Kind::Length, 1, 1);
        add({"meters", "meter", "metres", "metre", "m"}, Kind::Length, 1, 0.3048);
        add({"kilometers", "kilometer", "km"}, Kind::Length, 1000, 0.3048);
        add({"nautical miles", "nautical mile", "nmiles", "nmile"}, Kind::Length, 1852, 0.3048);
        add({"degrees", "degree"}, Kind::Angle, 1, 1);
        add({"radians", "radian"}, Kind::Angle, 180, kPi);
        add({"knots", "knot", "kts", "kt"}, Kind::Speed, 1, 1);
        add({"feet per second", "feet/second", "ft/s"}, Kind::Speed, 3600, 6076.12);
        add({"feet per minute", "feet/minute", "ft/min"}, Kind::Speed, 60, 6076.12);
        add({"meters per second", "meter per second", "m/s"}, Kind::Speed, 3600, 1852);
        add({"kilometers per hour", "km/h"}, Kind::Speed, 1000, 1852);
        add({"bool", "boolean"}, Kind::Bool, 1, 1);
        add({"percent over 100", "position"}, Kind::Ratio, 1, 1);
        add({"percent", "percentage"}, Kind::Ratio, 1, 100);
        add({"position 16k"}, Kind::Ratio, 1, 16384);
        add({"position 32k"}, Kind::Ratio, 1, 32767);
        add({"gallons", "gallon"}, Kind::Volume, 1, 1);
        add({"liters", "liter", "litres", "litre"}, Kind::Volume, 1, 3.785411784);
        add({"pounds", "pound", "lbs", "lb"}, Kind::Mass, 1, 1);
        add({"kilograms", "kilogram", "kg"}, Kind::Mass, 1, 0.45359237);
        add({"pounds per hour", "pound per hour"}, Kind::MassRate, 1, 1);
        add({"kilograms per hour", "kilogram per hour"}, Kind::MassRate, 1, 0.45359237);
        add({"seconds", "second"}, Kind::Time, 1, 1);
        add({"minutes", "minute"}, Kind::Time, 60, 1);
        add({"hours", "hour"}, Kind::Time, 3600, 1);
        add({"number", "numbers"}, Kind::Number, 1, 1);
        add({"hz", "hertz"}, Kind::Frequency, 1, 1);
        add({"khz", "kilohertz"}, Kind::Frequency, 1000, 1);
        add({"mhz", "megahertz"}, Kind::Frequency, 1000000, 1);
        add({"celsius", "degrees celsius"}, Kind::Temperature, 1, 1);
        add({"fahrenheit", "degrees fahrenheit"}, Kind::Temperature, 1, 1);
        add({"kelvin"}, Kind::Temperature, 1, 1);
        add({"bco16"}, Kind::Transponder, 1, 1);
        return t;
    }();
    return table;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// value in unit `from` as a value in unit `to` (same kind).
double convert(double value, const std::string &from, const std::string &to)
{
    if (from == to)
        return value;
    const Unit a = units().at(from);
    const Unit b = units().at(to);
    if (a.kind == Kind::Temperature) {
        const auto kelvin = [](double v, const std::string &unit) {
            return unit == "kelvin" ? v : unit.find("fahrenheit") != std::string::npos ? (v - 32) * 5 / 9 + 273.15
                                                                                       : v + 273.15;
        };
        const double k = kelvin(value, from);
        return to == "kelvin" ? k : to.find("fahrenheit") != std::string::npos ? (k - 273.15) * 9 / 5 + 32 : k - 273.15;
    }
    if (a.kind == Kind::Transponder || b.kind == Kind::Transponder) {
        // Digits of the code <-> one digit per nibble.
        const auto digits = static_cast<long long>(std::llround(value));
        long long out = 0;
        if (b.kind == Kind::Transponder) {
            for (long long d = digits, shift = 0; d > 0; d /= 10, shift += 4)
                out |= (d % 10) << shift;
        } else {
            for (long long d = digits, scale = 1; d > 0; d >>= 4, scale *= 10)
                out += (d & 0xF) * scale;
        }
        return double(out);
    }
    if (a.num == b.num && a.den != b.den)
        return value * b.den / a.den;
    if (a.den == b.den)
        return value * a.num / b.num;
    return value * a.num * b.den / (a.den * b.num);
}

// ---- Variables ----------------------------------------------------------------------------

struct Variable
{
    Kind kind;
    std::string nativeUnit; // the unit the model's value is in
    int minIndex = 0;       // both 0: no index
    int maxIndex = 0;
    std::function<double(const AircraftState &, int)> number;
    std::function<std::string(const AircraftState &, int)> text;
    std::function<void(AircraftState &, int, double)> set; // native unit; null: read only
};

// Tank names in their StationID order is not their name order; index = StationID - 1.
const std::map<std::string, int> &tankIds()
{
    static const std::map<std::string, int> ids{
        {"LEFT TIP", 1}, {"LEFT AUX", 2}, {"LEFT MAIN", 3}, {"CENTER", 4}, {"CENTER2", 5}, {"CENTER3", 6},
        {"RIGHT MAIN", 7}, {"RIGHT AUX", 8}, {"RIGHT TIP", 9}, {"EXTERNAL1", 10}, {"EXTERNAL2", 11}};
    return ids;
}

std::tm zulu(const AircraftState &s)
{
    const std::time_t seconds = static_cast<std::time_t>(std::floor(s.zuluSeconds));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

const std::map<std::string, Variable> &variables()
{
    static const std::map<std::string, Variable> table = [] {
        using S = const AircraftState &;
        std::map<std::string, Variable> t;
        const auto value = [&t](const std::string &name, Kind kind, const char *unit, std::function<double(S)> get) {
            t[name] = Variable{kind, unit, 0, 0, [get](S s, int) { return get(s); }, {}, {}};
        };
        const auto indexed = [&t](const std::string &name, Kind kind, const char *unit, int low, int high,
                                  std::function<double(S, int)> get) {
            t[name] = Variable{kind, unit, low, high, std::move(get), {}, {}};
        };
        const auto text = [&t](const std::string &name, std::function<std::string(S)> get) {
            t[name] = Variable{Kind::Text, "", 0, 0, {}, [get](S s, int) { return get(s); }, {}};
        };
        value("PLANE ALTITUDE", Kind::Length, "feet", [](S s) { return s.altitudeFeet; });
        value("PLANE LATITUDE", Kind::Angle, "degrees", [](S s) { return s.latitude; });
        value("PLANE LONGITUDE", Kind::Angle, "degrees", [](S s) { return s.longitude; });
        value("PLANE ALT ABOVE GROUND", Kind::Length, "feet", [](S s) { return s.heightFeet(); });
        value("AIRSPEED TRUE", Kind::Speed, "knots", [](S s) { return s.trueAirspeedKnots; });
        value("GROUND VELOCITY", Kind::Speed, "knots", [](S s) { return s.groundSpeedKnots; });
        value("VERTICAL SPEED", Kind::Speed, "feet per minute", [](S s) { return s.verticalSpeedFpm; });
        value("AMBIENT WIND DIRECTION", Kind::Angle, "degrees", [](S s) { return s.windDirection; });
        value("AMBIENT WIND VELOCITY", Kind::Speed, "knots", [](S s) { return s.windSpeedKnots; });
        value("AMBIENT TEMPERATURE", Kind::Temperature, "celsius", [](S s) { return s.temperatureC; });
        value("MAGVAR", Kind::Angle, "degrees", [](S s) { return s.magneticVariation; });
        value("AMBIENT VISIBILITY", Kind::Length, "meters", [](S s) { return s.visibilityMetres; });
        value("PLANE HEADING DEGREES MAGNETIC", Kind::Angle, "degrees",
              [](S s) { return wrappedDirection(s.headingTrue - s.magneticVariation); });
        value("PLANE HEADING DEGREES TRUE", Kind::Angle, "degrees", [](S s) { return s.headingTrue; });
        value("SIM ON GROUND", Kind::Bool, "bool", [](S s) { return s.onGround ? 1.0 : 0.0; });
        value("AMBIENT IN CLOUD", Kind::Bool, "bool", [](S) { return 0.0; });
        value("BRAKE PARKING POSITION", Kind::Ratio, "position", [](S s) { return s.parkingBrake ? 1.0 : 0.0; });
        indexed("GENERAL ENG COMBUSTION", Kind::Bool, "bool", 1, 4,
                [](S s, int n) { return n == 1 && s.engineRunning ? 1.0 : 0.0; });
        value("LIGHT LANDING", Kind::Bool, "bool", [](S s) { return s.landingLight ? 1.0 : 0.0; });
        // The model has one door, the first exit.
        indexed("EXIT OPEN", Kind::Ratio, "percent over 100", 0, 5,
                [](S s, int n) { return n == 0 && s.doorOpen ? 1.0 : 0.0; });
        text("TITLE", [](S s) { return s.title; });
        text("ATC TYPE", [](S s) { return s.atcType; });
        text("ATC ID", [](S s) { return s.atcId; });
        text("ATC MODEL", [](S s) { return s.atcModel; });
        text("ATC AIRLINE", [](S s) { return s.atcAirline; });
        text("ATC FLIGHT NUMBER", [](S) { return std::string(); });
        value("ESTIMATED FUEL FLOW", Kind::MassRate, "pounds per hour", [](S s) { return s.fuelFlowNow(); });
        value("EMPTY WEIGHT", Kind::Mass, "pounds", [](S s) { return s.emptyWeightPounds; });
        value("MAX GROSS WEIGHT", Kind::Mass, "pounds", [](S s) { return s.maxGrossWeightPounds; });
        value("TOTAL WEIGHT", Kind::Mass, "pounds", [](S s) { return s.totalWeightPounds(); });
        value("ZULU TIME", Kind::Time, "seconds", [](S s) { return std::fmod(s.zuluSeconds, 86400.0); });
        value("ZULU DAY OF MONTH", Kind::Number, "number", [](S s) { return double(zulu(s).tm_mday); });
        value("ZULU MONTH OF YEAR", Kind::Number, "number", [](S s) { return double(zulu(s).tm_mon + 1); });
        value("ZULU YEAR", Kind::Number, "number", [](S s) { return double(zulu(s).tm_year + 1900); });
        using R = AircraftState::Radio;
        const auto radio = [&](const char *name, R first, R second) {
            indexed(name, Kind::Frequency, "hz", 1, 2,
                    [=](S s, int n) { return s.radios[n == 1 ? first : second] * 10000.0; }); // 10 kHz steps
        };
        radio("COM ACTIVE FREQUENCY", AircraftState::Com1, AircraftState::Com2);
        radio("COM STANDBY FREQUENCY", AircraftState::Com1Standby, AircraftState::Com2Standby);
        radio("NAV ACTIVE FREQUENCY", AircraftState::Nav1, AircraftState::Nav2);
        radio("NAV STANDBY FREQUENCY", AircraftState::Nav1Standby, AircraftState::Nav2Standby);
        indexed("ADF ACTIVE FREQUENCY", Kind::Frequency, "hz", 1, 1,
                [](S s, int) { return s.radios[AircraftState::Adf] * 1000.0; });
        indexed("TRANSPONDER CODE", Kind::Transponder, "number", 1, 1,
                [](S s, int) { return double(s.radios[AircraftState::Transponder]); });
        for (const auto &[tank, id] : tankIds()) {
            const std::size_t i = std::size_t(id - 1);
            Variable level{Kind::Ratio, "percent", 0, 0, [i](S s, int) { return s.tanks[i].levelPercent; }, {},
                           [i](AircraftState &s, int, double v) { s.tanks[i].levelPercent = std::clamp(v, 0.0, 100.0); }};
            t["FUEL TANK " + tank + " LEVEL"] = level;
            value("FUEL TANK " + tank + " CAPACITY", Kind::Volume, "gallons",
                  [i](S s) { return s.tanks[i].capacityGallons; });
        }
        value("FUEL WEIGHT PER GALLON", Kind::Mass, "pounds", [](S s) { return s.fuelPoundsPerGallon; });
        value("PAYLOAD STATION COUNT", Kind::Number, "number", [](S s) { return double(s.payload.size()); });
        const int stations = int(AircraftState::kMaxPayloadStations);
        t["PAYLOAD STATION NAME"] = Variable{Kind::Text, "", 1, stations, {}, [](S s, int n) {
            return std::size_t(n) <= s.payload.size() ? s.payload[std::size_t(n - 1)].name : std::string();
        }, {}};
        t["PAYLOAD STATION WEIGHT"] = Variable{
            Kind::Mass, "pounds", 1, stations,
            [](S s, int n) { return std::size_t(n) <= s.payload.size() ? s.payload[std::size_t(n - 1)].weightPounds : 0.0; },
            {},
            [](AircraftState &s, int n, double v) {
                if (std::size_t(n) <= s.payload.size())
                    s.payload[std::size_t(n - 1)].weightPounds = std::max(v, 0.0);
            }};
        return t;
    }();
    return table;
}

std::size_t sizeOf(std::uint32_t type)
{
    switch (type) {
    case SIMCONNECT_DATATYPE_INT32:
    case SIMCONNECT_DATATYPE_FLOAT32: return 4;
    case SIMCONNECT_DATATYPE_INT64:
    case SIMCONNECT_DATATYPE_FLOAT64: return 8;
    case SIMCONNECT_DATATYPE_STRING8: return 8;
    case SIMCONNECT_DATATYPE_STRING32: return 32;
    case SIMCONNECT_DATATYPE_STRING64: return 64;
    case SIMCONNECT_DATATYPE_STRING128: return 128;
    case SIMCONNECT_DATATYPE_STRING256: return 256;
    case SIMCONNECT_DATATYPE_STRING260: return 260;
    default: return 0; // not served
    }
}

bool isStringType(std::uint32_t type)
{
    return type >= SIMCONNECT_DATATYPE_STRING8 && type <= SIMCONNECT_DATATYPE_STRING260;
}

template <typename T>
void append(std::vector<char> &out, T value)
{
    const char *bytes = reinterpret_cast<const char *>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// Out-of-range values saturate instead of invoking undefined conversions.
template <typename T>
T saturated(double value)
{
    if (std::isnan(value))
        return 0;
    if (value <= double(std::numeric_limits<T>::lowest()))
        return std::numeric_limits<T>::lowest();
    if (value >= double(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

template <typename Record>
std::vector<char> recordBytes(Record record, std::uint32_t id, const std::vector<char> &tail = {})
{
    std::vector<char> out(sizeof record);
    record.dwSize = std::uint32_t(sizeof record + tail.size());
    record.dwVersion = simconnectwire::kVersionMajor;
    record.dwID = id;
    std::memcpy(out.data(), &record, sizeof record);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

void copyText(char *target, std::size_t size, const std::string &text)
{
    std::memset(target, 0, size);
    std::memcpy(target, text.data(), std::min(text.size(), size - 1));
}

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

QString textOf(const std::vector<char> &bytes)
{
    const std::size_t length = strnlen(bytes.data(), bytes.size());
    QTextCodec::ConverterState state;
    const QString utf8 = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.data(), int(length), &state);
    return state.invalidChars == 0 ? utf8 : QString::fromLatin1(bytes.data(), int(length));
}

QJsonObject fuelEvent(const AircraftState &state)
{
    QJsonObject tanks;
    for (std::size_t i = 0; i < state.tanks.size(); ++i) {
        if (state.tanks[i].capacityGallons > 0)
            tanks.insert(QString::number(i + 1), state.tanks[i].levelPercent);
    }
    return {{"event", "fuel"}, {"tanks", tanks}};
}

QJsonObject payloadEvent(const AircraftState &state)
{
    QJsonArray weights;
    for (const AircraftState::PayloadStation &station : state.payload)
        weights.append(station.weightPounds);
    return {{"event", "payload"}, {"weights", weights}};
}

} // namespace

struct SimConnectSide::Datum
{
    const Variable *variable;
    int index;
    std::string unit; // key of units(); empty for text
    std::uint32_t type;
};

struct SimConnectSide::Client
{
    explicit Client(int descriptor) : fd(descriptor) {}
    ~Client() { ::close(fd); }
    const int fd;
    bool opened = false;
    std::vector<char> input;
    std::map<std::uint32_t, std::vector<Datum>> definitions;
    std::map<std::uint32_t, std::string> systemEvents; // client event -> upper-case name
    // Records waiting for their time; equal times keep the order they were queued in.
    std::multimap<std::chrono::steady_clock::time_point, std::vector<char>> outgoing;
};

SimConnectSide::SimConnectSide(AircraftModel &model, Options options, EventHandler events)
    : m_model(model)
    , m_options(std::move(options))
    , m_events(std::move(events))
    , m_answerDelayMs(m_options.answerDelayMs)
    , m_exceptionDelayMs(m_options.exceptionDelayMs)
{
}

SimConnectSide::~SimConnectSide()
{
    if (m_thread.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    m_clients.clear();
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(m_path.c_str());
    }
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool SimConnectSide::start()
{
    m_path = platform::desktopFolder() + "/" + simconnectwire::kSocketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    const auto *raw = reinterpret_cast<const sockaddr *>(&address);

    // A socket left by a simulator that died is taken over; a live one is not.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool live = ::connect(probe, raw, sizeof address) == 0;
    ::close(probe);
    if (live)
        return false;
    ::unlink(m_path.c_str());

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return false;
    if (::bind(listener, raw, sizeof address) != 0 || ::listen(listener, 16) != 0
        || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(listener);
        return false;
    }
    ::chmod(m_path.c_str(), 0600);
    m_listener = listener;
    m_simRunning = m_model.state().simRunning;
    m_thread = std::thread([this] { serve(); });
    return true;
}

void SimConnectSide::serve()
{
    for (;;) {
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const auto &client : m_clients)
            fds.push_back({client->fd, POLLIN, 0});
        const int due = sendDue();
        const int ready = ::poll(fds.data(), fds.size(), due < 0 ? kStatePollMs : std::min(due, kStatePollMs));
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN)
            accept();
        std::vector<Client *> gone;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents && !readFrom(*m_clients[i - 2]))
                gone.push_back(m_clients[i - 2].get());
        }
        m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                       [&](const auto &c) { return std::count(gone.begin(), gone.end(), c.get()) > 0; }),
                        m_clients.end());
        const bool running = m_model.state().simRunning;
        if (running != m_simRunning) {
            m_simRunning = running;
            announceSimState(running);
        }
    }
}

void SimConnectSide::accept()
{
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        m_clients.push_back(std::make_unique<Client>(fd));
    }
}

bool SimConnectSide::readFrom(Client &client)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            client.input.insert(client.input.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return false;
    }
    std::size_t at = 0;
    bool keep = true;
    while (keep && client.input.size() - at >= sizeof(std::uint32_t)) {
        std::uint32_t size = 0;
        std::memcpy(&size, client.input.data() + at, sizeof size);
        if (size > simconnectwire::kMaxPacket)
            return false;
        if (client.input.size() - at - sizeof size < size)
            break;
        keep = handle(client, client.input.data() + at + sizeof size, size);
        at += sizeof size + size;
    }
    client.input.erase(client.input.begin(), client.input.begin() + std::ptrdiff_t(at));
    return keep;
}

bool SimConnectSide::handle(Client &client, const char *packet, std::uint32_t size)
{
    Reader in(packet, size);
    std::uint32_t packetId = 0, call = 0;
    if (!in.word(packetId) || !in.word(call))
        return false;
    if (call == simconnectwire::Close)
        return false;
    if (call == simconnectwire::Open) {
        open(client, packetId, in);
        return true;
    }
    if (!client.opened) {
        exception(client, SIMCONNECT_EXCEPTION_UNOPENED, packetId, 0);
        return true;
    }
    switch (call) {
    case simconnectwire::AddToDataDefinition: addToDefinition(client, packetId, in); break;
    case simconnectwire::ClearDataDefinition: {
        std::uint32_t define = 0;
        if (in.word(define))
            client.definitions.erase(define);
        break;
    }
    case simconnectwire::SubscribeToSystemEvent: subscribe(client, packetId, in); break;
    case simconnectwire::RequestSystemState: systemState(client, packetId, in); break;
    case simconnectwire::RequestDataOnSimObject: requestData(client, packetId, in); break;
    case simconnectwire::SetDataOnSimObject: setData(client, packetId, in); break;
    case simconnectwire::Text: text(in); break;
    case simconnectwire::FlightPlanLoad: flightPlan(client, packetId, in); break;
    case simconnectwire::WeatherSetModeTheme: theme(client, packetId, in); break;
    case simconnectwire::WeatherSetModeCustom: custom(); break;
    case simconnectwire::WeatherSetObservation: observation(client, packetId, in); break;
    case simconnectwire::WeatherRequestObservationAtNearestStation: nearestObservation(client, in); break;
    case simconnectwire::WeatherCreateStation: createStation(client, packetId, in); break;
    default: exception(client, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, packetId, 0); return true;
    }
    if (!in.ok())
        exception(client, SIMCONNECT_EXCEPTION_SIZE_MISMATCH, packetId, 0);
    return true;
}

void SimConnectSide::send(Client &client, const std::vector<char> &record, bool isException)
{
    const int delay = std::max(0, (isException ? m_exceptionDelayMs : m_answerDelayMs).load());
    client.outgoing.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay), record);
}

int SimConnectSide::sendDue()
{
    const auto now = std::chrono::steady_clock::now();
    int next = -1;
    for (const auto &client : m_clients) {
        auto &outgoing = client->outgoing;
        while (!outgoing.empty() && outgoing.begin()->first <= now) {
            transmit(*client, outgoing.begin()->second);
            outgoing.erase(outgoing.begin());
        }
        if (!outgoing.empty()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(outgoing.begin()->first - now);
            const int ms = int(std::max<std::chrono::milliseconds::rep>(wait.count() + 1, 1));
            next = next < 0 ? ms : std::min(next, ms);
        }
    }
    return next;
}

bool SimConnectSide::transmit(Client &client, const std::vector<char> &record)
{
    std::vector<char> packet(sizeof(std::uint32_t));
    const auto size = std::uint32_t(record.size());
    std::memcpy(packet.data(), &size, sizeof size);
    packet.insert(packet.end(), record.begin(), record.end());
    std::size_t sent = 0;
    while (sent < packet.size()) {
        const ssize_t n = ::send(client.fd, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += std::size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{client.fd, POLLOUT, 0};
            if (::poll(&p, 1, kSendTimeoutMs) <= 0)
                return false;
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

void SimConnectSide::exception(Client &client, std::uint32_t code, std::uint32_t packetId, std::uint32_t index)
{
    SIMCONNECT_RECV_EXCEPTION record{};
    record.dwException = code;
    record.dwSendID = packetId;
    record.dwIndex = index;
    send(client, recordBytes(record, SIMCONNECT_RECV_ID_EXCEPTION), true);
}

void SimConnectSide::open(Client &client, std::uint32_t packetId, Reader &in)
{
    std::optional<std::string> name;
    std::uint32_t configIndex = 0;
    if (!in.string(name) || !in.word(configIndex))
        return exception(client, SIMCONNECT_EXCEPTION_SIZE_MISMATCH, packetId, 0);
    if (client.opened)
        return exception(client, SIMCONNECT_EXCEPTION_ALREADY_CREATED, packetId, 0);
    client.opened = true;
    SIMCONNECT_RECV_OPEN record{};
    copyText(record.szApplicationName, sizeof record.szApplicationName, m_options.applicationName);
    record.dwApplicationVersionMajor = m_options.applicationVersion[0];
    record.dwApplicationVersionMinor = m_options.applicationVersion[1];
    record.dwApplicationBuildMajor = m_options.applicationVersion[2];
    record.dwApplicationBuildMinor = m_options.applicationVersion[3];
    record.dwSimConnectVersionMajor = simconnectwire::kVersionMajor;
    record.dwSimConnectVersionMinor = simconnectwire::kVersionMinor;
    record.dwSimConnectBuildMajor = simconnectwire::kBuildMajor;
    record.dwSimConnectBuildMinor = simconnectwire::kBuildMinor;
    send(client, recordBytes(record, SIMCONNECT_RECV_ID_OPEN));
}

void SimConnectSide::addToDefinition(Client &client, std::uint32_t packetId, Reader &in)
{
    std::uint32_t define = 0, type = 0, datumId = 0;
    std::optional<std::string> name, unit;
    float epsilon = 0;
    if (!in.word(define) || !in.string(name) || !in.string(unit) || !in.word(type) || !in.real(epsilon)
        || !in.word(datumId))
        return;
    // "NAME:index"
    std::string key = upper(name.value_or(std::string()));
    int index = 0;
    bool hasIndex = false;
    if (const auto colon = key.rfind(':'); colon != std::string::npos) {
        const std::string digits = key.substr(colon + 1);
        if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
            return exception(client, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, packetId, 2);
        index = std::stoi(digits);
        hasIndex = true;
        key.erase(colon);
    }
    const auto variable = variables().find(key);
    if (variable == variables().end())
        return exception(client, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, packetId, 2);
    const Variable &v = variable->second;
    const bool wantsIndex = v.minIndex != 0 || v.maxIndex != 0;
    if (hasIndex != wantsIndex || (hasIndex && (index < v.minIndex || index > v.maxIndex)))
        return exception(client, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, packetId, 2);
    if (sizeOf(type) == 0 || isStringType(type) != (v.kind == Kind::Text))
        return exception(client, SIMCONNECT_EXCEPTION_INVALID_DATA_TYPE, packetId, 4);
    std::string unitKey;
    if (v.kind != Kind::Text) {
        unitKey = lower(unit.value_or(std::string()));
        const auto found = units().find(unitKey);
        const Kind kind = found == units().end() ? Kind::Text : found->second.kind;
        const bool fits = kind == v.kind || (v.kind == Kind::Transponder && kind == Kind::Number);
        if (!fits)
            return exception(client, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, packetId, 3);
    }
    std::vector<Datum> &datums = client.definitions[define];
    std::size_t bytes = 0;
    for (const Datum &d : datums)
        bytes += sizeOf(d.type);
    if (datums.size() >= kMaxDatumsPerDefinition
        || sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) + bytes + sizeOf(type) > simconnectwire::kMaxPacket)
        return exception(client, SIMCONNECT_EXCEPTION_DEFINITION_ERROR, packetId, 1);
    datums.push_back(Datum{&v, index, unitKey, type});
}

void SimConnectSide::requestData(Client &client, std::uint32_t packetId, Reader &in)
{
    std::uint32_t request = 0, define = 0, object = 0, period = 0, flags = 0, origin = 0, interval = 0, limit = 0;
    for (std::uint32_t *word : {&request, &define, &object, &period, &flags, &origin, &interval, &limit}) {
        if (!in.word(*word))
            return;
    }
    const auto definition = client.definitions.find(define);
    if (definition == client.definitions.end())
        return exception(client, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, packetId, 2);
    if (object != SIMCONNECT_OBJECT_ID_USER && object != kUserObjectId)
        return exception(client, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, packetId, 3);
    if (period > SIMCONNECT_PERIOD_SECOND)
        return exception(client, SIMCONNECT_EXCEPTION_INVALID_ENUM, packetId, 4);
    if (period == SIMCONNECT_PERIOD_NEVER)
        return;
    // Every other period is answered once: the bridge asks only once.
    const AircraftState state = m_model.state();
    std::vector<char> data;
    for (const Datum &d : definition->second) {
        if (isStringType(d.type)) {
            std::vector<char> field(sizeOf(d.type));
            copyText(field.data(), field.size(), d.variable->text(state, d.index));
            data.insert(data.end(), field.begin(), field.end());
            continue;
        }
        const double value = convert(d.variable->number(state, d.index), d.variable->nativeUnit, d.unit);
        switch (d.type) {
        case SIMCONNECT_DATATYPE_INT32: append(data, saturated<std::int32_t>(value)); break;
        case SIMCONNECT_DATATYPE_INT64: append(data, saturated<std::int64_t>(value)); break;
        case SIMCONNECT_DATATYPE_FLOAT32: append(data, float(value)); break;
        default: append(data, value); break;
        }
    }
    SIMCONNECT_RECV_SIMOBJECT_DATA record{};
    record.dwRequestID = request;
    record.dwObjectID = kUserObjectId;
    record.dwDefineID = define;
    record.dwentrynumber = 1;
    record.dwoutof = 1;
    record.dwDefineCount = std::uint32_t(definition->second.size());
    // dwData is the first word of the data, so the record is its head and the data.
    std::vector<char> bytes = recordBytes(record, SIMCONNECT_RECV_ID_SIMOBJECT_DATA);
    bytes.resize(sizeof record - sizeof record.dwData);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize(std::max(bytes.size(), sizeof record));
    const auto size = std::uint32_t(bytes.size());
    std::memcpy(bytes.data(), &size, sizeof size);
    send(client, bytes);
}

void SimConnectSide::setData(Client &client, std::uint32_t packetId, Reader &in)
{
    std::uint32_t define = 0, object = 0, flags = 0, count = 0, unitSize = 0;
    std::vector<char> data;
    for (std::uint32_t *word : {&define, &object, &flags, &count, &unitSize}) {
        if (!in.word(*word))
            return;
    }
    if (!in.blob(data))
        return;
    const auto definition = client.definitions.find(define);
    if (definition == client.definitions.end())
        return exception(client, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, packetId, 1);
    if (object != SIMCONNECT_OBJECT_ID_USER && object != kUserObjectId)
        return exception(client, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, packetId, 2);
    std::size_t expected = 0;
    for (const Datum &d : definition->second)
        expected += sizeOf(d.type);
    if (count > 1 || data.size() != expected)
        return exception(client, SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE, packetId, 6);
    for (const Datum &d : definition->second) {
        if (!d.variable->set)
            return exception(client, SIMCONNECT_EXCEPTION_DATA_ERROR, packetId, 1);
    }
    bool fuel = false, payload = false;
    AircraftState after;
    m_model.change([&](AircraftState &state) {
        std::size_t at = 0;
        for (const Datum &d : definition->second) {
            double value = 0;
            const char *p = data.data() + at;
            switch (d.type) {
            case SIMCONNECT_DATATYPE_INT32: { std::int32_t v; std::memcpy(&v, p, 4); value = v; break; }
            case SIMCONNECT_DATATYPE_INT64: { std::int64_t v; std::memcpy(&v, p, 8); value = double(v); break; }
            case SIMCONNECT_DATATYPE_FLOAT32: { float v; std::memcpy(&v, p, 4); value = v; break; }
            default: std::memcpy(&value, p, 8); break;
            }
            at += sizeOf(d.type);
            if (!std::isfinite(value))
                continue;
            d.variable->set(state, d.index, convert(value, d.unit, d.variable->nativeUnit));
            (d.variable->kind == Kind::Mass ? payload : fuel) = true;
        }
        after = state;
    });
    if (fuel)
        m_events(fuelEvent(after));
    if (payload)
        m_events(payloadEvent(after));
}

void SimConnectSide::systemState(Client &client, std::uint32_t packetId, Reader &in)
{
    std::uint32_t request = 0;
    std::optional<std::string> name;
    if (!in.word(request) || !in.string(name))
        return;
    const std::string key = lower(name.value_or(std::string()));
    const AircraftState state = m_model.state();
    SIMCONNECT_RECV_SYSTEM_STATE record{};
    record.dwRequestID = request;
    if (key == "sim")
        record.dwInteger = state.simRunning ? 1 : 0;
    else if (key == "dialogmode")
        record.dwInteger = state.inMenu ? 1 : 0;
    else
        return exception(client, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, packetId, 2);
    send(client, recordBytes(record, SIMCONNECT_RECV_ID_SYSTEM_STATE));
}

void SimConnectSide::subscribe(Client &client, std::uint32_t packetId, Reader &in)
{
    std::uint32_t event = 0;
    std::optional<std::string> name;
    if (!in.word(event) || !in.string(name))
        return;
    const std::string key = upper(name.value_or(std::string()));
    if (key != "SIM" && key != "PAUSE" && key != "SIMSTART" && key != "SIMSTOP")
        return exception(client, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, packetId, 2);
    client.systemEvents[event] = key;
}

void SimConnectSide::announceSimState(bool running)
{
    for (const auto &client : m_clients) {
        for (const auto &[event, name] : client->systemEvents) {
            if (name != "SIM" && name != (running ? "SIMSTART" : "SIMSTOP"))
                continue;
            SIMCONNECT_RECV_EVENT record{};
            record.uGroupID = SIMCONNECT_UNKNOWN_GROUP;
            record.uEventID = event;
            record.dwData = name == "SIM" ? (running ? 1 : 0) : 0;
            send(*client, recordBytes(record, SIMCONNECT_RECV_ID_EVENT));
        }
    }
}

void SimConnectSide::text(Reader &in)
{
    std::uint32_t type = 0, event = 0;
    float seconds = 0;
    std::vector<char> bytes;
    if (!in.word(type) || !in.real(seconds) || !in.word(event) || !in.blob(bytes))
        return;
    m_events({{"event", "text"}, {"text", textOf(bytes)}, {"seconds", double(seconds)}});
}

void SimConnectSide::flightPlan(Client &client, std::uint32_t packetId, Reader &in)
{
    std::optional<std::string> path;
    if (!in.string(path))
        return;
    // The extension may be left out, as with the real call.
    const QString given = QString::fromStdString(path.value_or(std::string()));
    for (const QString &candidate : {given, given + QStringLiteral(".pln"), given + QStringLiteral(".PLN")}) {
        if (!given.isEmpty() && QFileInfo(candidate).isFile()) {
            m_events({{"event", "flight-plan"}, {"path", given}});
            return;
        }
    }
    exception(client, SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED, packetId, 1);
}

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
