#include "xplanesideweather.h"

namespace {

const QByteArray kLegacy = "sim/weather/";
const QByteArray kRegion = "sim/weather/region/";

void addArray(QHash<QByteArray, float> &values, const QByteArray &path, int count, float value)
{
    for (int i = 0; i < count; ++i)
        values.insert(path + '[' + QByteArray::number(i) + ']', value);
}

} // namespace

XPlaneSideWeather::XPlaneSideWeather(int internalVersion, std::chrono::milliseconds updateDelay)
    : m_v12(internalVersion >= 120000)
    , m_updateDelay(updateDelay)
{
    // X-Plane 11's three cloud and three wind layers and its sea-level values; visibility and the
    // wind at the aircraft are the model's.
    m_values.insert(kLegacy + "use_real_weather_bool", 1);
    for (const char *name : {"cloud_type", "cloud_base_msl_m", "cloud_tops_msl_m", "wind_altitude_msl_m",
                             "wind_direction_degt", "wind_speed_kt", "turbulence"})
        addArray(m_values, kLegacy + name, 3, 0);
    m_values.insert(kLegacy + "barometer_sealevel_inhg", 29.92f);
    m_values.insert(kLegacy + "temperature_sealevel_c", 15);
    m_values.insert(kLegacy + "dewpoi_sealevel_c", 10);
    if (!m_v12)
        return;
    // Real weather, changes at the next update.
    m_values.insert(kRegion + "change_mode", 7);
    m_values.insert(kRegion + "update_immediately", 0);
    for (const char *name : {"cloud_type", "cloud_coverage_percent", "cloud_base_msl_m", "cloud_tops_msl_m"})
        addArray(m_values, kRegion + name, 3, 0);
    for (const char *name : {"wind_altitude_msl_m", "wind_direction_degt", "wind_speed_msc", "turbulence"})
        addArray(m_values, kRegion + name, 13, 0);
    m_values.insert(kRegion + "sealevel_pressure_pas", 101325);
    m_values.insert(kRegion + "visibility_reported_sm", 10);
    m_values.insert(kRegion + "sealevel_temperature_c", 15);
}

std::optional<float> XPlaneSideWeather::read(const QByteArray &path, Clock::time_point now)
{
    applyDue(now);
    const auto found = m_values.constFind(path);
    if (found == m_values.constEnd())
        return std::nullopt;
    return *found;
}

bool XPlaneSideWeather::refuses(const QByteArray &path) const
{
    return m_v12 && path.startsWith(kLegacy) && !path.startsWith(kRegion);
}

bool XPlaneSideWeather::write(const QByteArray &path, float value, Clock::time_point now)
{
    if (!m_values.contains(path))
        return false;
    applyDue(now);
    const bool later = m_v12 && path.startsWith(kRegion) && path != kRegion + "change_mode"
                       && path != kRegion + "update_immediately"
                       && (path.startsWith(kRegion + "cloud_") || m_values.value(kRegion + "update_immediately") == 0);
    if (later)
        m_pending.insert(path, {value, now + m_updateDelay});
    else
        m_values.insert(path, value);
    return true;
}

void XPlaneSideWeather::applyDue(Clock::time_point now)
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second > now) {
            ++it;
            continue;
        }
        m_values.insert(it.key(), it->first);
        it = m_pending.erase(it);
    }
}
