#include "fsuipcresponder.h"

#include "newweather.h"
#include "winapi.h"

#include <cstring>
#include <iterator>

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

// The record's station, Latin-1 up to the first zero, as the model's UTF-8.
std::string stationOf(const NewWeather &weather)
{
    std::string station;
    for (const char c : weather.Icao) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0)
            break;
        if (byte < 0x80) {
            station += static_cast<char>(byte);
        } else {
            station += static_cast<char>(0xC0 | (byte >> 6));
            station += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return station;
}

void put32(Space &space, std::uint32_t offset, std::uint32_t value)
{
    for (std::uint32_t i = 0; i < 4; ++i)
        space[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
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

FsuipcResponder::FsuipcResponder(AircraftModel &model, const Identity &identity,
                                 std::chrono::milliseconds weatherApplyTime)
    : m_model(model)
    , m_identity(identity)
    , m_message(RegisterWindowMessageW(L"FsasmLib:IPC"))
    , m_weatherApplyTime(weatherApplyTime)
{
    m_requests.reserve(kBlockSize / kWriteHeaderSize);
}

FsuipcResponder::~FsuipcResponder() = default;

std::optional<LRESULT> FsuipcResponder::answer(UINT message, WPARAM wParam, Changes &changes)
{
    changes.flags = NoChange;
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
    return exchange(static_cast<ATOM>(wParam), changes) ? kAnswerTaken : kAnswerRefused;
}

bool FsuipcResponder::exchange(ATOM atom, Changes &changes)
{
    wchar_t name[256];
    if (GlobalGetAtomNameW(atom, name, int(std::size(name))) == 0)
        return false;
    if (!m_block || m_blockName != name) {
        m_block.reset(); // the old block goes first, so a name is never held twice
        m_block = std::make_unique<MappedBlock>(name);
        m_blockName = name;
    }
    std::uint8_t *view = m_block->view();
    if (!view || !parse(view))
        return false;
    run(view, changes);
    return true;
}

// Checked whole before anything runs, so a bad batch changes nothing.
bool FsuipcResponder::parse(const std::uint8_t *block)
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

void FsuipcResponder::run(std::uint8_t *block, Changes &changes)
{
    const Clock::time_point now = Clock::now();
    while (!m_weatherPending.empty() && m_weatherPending.front() <= now) {
        ++m_weatherCounter;
        m_weatherPending.erase(m_weatherPending.begin());
    }
    render(m_model.state(), m_identity, m_weatherCounter, m_space);

    bool written = false;
    for (const Request &request : m_requests) {
        if (request.kind == kReadRequest) {
            std::memcpy(block + request.data, &m_space[request.offset], request.size);
        } else {
            std::memcpy(&m_space[request.offset], block + request.data, request.size);
            written = true;
            // The counter inside the weather area is FSUIPC's own: a write never changes it.
            if (request.offset < kWeatherCounter + 4 && kWeatherCounter < request.offset + request.size)
                put32(m_space, kWeatherCounter, m_weatherCounter);
        }
    }
    if (!written)
        return;

    unsigned flags = NoChange;
    m_model.change([&](AircraftState &state) {
        for (const Request &request : m_requests) {
            if (request.kind == kWriteRequest)
                flags |= take(request.offset, request.size, m_space, state);
        }
        if (flags & WeatherCommand && u16At(m_space, kWeatherArea) == kWeatherCommandCustom) {
            state.customWeather = true;
            state.weatherTheme.clear();
        }
        // A stopped simulator takes no weather: the counter stands still.
        if (flags & WeatherRecord && state.simRunning) {
            NewWeather weather;
            std::memcpy(static_cast<void *>(&weather), &m_space[kWeatherArea], sizeof weather);
            const std::string icao = stationOf(weather);
            if (!icao.empty())
                state.station = icao;
            if (weather.Pressure.get() >= 800 && weather.Pressure.get() <= 1100)
                state.qnhHpa = weather.Pressure.get();
            m_weatherPending.push_back(now + m_weatherApplyTime);
        } else {
            flags &= ~unsigned(WeatherRecord);
        }
        changes.after = state;
    });
    changes.flags = flags;
}
