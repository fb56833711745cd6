#pragma once

#include "fsuipcoffsets.h"
#include "windowhost.h"

#include <QJsonObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AircraftModel;
struct AircraftState;
struct NewWeather;

// FSUIPC as the bridge meets it: a top-level window that answers the registered IPC message
// by walking the request block named by the message's atom against the offset space of the
// aircraft model. Requests run on the window host's thread; setAnswer is thread safe.
class FsuipcSide
{
public:
    enum class Answer { Normal, Silent, Bad };

    struct Options
    {
        std::wstring windowClass = L"UIPCMAIN";
        fsuipcoffsets::Identity identity{};
    };

    using EventHandler = std::function<void(const QJsonObject &)>;

    // events is called on the window host's thread.
    FsuipcSide(AircraftModel &model, Options options, EventHandler events);
    // Removes the window.
    ~FsuipcSide();
    FsuipcSide(const FsuipcSide &) = delete;
    FsuipcSide &operator=(const FsuipcSide &) = delete;

    // Creates the window; false when a live window of the class exists already.
    bool start();

    // Normal: take the batch and answer 1. Silent: never answer. Bad: answer 0, take nothing.
    void setAnswer(Answer answer);

private:
    struct Request
    {
        std::uint32_t kind;
        std::uint32_t offset;
        std::uint32_t size;
        std::uint32_t data; // position of the data in the block
    };

    std::optional<LRESULT> onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // False when the block cannot be reached or holds a request that is not well formed.
    bool exchange(ATOM atom);
    bool parse(const std::uint8_t *block);
    void run(std::uint8_t *block);
    NewWeather weatherRecord() const;
    void reportChanges(unsigned changes, const AircraftState &state);

    AircraftModel &m_model;
    const Options m_options;
    const EventHandler m_events;
    const UINT m_message;
    std::atomic<Answer> m_answer{Answer::Normal};
    platform::WindowHost m_window;

    // Host thread only.
    fsuipcoffsets::Space m_space{};
    std::uint32_t m_weatherCounter = 0;
    std::vector<Request> m_requests;
    // The client's block stays mapped while its name is the same: a client keeps one block for
    // as long as its link is open, and mapping it again for every exchange costs more than the
    // exchange itself. Used on the window's thread only.
    std::wstring m_blockName;
    std::shared_ptr<class MappedBlock> m_block;
};
