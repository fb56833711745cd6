#include "fsuipcside.h"

#include "aircraftmodel.h"
#include "newweather.h"
#include "winapi.h"

#include <QJsonArray>
#include <QString>

#include <cstring>

using namespace fsuipcoffsets;

namespace {

constexpr std::uint32_t kBlockSize = 0x8000; // the client's shared block
constexpr std::uint32_t kReadRequest = 1;
constexpr std::uint32_t kWriteRequest = 2;
constexpr std::uint32_t kReadHeaderSize = 16;
constexpr std::uint32_t kWriteHeaderSize = 12;
constexpr LRESULT kAnswerTaken = 1;
constexpr LRESULT kAnswerRefused = 0;

std::uint32_t u32In(const std::uint8_t *block, std::uint32_t position)
{
    return std::uint32_t(block[position]) | std::uint32_t(block[position + 1]) << 8
           | std::uint32_t(block[position + 2]) << 16 | std::uint32_t(block[position + 3]) << 24;
}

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

// The client's block, found by the name its atom holds; the name changes with every open.
class MappedBlock
{
public:
    explicit MappedBlock(const std::wstring &name)
    {
        m_mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, 0, name.c_str());
        if (m_mapping)
            m_view = static_cast<std::uint8_t *>(MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, kBlockSize));
    }
    ~MappedBlock()
    {
        if (m_view)
            UnmapViewOfFile(m_view);
        if (m_mapping)
            CloseHandle(m_mapping);
    }
    MappedBlock(const MappedBlock &) = delete;
    MappedBlock &operator=(const MappedBlock &) = delete;

    std::uint8_t *view() const { return m_view; }

private:
    HANDLE m_mapping = nullptr;
    std::uint8_t *m_view = nullptr;
};

namespace {


} // namespace

FsuipcSide::FsuipcSide(AircraftModel &model, Options options, EventHandler events)
    : m_model(model)
    , m_options(std::move(options))
    , m_events(std::move(events))
    , m_message(RegisterWindowMessageW(L"FsasmLib:IPC"))
{
    m_requests.reserve(kBlockSize / kWriteHeaderSize);
}

FsuipcSide::~FsuipcSide()
{
    m_window.destroy();
}

bool FsuipcSide::start()
{
    return m_window.create(m_options.windowClass, [this](UINT message, WPARAM wParam, LPARAM lParam) {
        return onMessage(message, wParam, lParam);
    });
}

void FsuipcSide::setAnswer(Answer answer)
{
    m_answer.store(answer);
}

std::optional<LRESULT> FsuipcSide::onMessage(UINT message, WPARAM wParam, LPARAM)
{
    if (message != m_message)
        return kAnswerRefused;
    switch (m_answer.load()) {
    case Answer::Silent:
        return std::nullopt;
    case Answer::Bad:
        return kAnswerRefused;
    case Answer::Normal:
        break;
    }
    return exchange(static_cast<ATOM>(wParam)) ? kAnswerTaken : kAnswerRefused;
}

bool FsuipcSide::exchange(ATOM atom)
{
    wchar_t name[256];
    if (GlobalGetAtomNameW(atom, name, int(std::size(name))) == 0)
        return false;
    if (!m_block || m_blockName != name) {
        m_block = std::make_shared<MappedBlock>(name);
        m_blockName = name;
    }
    std::uint8_t *view = m_block->view();
    if (!view || !parse(view))
        return false;
    run(view);
    return true;
}

// Checked whole before anything runs, so a bad batch changes nothing.
bool FsuipcSide::parse(const std::uint8_t *block)
{
    m_requests.clear();
    std::uint64_t position = 0;
    for (;;) {
        if (position + 4 > kBlockSize)
            return false; // no terminator
        const std::uint32_t kind = u32In(block, std::uint32_t(position));
        if (kind == 0)
            return true;
        if (kind != kReadRequest && kind != kWriteRequest)
            return false;
        const std::uint64_t header = kind == kReadRequest ? kReadHeaderSize : kWriteHeaderSize;
        if (position + header > kBlockSize)
            return false;
        const std::uint32_t offset = u32In(block, std::uint32_t(position + 4));
        const std::uint32_t size = u32In(block, std::uint32_t(position + 8));
        const std::uint64_t data = position + header;
        if (data + size > kBlockSize || std::uint64_t(offset) + size > kSpaceSize)
            return false;
        m_requests.push_back({kind, offset, size, std::uint32_t(data)});
        position = data + size;
    }
}

void FsuipcSide::run(std::uint8_t *block)
{
    render(m_model.state(), m_options.identity, m_weatherCounter, m_space);

    bool written = false;
    for (const Request &request : m_requests) {
        if (request.kind == kReadRequest) {
            std::memcpy(block + request.data, &m_space[request.offset], request.size);
        } else {
            std::memcpy(&m_space[request.offset], block + request.data, request.size);
            written = true;
        }
    }
    if (!written)
        return;

    unsigned changes = NoChange;
    AircraftState after;
    m_model.change([&](AircraftState &state) {
        for (const Request &request : m_requests) {
            if (request.kind == kWriteRequest)
                changes |= take(request.offset, request.size, m_space, state);
        }
        if (changes & WeatherCommand && u16At(m_space, kWeatherArea) == kWeatherCommandCustom) {
            state.customWeather = true;
            state.weatherTheme.clear();
        }
        // A stopped simulator takes no weather: the counter stands still.
        if (changes & WeatherRecord && state.simRunning) {
            const NewWeather weather = weatherRecord();
            const QString icao = stationOf(weather);
            if (!icao.isEmpty())
                state.station = icao.toStdString();
            if (weather.Pressure.get() >= 800 && weather.Pressure.get() <= 1100)
                state.qnhHpa = weather.Pressure.get();
            ++m_weatherCounter;
        } else {
            changes &= ~unsigned(WeatherRecord);
        }
        after = state;
    });
    reportChanges(changes, after);
}

NewWeather FsuipcSide::weatherRecord() const
{
    NewWeather weather;
    std::memcpy(static_cast<void *>(&weather), &m_space[kWeatherArea], sizeof weather);
    return weather;
}

void FsuipcSide::reportChanges(unsigned changes, const AircraftState &state)
{
    if (changes & WindChanged) {
        m_events({{"event", "wind"}, {"direction", state.windDirection}, {"speed", state.windSpeedKnots}});
    }
    if (changes & TextShown) {
        m_events({{"event", "text"},
                  {"text", latin1Text(&m_space[kMessageText], kMessageTextSize)},
                  {"seconds", int(u16At(m_space, kMessageSeconds))}});
    }
    if (changes & WeatherCommand && u16At(m_space, kWeatherArea) == kWeatherCommandCustom)
        m_events({{"event", "weather-mode"}, {"mode", "custom"}, {"theme", ""}});
    if (changes & WeatherRecord) {
        const NewWeather weather = weatherRecord();
        // The counts are the record's own fields: what FSUIPC's weather takes from each table.
        m_events({{"event", "new-weather"},
                  {"icao", stationOf(weather)},
                  {"pressure", int(weather.Pressure.get())},
                  {"temperature-layers", int(weather.TempCount.get())},
                  {"wind-layers", int(weather.WindCount.get())},
                  {"cloud-layers", int(weather.CloudCount.get())},
                  {"visibility-layers", int(weather.UpperVisCount.get())},
                  {"counter", qint64(m_weatherCounter)}});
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
