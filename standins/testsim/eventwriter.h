#pragma once

#include <QJsonObject>

#include <mutex>

// Events of the control channel: one compact JSON object per line on standard output, flushed
// at once so a reader sees each event as it happens. Thread safe.
class EventWriter
{
public:
    void write(const QJsonObject &event);

private:
    std::mutex m_mutex;
};
