#include "simconnectconversions.h"

#include "aircraftdata.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace simconnectdata {

const std::array<const char *, kFuelTankCount> kFuelTankNames{
    "CENTER", "CENTER2", "CENTER3", "LEFT MAIN", "LEFT AUX", "LEFT TIP",
    "RIGHT MAIN", "RIGHT AUX", "RIGHT TIP", "EXTERNAL1", "EXTERNAL2",
};

const std::array<std::int32_t, kFuelTankCount> kFuelStationIds{4, 5, 6, 3, 2, 1, 7, 8, 9, 10, 11};

namespace {

constexpr double kPi = 3.141592653589793;

// Toward zero; a simulator's NaN or an out-of-range value must not be undefined behaviour here.
std::int32_t truncated(double value)
{
    if (std::isnan(value))
        return 0;
    if (value <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (value >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

// The whole part's low 16 bits, as a 16-bit field of a radio keeps it.
std::uint16_t truncatedLow16(double value)
{
    if (!(std::fabs(value) < 9.0e18))
        return 0;
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// MHz x 100 to its channel. The float that carries a frequency is the nearest to it and may lie
// just below (128.15 MHz is 128.149994), so a value within float precision of a whole unit is
// that unit; anything further off (the 5 kHz of a 25 kHz channel) is dropped, as the radio's
// BCD word over FSUIPC drops it.
std::uint16_t channelOf(double mhzTimes100)
{
    constexpr double kFloatSlack = 0.01; // a float near 137 MHz is within 0.0016 of it
    const double nearest = std::round(mhzTimes100);
    return truncatedLow16(std::fabs(mhzTimes100 - nearest) < kFloatSlack ? nearest : mhzTimes100);
}

template <std::size_t N>
std::wstring textOf(const std::array<char, N> &field)
{
    return fromMultibyte(field.data(), field.size());
}

} // namespace

void toAircraft(const AircraftBlock &block, std::time_t now, double &lastAirborneVs,
                aviation::structs::AircraftData &aircraft)
{
    aircraft.Position.setLatitude(block.latitude.get());
    aircraft.Position.setLongitude(block.longitude.get());
    aircraft.Alt = truncated(block.altitude.get());
    aircraft.Height = truncated(block.altitudeAboveGround.get());
    aircraft.TAS = truncated(block.trueAirspeed.get());
    aircraft.GS = truncated(block.groundSpeed.get());
    aircraft.HDG = block.headingMagnetic.get() * 180.0 / kPi;
    aircraft.VS = truncated(block.verticalSpeed.get() * 60.0);
    aircraft.WindAcDir = static_cast<float>(block.windDirection.get());
    aircraft.WindAcSpeed = static_cast<float>(block.windSpeed.get());
    aircraft.OAT = static_cast<float>(block.temperature.get());
    aircraft.Vis = static_cast<float>(truncated(block.visibility.get() / 1000.0));
    aircraft.MagVar = static_cast<float>(block.magneticVariation.get());
    aircraft.IsOnGround = (block.onGround.get() & 0xFF) != 0;
    aircraft.IsParkingBrakeSet = block.parkingBrake.get() != 0;
    aircraft.IsEngineOff = block.engineCombustion.get() == 0;
    aircraft.IsLandingLightOn = block.landingLight.get() != 0;
    aircraft.IsDoorOpen = false;
    for (const LittleEndian<double> &exit : block.exitOpen)
        aircraft.IsDoorOpen = aircraft.IsDoorOpen || exit.get() != 0;
    aircraft.Name = textOf(block.title);
    aircraft.Type = textOf(block.atcType);
    aircraft.Reg = textOf(block.atcId);
    aircraft.Model = textOf(block.atcModel);
    aircraft.Airline = textOf(block.atcAirline);
    aircraft.EmptyWeight = block.emptyWeight.get();
    aircraft.MaxCrossWeight = block.maxGrossWeight.get();
    aircraft.TotalWeight = block.totalWeight.get();
    aircraft.FuelFlow = static_cast<float>(block.fuelFlow.get());

    if (!aircraft.IsOnGround) {
        aircraft.Landrate = 0;
        lastAirborneVs = aircraft.VS;
    } else if (lastAirborneVs != 0) {
        aircraft.Landrate = truncated(lastAirborneVs);
        lastAirborneVs = 0;
    }

    aircraft.FSTime = fsTime(block.zuluTime.get(), block.zuluDay.get(), block.zuluMonth.get(),
                             block.zuluYear.get(), now);
}

std::int32_t fsTime(std::int64_t zuluSeconds, int day, int month, int year, std::time_t now)
{
    std::tm fields{};
#ifdef _WIN32
    localtime_s(&fields, &now);
#else
    localtime_r(&now, &fields);
#endif
    fields.tm_hour = 0;
    fields.tm_min = 0;
    fields.tm_sec = 0;
    fields.tm_mday = day;
    fields.tm_mon = month - 1;
    fields.tm_year = year - 1900;
    // The simulated date decides summer time, not today's, as the FSUIPC conversion lets it.
    fields.tm_isdst = -1;
    const std::int64_t midnight = std::mktime(&fields);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(midnight) + static_cast<std::uint64_t>(zuluSeconds)));
}

aviation::structs::AircraftFuel toFuel(const FuelBlock &block)
{
    aviation::structs::AircraftFuel fuel;
    for (std::size_t i = 0; i < kFuelTankCount; ++i) {
        const double capacity = block.tanks[i].capacity.get();
        if (capacity > 0) {
            aviation::structs::AircraftFuelTank tank;
            tank.StationID = kFuelStationIds[i];
            tank.Level = block.tanks[i].level.get() * 100.0;
            tank.Capacity = capacity;
            fuel.AddTank(std::move(tank));
        }
    }
    fuel.FuelWeight = block.weightPerGallon.get();
    return fuel;
}

std::optional<std::size_t> fuelWritePosition(std::int32_t stationId)
{
    for (std::size_t i = 0; i < kFuelTankCount; ++i) {
        if (kFuelStationIds[i] == stationId)
            return i;
    }
    return std::nullopt;
}

std::array<double, kFuelTankCount> fuelLevels(const aviation::structs::AircraftFuel &fuel)
{
    std::array<double, kFuelTankCount> levels{};
    for (std::int32_t stationId = 1; stationId <= std::int32_t(kFuelTankCount); ++stationId) {
        for (const aviation::structs::AircraftFuelTank &tank : fuel.Tanks) {
            if (tank.StationID != stationId)
                continue;
            if (tank.Capacity != 0)
                levels[*fuelWritePosition(stationId)] = tank.Level / 100.0;
            break;
        }
    }
    return levels;
}

aviation::structs::AircraftPayload toPayload(const unsigned char *data, std::size_t size)
{
    aviation::structs::AircraftPayload payload;
    const auto count = blockFrom<LittleEndian<std::int32_t>>(data, size);
    if (!count)
        return payload;
    const std::size_t present = (size - sizeof *count) / kPayloadStationSize;
    const std::size_t stations = std::min<std::size_t>(
        {std::size_t(std::clamp(count->get(), 0, kPayloadStationCount)), present});
    for (std::size_t i = 0; i < stations; ++i) {
        const unsigned char *station = data + sizeof *count + i * kPayloadStationSize;
        const auto weight = blockFrom<LittleEndian<std::int32_t>>(station + kPayloadNameSize, 4);
        payload.AddStation(aviation::structs::AircraftPayloadStation(
            fromMultibyte(reinterpret_cast<const char *>(station), kPayloadNameSize), 0,
            static_cast<float>(weight->get()), 0));
    }
    return payload;
}

void toRadios(const RadioBlock &block, aviation::structs::AircraftRadios &radios)
{
    for (std::size_t i = 0; i < block.frequenciesMHz.size(); ++i)
        radios[i] = channelOf(double(block.frequenciesMHz[i].get()) * 100.0);
    radios[aviation::structs::AircraftRadios::Transponder] =
        static_cast<std::uint16_t>(block.transponder.get() & 0xFFFF);
    // Hz in a float are exact up to 16 MHz: whole kHz, the half kHz dropped as FSUIPC's BCD does.
    radios[aviation::structs::AircraftRadios::Adf] = truncatedLow16(double(block.adfHz.get()) / 1000.0);
}

std::optional<int> fsTypeOf(const std::wstring &appVersionText)
{
    constexpr std::size_t kMajorStart = 11; // just after "AppVersion="
    const std::size_t dot = appVersionText.find(L'.');
    if (dot == std::wstring::npos || dot <= kMajorStart)
        return std::nullopt;
    bool ok = false;
    const int major = QString::fromStdWString(appVersionText.substr(kMajorStart, dot - kMajorStart)).toInt(&ok);
    if (!ok)
        return std::nullopt;
    switch (major) {
    case 2: return 4;
    case 3: return 5;
    case 4: return 6;
    case 5:
    case 6: return 10;
    case 10: return 3;
    case 11: return 12;
    default: return std::nullopt;
    }
}

OpenTexts openTexts(const char *appName, std::size_t nameSize,
                    const std::array<std::uint32_t, 4> &appVersion,
                    const std::array<std::uint32_t, 4> &simConnectVersion)
{
    const auto dotted = [](const std::array<std::uint32_t, 4> &v) {
        return QStringLiteral("%1.%2.%3.%4")
            .arg(std::int32_t(v[0]))
            .arg(std::int32_t(v[1]))
            .arg(std::int32_t(v[2]))
            .arg(std::int32_t(v[3]));
    };
    OpenTexts texts;
    texts.appVersionMajor = appVersion[0];
    texts.appName = fromMultibyte(appName, nameSize);
    texts.appVersionText = (QStringLiteral("AppVersion=") + dotted(appVersion)).toStdWString();
    texts.simConnectVersionText = dotted(simConnectVersion).toStdWString();
    texts.openText = QStringLiteral("\nOpen: AppName=\"%1\"  AppVersion=%2  SimConnectVersion=%3\n")
                         .arg(QString::fromStdWString(texts.appName), dotted(appVersion),
                              dotted(simConnectVersion))
                         .toStdWString();
    return texts;
}

std::wstring exceptionName(std::uint32_t code)
{
    static const wchar_t *const kNames[kExceptionCount] = {
        L"SIMCONNECT_EXCEPTION_NONE",
        L"SIMCONNECT_EXCEPTION_ERROR",
        L"SIMCONNECT_EXCEPTION_SIZE_MISMATCH",
        L"SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID",
        L"SIMCONNECT_EXCEPTION_UNOPENED",
        L"SIMCONNECT_EXCEPTION_VERSION_MISMATCH",
        L"SIMCONNECT_EXCEPTION_TOO_MANY_GROUPS",
        L"SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED",
        L"SIMCONNECT_EXCEPTION_TOO_MANY_EVENT_NAMES",
        L"SIMCONNECT_EXCEPTION_EVENT_ID_DUPLICATE",
        L"SIMCONNECT_EXCEPTION_TOO_MANY_MAPS",
        L"SIMCONNECT_EXCEPTION_TOO_MANY_OBJECTS",
        L"SIMCONNECT_EXCEPTION_TOO_MANY_REQUESTS",
        L"SIMCONNECT_EXCEPTION_WEATHER_INVALID_PORT",
        L"SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR",
        L"SIMCONNECT_EXCEPTION_WEATHER_UNABLE_TO_GET_OBSERVATION",
        L"SIMCONNECT_EXCEPTION_WEATHER_UNABLE_TO_CREATE_STATION",
        L"SIMCONNECT_EXCEPTION_WEATHER_UNABLE_TO_REMOVE_STATION",
        L"SIMCONNECT_EXCEPTION_INVALID_DATA_TYPE",
        L"SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE",
        L"SIMCONNECT_EXCEPTION_DATA_ERROR",
        L"SIMCONNECT_EXCEPTION_INVALID_ARRAY",
        L"SIMCONNECT_EXCEPTION_CREATE_OBJECT_FAILED",
        L"SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED",
        // The misspelling is the name clients have always been shown.
        L"SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OJBECT_TYPE",
        L"SIMCONNECT_EXCEPTION_ILLEGAL_OPERATION",
        L"SIMCONNECT_EXCEPTION_ALREADY_SUBSCRIBED",
        L"SIMCONNECT_EXCEPTION_INVALID_ENUM",
        L"SIMCONNECT_EXCEPTION_DEFINITION_ERROR",
        L"SIMCONNECT_EXCEPTION_DUPLICATE_ID",
        L"SIMCONNECT_EXCEPTION_DATUM_ID",
        L"SIMCONNECT_EXCEPTION_OUT_OF_BOUNDS",
        L"SIMCONNECT_EXCEPTION_ALREADY_CREATED",
        L"SIMCONNECT_EXCEPTION_OBJECT_OUTSIDE_REALITY_BUBBLE",
        L"SIMCONNECT_EXCEPTION_OBJECT_CONTAINER",
        L"SIMCONNECT_EXCEPTION_OBJECT_AI",
        L"SIMCONNECT_EXCEPTION_OBJECT_ATC",
        L"SIMCONNECT_EXCEPTION_OBJECT_SCHEDULE",
    };
    if (code < kExceptionCount)
        return kNames[code];
    return L"SIMCONNECT_EXCEPTION_UNKNOWN" + std::to_wstring(code);
}

std::wstring exceptionText(std::uint32_t code, std::uint32_t sendId, std::uint32_t index,
                           std::uint32_t size)
{
    return QStringLiteral("***** %1 EXCEPTION=%2  SendID=%3  Index=%4  cbData=%5")
        .arg(QString::fromStdWString(exceptionName(code)))
        .arg(std::int32_t(code))
        .arg(std::int32_t(sendId))
        .arg(std::int32_t(index))
        .arg(std::int32_t(size))
        .toStdWString();
}

std::array<char, kTextBufferSize> textBuffer(const std::string &text)
{
    std::array<char, kTextBufferSize> buffer{};
    std::memcpy(buffer.data(), text.data(), std::min(text.size(), kTextBufferSize - 1));
    return buffer;
}

std::optional<std::string> metarBytes(const QString &metar)
{
    if (std::size_t(metar.size()) >= kTextBufferSize)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(std::size_t(metar.size()));
    for (const QChar c : metar)
        bytes.push_back(static_cast<char>(c.unicode() & 0xFF));
    return bytes;
}

std::wstring fromMultibyte(const char *bytes, std::size_t size)
{
    return QString::fromLocal8Bit(bytes, int(strnlen(bytes, size))).toStdWString();
}

} // namespace simconnectdata
