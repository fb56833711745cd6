#include "simconnectparts.h"

#include "aircraftmodel.h"
#include "simconnect.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

// The SimConnect side's data definitions and requests: the simulation variables and units
// over the aircraft model, definitions, one-shot requests and writes.

using simconnectwire::Reader;

namespace simconnectparts {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::uint32_t kUserObjectId = 1;
constexpr std::size_t kMaxDatumsPerDefinition = 1024;

} // namespace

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

} // namespace simconnectparts

using namespace simconnectparts;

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
