#include "fsuipcresponder.h"

#include "newweather.h"
#include "winapi.h"

#include <cstring>

using namespace fsuipcoffsets;

namespace {

constexpr LRESULT kAnswerTaken = 1;
constexpr LRESULT kAnswerRefused = 0;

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

FsuipcResponder::FsuipcResponder(AircraftModel &model, const Identity &identity,
                                 std::chrono::milliseconds weatherApplyTime)
    : m_model(model)
    , m_identity(identity)
    , m_weatherApplyTime(weatherApplyTime)
{
    m_requests.reserve(FsuipcExchange::kBlockSize / FsuipcExchange::kWriteHeaderSize);
}

FsuipcResponder::~FsuipcResponder() = default;

std::optional<LRESULT> FsuipcResponder::answer(UINT message, WPARAM wParam, Changes &changes)
{
    changes.flags = NoChange;
    if (!m_exchange.isExchange(message))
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
    if (!FsuipcExchange::blockNameOf(atom, m_name))
        return false;
    std::uint8_t *view = m_exchange.map(m_name);
    std::uint32_t end = 0;
    // Checked whole before anything runs, so a bad batch changes nothing.
    if (!view || !FsuipcExchange::walk(view, m_requests, end))
        return false;
    run(view, changes);
    return true;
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
    for (const FsuipcExchange::Request &request : m_requests) {
        if (request.kind == FsuipcExchange::kReadRequest) {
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
        for (const FsuipcExchange::Request &request : m_requests) {
            if (request.kind == FsuipcExchange::kWriteRequest)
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
