#pragma once

#include "aircraftmodel.h"
#include "fsuipcexchange.h"
#include "fsuipcoffsets.h"
#include "winapi.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// FSUIPC's half of an exchange, the same in every stand-in: the registered message carries the
// atom of the client's block name (FsuipcExchange); the block is walked against the offset space
// of the aircraft model and answered 1, or refused with 0. Written against the calls of
// winapi.h, so the Linux stand-in (over platform/) and the Win32 window (over the real API)
// answer alike. Messages are answered on one thread, the window's; setAnswer is thread safe.
class FsuipcResponder
{
public:
    // Normal: take the batch and answer 1. Silent: never answer. Bad: answer 0, take nothing.
    enum class Answer { Normal, Silent, Bad };

    // What the writes of an exchange changed, for the stand-in to report.
    struct Changes
    {
        unsigned flags = fsuipcoffsets::NoChange;
        AircraftState after; // the state once they were taken; set only when flags is not 0
    };

    // How long the simulator takes to apply a weather record once written: FSUIPC moves the
    // weather counter at 0xC824 only then, not within the exchange that wrote it.
    static constexpr std::chrono::milliseconds kWeatherApplyTime{100};

    FsuipcResponder(AircraftModel &model, const fsuipcoffsets::Identity &identity,
                    std::chrono::milliseconds weatherApplyTime = kWeatherApplyTime);
    ~FsuipcResponder();
    FsuipcResponder(const FsuipcResponder &) = delete;
    FsuipcResponder &operator=(const FsuipcResponder &) = delete;

    // The answer to one message; std::nullopt when it must never be answered (Silent).
    std::optional<LRESULT> answer(UINT message, WPARAM wParam, Changes &changes);

    void setAnswer(Answer answer) { m_answer.store(answer); }
    Answer answerMode() const { return m_answer.load(); }

    // The window's thread only: the offset space as the last exchange left it, and the number
    // of weather records applied.
    const fsuipcoffsets::Space &space() const { return m_space; }
    std::uint32_t weatherCounter() const { return m_weatherCounter; }
    // What the counter will read once every record taken so far is applied.
    std::uint32_t weatherCounterOnceApplied() const
    {
        return m_weatherCounter + static_cast<std::uint32_t>(m_weatherPending.size());
    }

private:
    // False when the block cannot be reached or holds a request that is not well formed.
    bool exchange(ATOM atom, Changes &changes);
    void run(std::uint8_t *block, Changes &changes);

    AircraftModel &m_model;
    const fsuipcoffsets::Identity m_identity;
    std::atomic<Answer> m_answer{Answer::Normal};

    fsuipcoffsets::Space m_space{};
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds m_weatherApplyTime;
    std::uint32_t m_weatherCounter = 0;
    // Records taken and not yet applied, by when each will be; the counter is only ever seen
    // by an exchange, so it moves when the first exchange after that time renders it.
    std::vector<Clock::time_point> m_weatherPending;
    std::vector<FsuipcExchange::Request> m_requests;
    FsuipcExchange m_exchange{FsuipcExchange::Mapping::Kept};
    std::wstring m_name; // the block's, kept for its buffer
};
