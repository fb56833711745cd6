#pragma once

#include <QByteArray>
#include <QHash>

#include <chrono>
#include <optional>
#include <utility>

// X-Plane's weather datarefs, apart from the aircraft model: X-Plane 11's sim/weather/* are
// writable; X-Plane 12 keeps those read-only and takes sim/weather/region/*, whose clouds (and,
// unless update_immediately is set, every other value) apply only at its next weather update.
class XPlaneSideWeather
{
public:
    using Clock = std::chrono::steady_clock;

    XPlaneSideWeather(int internalVersion, std::chrono::milliseconds updateDelay);

    // Nothing when `path` is none of the weather datarefs kept here.
    std::optional<float> read(const QByteArray &path, Clock::time_point now);
    // X-Plane ignores a DREF to it: one of 12's read-only sim/weather/* datarefs.
    bool refuses(const QByteArray &path) const;
    // False, with nothing written, when `path` is none of the weather datarefs kept here.
    bool write(const QByteArray &path, float value, Clock::time_point now);

private:
    void applyDue(Clock::time_point now);

    const bool m_v12;
    const std::chrono::milliseconds m_updateDelay;
    QHash<QByteArray, float> m_values;
    // Written, and shown from the time given.
    QHash<QByteArray, std::pair<float, Clock::time_point>> m_pending;
};
