#include "fsuipcside.h"

#include "aircraftmodel.h"
#include "newweather.h"

#include <QJsonArray>
#include <QString>

#include <cstring>

using namespace fsuipcoffsets;

namespace {

// Up to size bytes, to the first zero.
QString latin1Text(const std::uint8_t *bytes, std::size_t size)
{
    const auto *text = reinterpret_cast<const char *>(bytes);
    return QString::fromLatin1(text, int(strnlen(text, size)));
}

QString stationOf(const NewWeather &weather)
{
    return latin1Text(reinterpret_cast<const std::uint8_t *>(weather.Icao.data()), weather.Icao.size());
}

} // namespace

FsuipcSide::FsuipcSide(AircraftModel &model, Options options, EventHandler events)
    : m_options(std::move(options))
    , m_events(std::move(events))
    , m_responder(model, m_options.identity)
{
}

FsuipcSide::~FsuipcSide()
{
    m_window.destroy();
}

bool FsuipcSide::start()
{
    return m_window.create(m_options.windowClass, [this](UINT message, WPARAM wParam, LPARAM) {
        FsuipcResponder::Changes changes;
        const std::optional<LRESULT> answer = m_responder.answer(message, wParam, changes);
        if (changes.flags != NoChange)
            reportChanges(changes);
        return answer;
    });
}

void FsuipcSide::setAnswer(Answer answer)
{
    m_responder.setAnswer(answer);
}

void FsuipcSide::reportChanges(const FsuipcResponder::Changes &taken)
{
    const unsigned changes = taken.flags;
    const AircraftState &state = taken.after;
    const Space &space = m_responder.space();
    if (changes & WindChanged) {
        m_events({{"event", "wind"}, {"direction", state.windDirection}, {"speed", state.windSpeedKnots}});
    }
    if (changes & TextShown) {
        m_events({{"event", "text"},
                  {"text", latin1Text(&space[kMessageText], kMessageTextSize)},
                  {"seconds", int(u16At(space, kMessageSeconds))}});
    }
    if (changes & WeatherCommand && u16At(space, kWeatherArea) == kWeatherCommandCustom)
        m_events({{"event", "weather-mode"}, {"mode", "custom"}, {"theme", ""}});
    if (changes & WeatherRecord) {
        NewWeather weather;
        std::memcpy(static_cast<void *>(&weather), &space[kWeatherArea], sizeof weather);
        // The counts are the record's own fields: what FSUIPC's weather takes from each table.
        m_events({{"event", "new-weather"},
                  {"icao", stationOf(weather)},
                  {"pressure", int(weather.Pressure.get())},
                  {"temperature-layers", int(weather.TempCount.get())},
                  {"wind-layers", int(weather.WindCount.get())},
                  {"cloud-layers", int(weather.CloudCount.get())},
                  {"visibility-layers", int(weather.UpperVisCount.get())},
                  {"counter", qint64(m_responder.weatherCounterOnceApplied())}});
    }
    if (changes & FuelChanged) {
        QJsonObject tanks;
        for (std::size_t i = 0; i < state.tanks.size(); ++i) {
            if (state.tanks[i].capacityGallons > 0)
                tanks.insert(QString::number(i + 1), state.tanks[i].levelPercent);
        }
        m_events({{"event", "fuel"}, {"tanks", tanks}});
    }
    if (changes & PayloadChanged) {
        QJsonArray weights;
        for (const AircraftState::PayloadStation &station : state.payload)
            weights.append(station.weightPounds);
        m_events({{"event", "payload"}, {"weights", weights}});
    }
    if (changes & RadiosChanged) {
        static const char *const kNames[] = {"com1", "com1-standby", "com2", "com2-standby", "nav1",
                                             "nav1-standby", "nav2", "nav2-standby", "transponder", "adf"};
        QJsonObject event{{"event", "radios"}};
        for (std::size_t i = 0; i < state.radios.size(); ++i)
            event.insert(QLatin1String(kNames[i]), state.radios[i]);
        m_events(event);
    }
}
