#include "xplaneweather.h"

#include "newweather.h"
#include "wind.h"
#include "xpweather.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace xplane {

namespace {

constexpr double kKnotsPerMetrePerSecond = 3600.0 / 1852.0;
constexpr double kHpaPerInHg = 33.8639;
constexpr double kMetresPerStatuteMile = 1609.344;
// change_mode "Static": the weather stays as written, and real weather is off.
constexpr float kStaticWeather = 3;

// A cloud layer in both versions' terms: X-Plane 11's type (clear, cirrus, scattered, broken,
// overcast, stratus), X-Plane 12's type (cirrus, stratus, cumulus, cumulonimbus) and coverage 0..1.
struct CloudKind
{
    int type11 = 0;
    int type12 = 0;
    float coverage12 = 0;
};

CloudKind fromType11(int type)
{
    switch (type) {
    case 1: return {1, 0, 0.5f};
    case 2: return {2, 2, 0.4f};
    case 3: return {3, 2, 0.75f};
    case 4: return {4, 1, 1.0f};
    case 5: return {5, 1, 1.0f};
    default: return {};
    }
}

// X-Plane 11 has no "few": up to four oktas is scattered.
CloudKind fromOktas(int oktas)
{
    if (oktas <= 0)
        return {};
    if (oktas >= 8)
        return {4, 1, 1.0f};
    return {oktas <= 4 ? 2 : 3, 2, static_cast<float>(oktas / 8.0)};
}

double wrap360(double degrees)
{
    const double wrapped = std::fmod(degrees, 360.0);
    return wrapped < 0 ? wrapped + 360.0 : wrapped;
}

class Builder
{
public:
    explicit Builder(int majorVersion)
        : m_v12(majorVersion >= 12)
    {
        if (m_v12) {
            m_writes.unconfirmed.emplace_back(indexOf(Ref::UpdateImmediately12), 1.0f);
            m_writes.now.emplace_back(indexOf(Ref::ChangeMode12), kStaticWeather);
        } else {
            m_writes.now.emplace_back(indexOf(Ref::UseRealWeather11), 0.0f);
        }
    }

    int windLayers() const { return m_v12 ? kWindLayers12 : kWindLayers11; }

    // Turbulence on X-Plane's scale 0..10.
    void wind(int layer, std::optional<double> altitudeM, double direction, double knots,
              std::optional<double> turbulence)
    {
        if (layer >= windLayers())
            return;
        if (altitudeM)
            set(m_v12 ? Ref::WindAltitude12 : Ref::WindAltitude11, layer, std::max(0.0, *altitudeM));
        set(m_v12 ? Ref::WindDirection12 : Ref::WindDirection11, layer, wrap360(direction));
        const double speed = std::max(0.0, knots);
        set(m_v12 ? Ref::WindSpeed12 : Ref::WindSpeed11, layer, m_v12 ? speed / kKnotsPerMetrePerSecond : speed);
        if (turbulence)
            set(m_v12 ? Ref::Turbulence12 : Ref::Turbulence11, layer, std::clamp(*turbulence, 0.0, 10.0));
    }

    void cloud(int layer, CloudKind kind, std::optional<double> baseM = {}, std::optional<double> topsM = {})
    {
        Writes &into = m_v12 ? m_writes.atUpdate : m_writes.now;
        if (m_v12) {
            into.emplace_back(indexOf(Ref::CloudType12, layer), static_cast<float>(kind.type12));
            into.emplace_back(indexOf(Ref::CloudCoverage12, layer), kind.coverage12);
        } else {
            into.emplace_back(indexOf(Ref::CloudType11, layer), static_cast<float>(kind.type11));
        }
        if (baseM && topsM) {
            const double base = std::max(0.0, *baseM);
            into.emplace_back(indexOf(m_v12 ? Ref::CloudBase12 : Ref::CloudBase11, layer), static_cast<float>(base));
            into.emplace_back(indexOf(m_v12 ? Ref::CloudTops12 : Ref::CloudTops11, layer),
                              static_cast<float>(std::max(base, *topsM)));
        }
    }

    void pressureHpa(double hpa)
    {
        if (m_v12)
            set(Ref::Pressure12, 0, hpa * 100);
        else
            set(Ref::Pressure11, 0, hpa / kHpaPerInHg);
    }

    void visibilityMetres(double metres)
    {
        if (m_v12)
            set(Ref::Visibility12, 0, metres / kMetresPerStatuteMile);
        else
            set(Ref::Visibility, 0, metres);
    }

    void temperatures(double celsius, double dewpoint)
    {
        set(m_v12 ? Ref::Temperature12 : Ref::Temperature11, 0, celsius);
        // X-Plane 12 keeps dew points by level only.
        if (!m_v12)
            set(Ref::Dewpoint11, 0, std::min(dewpoint, celsius));
    }

    WeatherWrites take() { return std::move(m_writes); }

private:
    void set(Ref ref, int element, double value)
    {
        m_writes.now.emplace_back(indexOf(ref, element), static_cast<float>(value));
    }

    const bool m_v12;
    WeatherWrites m_writes;
};

void addXPWinds(Builder &builder, const std::vector<XPWindLayer> &layers)
{
    const int count = std::min(static_cast<int>(layers.size()), builder.windLayers());
    for (int i = 0; i < count; ++i) {
        const auto &values = layers[static_cast<std::size_t>(i)].Values;
        // Altitude in metres above sea level, direction, speed in knots, turbulence 0..10.
        builder.wind(i, values[0], values[1], values[2], values[3]);
    }
}

} // namespace

WeatherWrites windWrites(const Wind &wind, int majorVersion)
{
    Builder builder(majorVersion);
    builder.wind(0, std::nullopt, wind.Direction, wind.Speed, std::nullopt);
    return builder.take();
}

WeatherWrites xpWindWrites(const std::vector<XPWindLayer> &layers, int majorVersion)
{
    Builder builder(majorVersion);
    addXPWinds(builder, layers);
    return builder.take();
}

WeatherWrites xpWeatherWrites(const XPWeather &weather, int majorVersion)
{
    Builder builder(majorVersion);
    addXPWinds(builder, weather.Winds);
    for (int i = 0; i < kCloudLayers; ++i) {
        const XPCloudLayer &layer = weather.CloudLayers[static_cast<std::size_t>(i)];
        // Type, coverage, base and tops in metres above sea level.
        builder.cloud(i, fromType11(layer.Value1), layer.Value3, layer.Value4);
    }
    const auto scalar = [&](std::size_t n) { return static_cast<double>(weather.Scalars[n - 1]); };
    if (scalar(1) > 25 && scalar(1) < 33)
        builder.pressureHpa(scalar(1) * kHpaPerInHg);
    if (scalar(2) > 0)
        builder.visibilityMetres(scalar(2));
    builder.temperatures(scalar(3), scalar(7));
    return builder.take();
}

WeatherWrites newWeatherWrites(const NewWeather &weather, int majorVersion)
{
    Builder builder(majorVersion);

    // Hectopascal as the client writes it, or FSUIPC's sixteenths of one.
    double hpa = weather.Pressure.get();
    if (hpa > 2000)
        hpa /= 16;
    if (hpa >= 850 && hpa <= 1100)
        builder.pressureHpa(hpa);

    if (const unsigned range = weather.BaseVisRange.get(); range > 0)
        builder.visibilityMetres(range / 100.0 * kMetresPerStatuteMile); // hundredths of a statute mile

    if (weather.TempCount.get() > 0) {
        const NewTemp &surface = weather.Temps[0];
        builder.temperatures(static_cast<std::int16_t>(surface.Field2.get()), static_cast<std::int16_t>(surface.Field4.get()));
    }

    // The first wind layer is the surface wind, at sea level; the others go aloft in order.
    const int winds = std::clamp<std::int32_t>(weather.WindCount.get(), 0, NewWeather::WindCapacity);
    for (int i = 0; i < winds; ++i) {
        const NewWind &layer = weather.Winds[static_cast<std::size_t>(i)];
        builder.wind(i, i == 0 ? 0.0 : layer.Field1.get(), layer.Field4.get() * 360.0 / 65536.0, layer.Field2.get(),
                     layer.Field5.get() / 255.0 * 10);
    }

    const int clouds = std::clamp<std::int32_t>(weather.CloudCount.get(), 0, NewWeather::CloudCapacity);
    for (int i = 0; i < kCloudLayers; ++i) {
        if (i >= clouds) {
            builder.cloud(i, CloudKind{});
            continue;
        }
        const NewCloud &layer = weather.Clouds[static_cast<std::size_t>(i)];
        // Upper and lower altitude in metres, coverage in oktas.
        builder.cloud(i, fromOktas(layer.Field4.get()), layer.Field2.get(), layer.Field1.get());
    }
    return builder.take();
}

} // namespace xplane
