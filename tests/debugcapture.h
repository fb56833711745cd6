#pragma once

#include "debugoutput.h"

#include <QByteArray>

#include <string>

// Collects everything written to the debugger output while it lives.
class DebugCapture
{
public:
    DebugCapture()
        : m_previous(platform::setDebugOutputSink([this](const std::string &text) { m_text += text; }))
    {
    }
    ~DebugCapture() { platform::setDebugOutputSink(std::move(m_previous)); }
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    QByteArray text() const { return QByteArray::fromStdString(m_text); }

private:
    std::string m_text;
    platform::DebugOutputSink m_previous;
};
