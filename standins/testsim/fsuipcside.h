#pragma once

#include "fsuipcoffsets.h"
#include "fsuipcresponder.h"
#include "windowhost.h"

#include <QJsonObject>

#include <functional>
#include <string>

class AircraftModel;

// FSUIPC as the bridge meets it: a top-level window that answers the registered IPC message
// through FsuipcResponder (shared with the Win32 window stand-in) and reports what the
// client's writes changed as events. Requests run on the window host's thread; setAnswer is
// thread safe.
class FsuipcSide
{
public:
    using Answer = FsuipcResponder::Answer;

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
    void reportChanges(const FsuipcResponder::Changes &changes);

    const Options m_options;
    const EventHandler m_events;
    FsuipcResponder m_responder;
    // Last, so its thread is gone before the responder it calls.
    platform::WindowHost m_window;
};
