#include "modelsettings.h"

#include "aircraftmodel.h"

#include <QDateTime>
#include <QStringList>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using Setter = std::function<QString(AircraftState &, const QString &)>;

struct Key
{
    const char *name; // "fuel.N": N is a number from 1
    const char *help;
    Setter set;
};

QString notNumber(const QString &value, double low, double high)
{
    return QStringLiteral("'%1' is not a number from %2 to %3").arg(value).arg(low).arg(high);
}

// A setter for a number within [low, high].
Setter number(double low, double high, std::function<void(AircraftState &, double)> store)
{
    return [=](AircraftState &state, const QString &value) {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (!ok || !std::isfinite(number) || number < low || number > high)
            return notNumber(value, low, high);
        store(state, number);
        return QString();
    };
}

Setter flag(std::function<void(AircraftState &, bool)> store)
{
    return [=](AircraftState &state, const QString &value) {
        const QString v = value.toLower();
        if (v == QLatin1String("1") || v == QLatin1String("on") || v == QLatin1String("true")) {
            store(state, true);
        } else if (v == QLatin1String("0") || v == QLatin1String("off") || v == QLatin1String("false")) {
            store(state, false);
        } else {
            return QStringLiteral("'%1' is not 1|0|on|off|true|false").arg(value);
        }
        return QString();
    };
}

Setter text(std::string AircraftState::*field)
{
    return [=](AircraftState &state, const QString &value) {
        state.*field = value.toStdString();
        return QString();
    };
}

// Every digit at most maxDigit, at most four digits: what the radio's BCD word can carry.
Setter radio(AircraftState::Radio radio, int offset, int maxDigit)
{
    return [=](AircraftState &state, const QString &value) {
        bool ok = false;
        const int number = value.toInt(&ok);
        const int digits = number - offset;
        ok = ok && digits >= 0 && digits <= 9999;
        for (int rest = digits; ok && rest > 0; rest /= 10)
            ok = rest % 10 <= maxDigit;
        if (!ok)
            return QStringLiteral("'%1' is not a radio value of this kind").arg(value);
        state.radios[radio] = number;
        return QString();
    };
}

// A tank or station number from 1; 0 when the text is none.
std::size_t indexOf(const QString &text, std::size_t count)
{
    bool ok = false;
    const uint n = text.toUInt(&ok);
    return ok && n >= 1 && n <= count ? n : 0;
}

const double kHuge = 1e9;

const std::vector<Key> &keys()
{
    using S = AircraftState;
    static const std::vector<Key> table = {
        {"lat", "latitude, degrees (-90..90)",
         number(-90, 90, [](S &s, double v) { s.latitude = v; })},
        {"lon", "longitude, degrees (east positive)",
         number(-kHuge, kHuge, [](S &s, double v) { s.longitude = wrappedLongitude(v); })},
        {"alt", "altitude above sea level, feet; on the ground it moves the ground with it",
         number(-2000, 100000, [](S &s, double v) {
             if (s.onGround || v < s.groundElevationFeet)
                 s.groundElevationFeet = v;
             s.altitudeFeet = v;
         })},
        {"height", "height above ground, feet; the ground moves under the aircraft, > 0 lifts off",
         number(0, 100000, [](S &s, double v) {
             s.groundElevationFeet = s.altitudeFeet - v;
             if (v > 0)
                 s.onGround = false;
         })},
        {"heading", "true heading and course, degrees",
         number(-kHuge, kHuge, [](S &s, double v) { s.headingTrue = wrappedDirection(v); })},
        {"magvar", "magnetic variation, degrees, east positive (-180..180)",
         number(-180, 180, [](S &s, double v) { s.magneticVariation = v; })},
        {"gs", "ground speed, knots; the aircraft moves at it along its heading",
         number(0, 5000, [](S &s, double v) { s.groundSpeedKnots = v; })},
        {"tas", "true airspeed, knots",
         number(0, 5000, [](S &s, double v) { s.trueAirspeedKnots = v; })},
        {"vs", "vertical speed, feet per minute; airborne, the altitude follows it",
         number(-20000, 20000, [](S &s, double v) { s.verticalSpeedFpm = v; })},
        {"oat", "outside air temperature, degrees Celsius",
         number(-100, 100, [](S &s, double v) { s.temperatureC = v; })},
        {"dewpoint", "dew point, degrees Celsius",
         number(-100, 100, [](S &s, double v) { s.dewPointC = v; })},
        {"vis", "visibility, metres",
         number(0, 1000000, [](S &s, double v) { s.visibilityMetres = v; })},
        {"qnh", "sea level pressure, hectopascal",
         number(800, 1100, [](S &s, double v) { s.qnhHpa = v; })},
        {"station", "ICAO code of the weather station in the weather text", text(&S::station)},
        {"wind-dir", "wind direction at the aircraft, degrees",
         number(-kHuge, kHuge, [](S &s, double v) { s.windDirection = wrappedDirection(v); })},
        {"wind-speed", "wind speed at the aircraft, knots",
         number(0, 1000, [](S &s, double v) { s.windSpeedKnots = v; })},
        {"on-ground", "1 puts the aircraft down (height 0, landing rate = vertical speed)",
         flag([](S &s, bool v) {
             if (v)
                 s.touchDown();
             else
                 s.onGround = false;
         })},
        {"parking-brake", "1 when set", flag([](S &s, bool v) { s.parkingBrake = v; })},
        {"engine-off", "1 when engine 1 does not run (no fuel flow then)",
         flag([](S &s, bool v) { s.engineRunning = !v; })},
        {"landing-light", "1 when on", flag([](S &s, bool v) { s.landingLight = v; })},
        {"door-open", "1 when an exit is open", flag([](S &s, bool v) { s.doorOpen = v; })},
        {"title", "aircraft title (the rest of the line)", text(&S::title)},
        {"atc-type", "ATC type", text(&S::atcType)},
        {"atc-id", "ATC identifier (registration)", text(&S::atcId)},
        {"atc-airline", "ATC airline", text(&S::atcAirline)},
        {"atc-model", "ATC model", text(&S::atcModel)},
        {"empty-weight", "empty weight, pounds",
         number(0, 2000000, [](S &s, double v) { s.emptyWeightPounds = v; })},
        {"max-gross-weight", "maximum gross weight, pounds",
         number(0, 2000000, [](S &s, double v) { s.maxGrossWeightPounds = v; })},
        {"fuel-flow", "fuel flow while the engine runs, pounds per hour",
         number(0, 100000, [](S &s, double v) { s.fuelFlowPph = v; })},
        {"fuel-weight", "fuel weight, pounds per gallon",
         number(0, 100, [](S &s, double v) { s.fuelPoundsPerGallon = v; })},
        {"fuel.N", "level of tank N (StationID 1..11), percent of capacity", nullptr},
        {"fuel-capacity.N", "capacity of tank N, gallons (0: no such tank)", nullptr},
        {"payload-count", "number of payload stations (0..50); new ones are named \"Station N\"",
         number(0, double(S::kMaxPayloadStations), [](S &s, double v) {
             const std::size_t count = static_cast<std::size_t>(v);
             while (s.payload.size() < count)
                 s.payload.push_back({"Station " + std::to_string(s.payload.size() + 1), 0});
             s.payload.resize(count);
         })},
        {"payload.N", "weight at payload station N (from 1), pounds", nullptr},
        {"payload-name.N", "name of payload station N", nullptr},
        {"com1", "COM1 active, 10 kHz steps (12345 = 123.45 MHz)", radio(S::Com1, 10000, 9)},
        {"com1-standby", "COM1 standby", radio(S::Com1Standby, 10000, 9)},
        {"com2", "COM2 active", radio(S::Com2, 10000, 9)},
        {"com2-standby", "COM2 standby", radio(S::Com2Standby, 10000, 9)},
        {"nav1", "NAV1 active, 10 kHz steps (11030 = 110.30 MHz)", radio(S::Nav1, 10000, 9)},
        {"nav1-standby", "NAV1 standby", radio(S::Nav1Standby, 10000, 9)},
        {"nav2", "NAV2 active", radio(S::Nav2, 10000, 9)},
        {"nav2-standby", "NAV2 standby", radio(S::Nav2Standby, 10000, 9)},
        {"transponder", "transponder code, four digits 0..7", radio(S::Transponder, 0, 7)},
        {"adf", "ADF frequency, kHz (0..9999)", radio(S::Adf, 0, 9)},
        {"zulu", "simulator UTC date and time, ISO 8601 (2026-12-04T09:05:00)",
         [](S &s, const QString &value) {
             QDateTime time = QDateTime::fromString(value, Qt::ISODate);
             if (!time.isValid())
                 return QStringLiteral("'%1' is not an ISO 8601 date and time").arg(value);
             // Without a zone the text is UTC, as the key says.
             time = time.timeSpec() == Qt::LocalTime ? QDateTime(time.date(), time.time(), Qt::UTC)
                                                     : time.toUTC();
             s.zuluSeconds = static_cast<double>(time.toSecsSinceEpoch());
             return QString();
         }},
    };
    return table;
}

// The numbered keys, whose setters depend on N.
QString applyIndexed(AircraftState &state, const QString &key, const QString &value, bool &known)
{
    using S = AircraftState;
    const int dot = key.indexOf(QLatin1Char('.'));
    known = dot > 0;
    if (!known)
        return QString();
    const QString stem = key.left(dot);
    const QString indexText = key.mid(dot + 1);

    if (stem == QLatin1String("fuel") || stem == QLatin1String("fuel-capacity")) {
        const std::size_t tank = indexOf(indexText, S::kTankCount);
        if (tank == 0)
            return QStringLiteral("no fuel tank %1 (1..11)").arg(indexText);
        if (stem == QLatin1String("fuel"))
            return number(0, 100, [tank](S &s, double v) { s.tanks[tank - 1].levelPercent = v; })(state, value);
        return number(0, 1000000, [tank](S &s, double v) { s.tanks[tank - 1].capacityGallons = v; })(state, value);
    }
    if (stem == QLatin1String("payload") || stem == QLatin1String("payload-name")) {
        const std::size_t station = indexOf(indexText, state.payload.size());
        if (station == 0)
            return QStringLiteral("no payload station %1 (1..%2)").arg(indexText).arg(state.payload.size());
        if (stem == QLatin1String("payload-name")) {
            state.payload[station - 1].name = value.toStdString();
            return QString();
        }
        return number(0, 1000000, [station](S &s, double v) { s.payload[station - 1].weightPounds = v; })(state,
                                                                                                         value);
    }
    known = false;
    return QString();
}

} // namespace

namespace modelsettings {

QString apply(AircraftState &state, const QString &key, const QString &value)
{
    for (const Key &k : keys()) {
        if (k.set && key == QLatin1String(k.name))
            return k.set(state, value);
    }
    bool known = false;
    const QString error = applyIndexed(state, key, value, known);
    return known ? error : QStringLiteral("unknown key '%1'").arg(key);
}

QString reference()
{
    QString text;
    for (const Key &k : keys())
        text += QStringLiteral("  %1 %2\n").arg(QLatin1String(k.name), -18).arg(QLatin1String(k.help));
    return text;
}

} // namespace modelsettings
