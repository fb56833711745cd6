/*
 * Converts between the raw values of FSUIPC offsets and the aviation records, and names the
 * offsets those values live at. Requests are built by pairing an offset with a LittleEndian field
 * (radioReads, radioWrites). toAircraft, toRadios and the fuel and payload helpers then turn the
 * filled fields into record values, or back. Nothing keeps state between calls: the tables in the
 * anonymous namespace are constant, and each function depends only on its arguments. Conversions
 * into 32-bit integers go through truncatedInt32, so out-of-range or NaN input never reaches a
 * plain cast.
 */
#include "fsuipcconversions.h"

#include "aircraftdata.h"
#include "aircraftradios.h"
#include "fsinterfacebase.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace fsuipc {

namespace {

constexpr double kFeetPerMetre = 3.28084;
// 2^32 as a double, exactly; squared, it gives the 2^64 that scales the 64-bit longitude.
constexpr double kTwoTo32 = 65536.0 * 65536.0;

// Truncates toward zero like the cast, but a value beyond the range gives the nearest end
// instead of undefined behaviour, and NaN gives 0.
std::int32_t truncatedInt32(double value)
{
    // NaN fails both range tests below, so it has to be caught first.
    if (std::isnan(value))
        return 0;
    // Both limits are exact as doubles, so the comparisons are exact: 3e9 gives the maximum and
    // -3e9 the minimum.
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Length of a fixed-size text field: the bytes before its first zero, or the whole size when there
// is no zero, so an unterminated field is never read past its end.
std::size_t textLength(const char *bytes, std::size_t size)
{
    const void *zero = std::memchr(bytes, 0, size);
    return zero ? static_cast<std::size_t>(static_cast<const char *>(zero) - bytes) : size;
}

// Takes the field's size from the array type, so a whole fixed field is widened up to its first
// zero.
template <std::size_t N>
std::wstring widenedField(const std::array<char, N> &field)
{
    return widenedWide(field.data(), field.size());
}

// One offset per RadioWords slot; radioReads and radioWrites pair slot i with entry i, so this
// order must match AircraftRadios' values.
constexpr std::uint32_t kRadioOffsets[kRadioCount] = {
    0x034E, 0x311A, 0x3118, 0x311C, // COM 1 active, standby, COM 2 active, standby
    0x0350, 0x311E, 0x0352, 0x3120, // NAV 1 active, standby, NAV 2 active, standby
    0x0354,                         // transponder
    0x034C,                         // ADF
};
// Slots below this index are COM and NAV frequencies and carry the kFrequencyBase adjustment; this
// relies on AircraftRadios' Transponder index being the table's transponder slot.
constexpr std::size_t kFirstPlainRadio = aviation::structs::AircraftRadios::Transponder;
// COM and NAV words leave out the leading 1 of the frequency.
constexpr std::uint16_t kFrequencyBase = 10000;

// Indexed by tank number minus one in fuelTankOffsets; each pair gives one tank's level offset and
// capacity offset.
constexpr FuelTankOffsets kFuelTanks[kFuelTankCount] = {
    {0x0B8C, 0x0B90}, {0x0B84, 0x0B88}, {0x0B7C, 0x0B80}, {0x0B74, 0x0B78},
    {0x1244, 0x1248}, {0x124C, 0x1250}, {0x0B94, 0x0B98}, {0x0B9C, 0x0BA0},
    {0x0BA4, 0x0BA8}, {0x1254, 0x1258}, {0x125C, 0x1260},
};
constexpr double kFullTank = 8388608.0; // 2^23

// Payload station 0 begins here, each following station kPayloadStationSize bytes later, with its
// name kPayloadNameAt bytes into it.
constexpr std::uint32_t kPayloadStations = 0x1400;
constexpr std::uint32_t kPayloadStationSize = 48;
constexpr std::uint32_t kPayloadNameAt = 32;

} // namespace

int operationResult(std::uint32_t code)
{
    // Collapses every code except 0 and 1 to 1, so callers learn only success or failure, not
    // which error it was.
    return code == 0 || code == 1 ? 0 : 1;
}

std::optional<Simulator> simulatorOf(std::uint32_t simVersion)
{
    static const Simulator kSimulators[] = {
        {QStringLiteral("FS98"), 1},   {QStringLiteral("FS2000"), 1}, {QStringLiteral("CFS2"), 1},
        {QStringLiteral("CFS1"), 1},   {QStringLiteral("Fly!"), 1},   {QStringLiteral("FS2002"), 1},
        {QStringLiteral("FS2004"), 2}, {QStringLiteral("FSX"), 3},    {QStringLiteral("ESP"), 3},
        {QStringLiteral("P3Dv2"), 4},  {QStringLiteral("P3Dv3"), 3},  {QStringLiteral("P3Dv4"), 6},
        {QStringLiteral("P3Dv5"), 12},
    };
    // 13 entries, so simVersion 1 to 13 is accepted; 0 is rejected by the lower test instead of
    // indexing below the array.
    constexpr std::uint32_t count = sizeof kSimulators / sizeof kSimulators[0];
    if (simVersion < 1 || simVersion > count)
        return std::nullopt;
    // simVersion is 1-based: 8 gives kSimulators[7], FSX with type 3.
    return kSimulators[simVersion - 1];
}

QString refinedSimulatorName(const QString &name, std::uint8_t build)
{
    if (build == 3)
        return QStringLiteral("FSX");
    if (build >= 5 && build <= 109) {
        // The build byte is the version times ten: 45 is 4.5.
        QString version = QString::number(build);
        // The point goes before the last digit, so 100 gives "P3D v10.0".
        version.insert(version.size() - 1, QLatin1Char('.'));
        return QStringLiteral("P3D v") + version;
    }
    if (build == 110)
        return QStringLiteral("FS2020");
    // Any other build, 0 included, keeps the name simulatorOf gave.
    return name;
}

// Scales each raw field into the record's unit. Integer results go through truncatedInt32, so a
// vertical speed beyond 32 bits clamps instead of being undefined.
void toAircraft(const AircraftRaw &raw, int simType, aviation::structs::AircraftData &aircraft)
{
    // Latitude counts 10001750 metres (a quarter meridian) times 2^32 to 90 degrees.
    aircraft.Position.setLatitude(static_cast<double>(raw.latitude.get()) * 90.0 / (10001750.0 * kTwoTo32));
    // 360 degrees span 2^64: a raw value of 2^62 gives 90 degrees.
    aircraft.Position.setLongitude(static_cast<double>(raw.longitude.get()) * 360.0 / (kTwoTo32 * kTwoTo32));
    // raw / 256 times 60 and feet per metre: raw 256 gives 1 × 60 × 3.28084 = 196.85, truncated to
    // 196.
    aircraft.VS = truncatedInt32(static_cast<double>(raw.verticalSpeed.get()) * 60.0 * kFeetPerMetre / 256.0);
    aircraft.Landrate = truncatedInt32(static_cast<double>(raw.landingRate.get()) * 60.0 * kFeetPerMetre / 256.0);
    // 16.16 fixed point: raw 65536 gives 3.28, truncated to 3 feet.
    aircraft.Height = truncatedInt32(static_cast<double>(raw.height.get()) * kFeetPerMetre / 65536.0);
    // The 64-bit altitude is divided by 2^32 in two steps of 65536 before the feet factor.
    aircraft.Alt = truncatedInt32(static_cast<double>(static_cast<float>(raw.altitude.get())) * kFeetPerMetre
                                  / 65536.0 / 65536.0);
    // raw / 65536 times 3600 / 1852: raw 65536 gives 1.94, truncated to 1.
    aircraft.GS = truncatedInt32(static_cast<double>(raw.groundSpeed.get()) / 65536.0 * 3600.0 / 1852.0);
    aircraft.TAS = truncatedInt32(static_cast<double>(raw.trueAirspeed.get()) / 128.0);
    // A full turn is 2^32, so 2^30 gives 90 degrees.
    aircraft.HDG = static_cast<double>(raw.heading.get()) * 360.0 / kTwoTo32;
    aircraft.WindAcDir = static_cast<float>(raw.windDirection.get());
    aircraft.WindAcSpeed = static_cast<float>(raw.windSpeed.get());
    aircraft.OAT = static_cast<float>(raw.outsideTemperature.get());
    aircraft.IsOnGround = raw.onGround.get() == 1;
    // A full turn is 65536: 4096 gives 22.5 degrees.
    aircraft.MagVar = static_cast<float>(raw.magneticVariation.get()) * 360.0f / 65536.0f;
    // Only FSX-era simulators fill the metre visibility.
    if (simType == 3 || simType == 4 || simType == 5)
        aircraft.Vis = static_cast<float>(raw.visibilityMetres.get() / 1000.0);
    else
        aircraft.Vis = static_cast<float>(raw.visibilityHundredthsMile.get() / 100.0 * 1.609344);
    aircraft.IsParkingBrakeSet = raw.parkingBrake.get() != 0;
    // Any non-zero combustion value counts as running; only 0 sets IsEngineOff.
    aircraft.IsEngineOff = raw.engineCombustion.get() == 0;
    aircraft.IsLandingLightOn = raw.landingLights.get() != 0;
    aircraft.IsDoorOpen = raw.doors.get() != 0;
    // Each text stops at its first zero byte and maps byte for byte to one wide character.
    aircraft.Name = widenedField(raw.title);
    aircraft.Reg = widenedField(raw.registration);
    aircraft.Airline = widenedField(raw.airline);
    aircraft.Type = widenedField(raw.type);
    aircraft.FuelFlow = static_cast<float>(raw.fuelFlow.get());
    // Both weights are stored times 256: raw 25600 gives 100.
    aircraft.EmptyWeight = static_cast<float>(raw.emptyWeight.get() / 256.0);
    aircraft.MaxCrossWeight = static_cast<float>(raw.maxGrossWeight.get() / 256.0);
    aircraft.TotalWeight = static_cast<float>(raw.totalWeight.get());
}

std::string dateTimeText(const AircraftRaw &raw)
{
    // The three bytes come in the order second, hour, minute, unlike the text built from them.
    const int second = raw.secondHourMinute[0];
    const int hour = raw.secondHourMinute[1];
    const int minute = raw.secondHourMinute[2];
    // No zero padding, which fsTime's one- or two-digit fields accept; the year must still come
    // out as four digits for fsTime to read it back.
    return std::to_string(raw.day.get()) + '.' + std::to_string(raw.month.get()) + '.'
           + std::to_string(raw.year.get()) + ' ' + std::to_string(hour) + ':' + std::to_string(minute)
           + ':' + std::to_string(second);
}

// Returns -1 for text that does not match the layout exactly, and for values Qt rejects, so month
// 13 or hour 24 both give -1.
std::int32_t fsTime(const std::string &dateTimeText)
{
    // "d.M.yyyy H:m:s" read by hand: Qt's format parser costs more than the rest of an
    // aircraft request together.
    const char *p = dateTimeText.c_str();
    // Reads from minDigits to maxDigits digits and moves p past them. It stops at maxDigits even
    // if more digits follow, and the next separator test then fails.
    auto number = [&p](int minDigits, int maxDigits, int &value) {
        int digits = 0;
        value = 0;
        while (digits < maxDigits && *p >= '0' && *p <= '9') {
            value = value * 10 + (*p++ - '0');
            ++digits;
        }
        return digits >= minDigits;
    };
    // Moves p only on a match; the comma expression makes the match itself the result.
    auto separator = [&p](char expected) { return *p == expected && (++p, true); };
    int day, month, year, hour, minute, second;
    // && stops at the first failing step, so p never moves past a mismatch; the last test rejects
    // any trailing character.
    const bool read = number(1, 2, day) && separator('.') && number(1, 2, month) && separator('.')
                      && number(4, 4, year) && separator(' ') && number(1, 2, hour) && separator(':')
                      && number(1, 2, minute) && separator(':') && number(1, 2, second) && *p == '\0';
    if (!read)
        return -1;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return -1;
    // Interpreted in the host's local time zone, then cast to 32 bits.
    return static_cast<std::int32_t>(QDateTime(date, time, Qt::LocalTime).toSecsSinceEpoch());
}

FuelTankOffsets fuelTankOffsets(int tank)
{
    // tank must be 1 to kFuelTankCount: tank 1 reads kFuelTanks[0].
    return kFuelTanks[tank - 1];
}

// Raw 8388608 gives the product 838860800 and 100.0, and 4194304 gives 50.0. A raw level above
// 21474836 makes the product wrap before the division.
double fuelLevelPercent(std::int32_t raw)
{
    // FSUIPC's percentage is the 32-bit product, wrapping as it does.
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw) * 100u);
    return static_cast<double>(product) / kFullTank;
}

std::int32_t fuelLevelRaw(double percent)
{
    // 50 % gives 4194304.
    return truncatedInt32(percent / 100.0 * kFullTank);
}

double fuelWeightPerGallon(std::int16_t raw)
{
    // Units of 1/256 pound per gallon: raw 1664 gives 6.5.
    return raw / 256.0;
}

std::uint32_t payloadWeightOffset(std::uint32_t station)
{
    // Station 0 weighs at 0x1400, and station 2 at 0x1400 + 96 = 0x1460.
    return kPayloadStations + kPayloadStationSize * station;
}

std::uint32_t payloadNameOffset(std::uint32_t station)
{
    // Station 0's name is at 0x1420.
    return payloadWeightOffset(station) + kPayloadNameAt;
}

RadioWords radioStartWords()
{
    RadioWords words;
    // Same slot order as kRadioOffsets.
    const std::uint16_t start[kRadioCount] = {11800, 11800, 11800, 11800, 10800, 10800, 10800, 10800, 7000, 384};
    for (std::size_t i = 0; i < kRadioCount; ++i)
        words[i].set(start[i]);
    return words;
}

std::array<Read, kRadioCount> radioReads(RadioWords &words)
{
    std::array<Read, kRadioCount> reads{};
    // Pairs slot i of words with kRadioOffsets[i], in slot order.
    for (std::size_t i = 0; i < kRadioCount; ++i)
        reads[i] = readInto(kRadioOffsets[i], words[i]);
    return reads;
}

std::array<Write, kRadioCount> radioWrites(const RadioWords &words)
{
    std::array<Write, kRadioCount> writes{};
    for (std::size_t i = 0; i < kRadioCount; ++i)
        writes[i] = writeFrom(kRadioOffsets[i], words[i]);
    return writes;
}

void toRadios(const RadioWords &words, aviation::structs::AircraftRadios &radios)
{
    for (std::size_t i = 0; i < kRadioCount; ++i) {
        // The COM and NAV words leave out the leading 1, so a decoded 2270 becomes 12270;
        // transponder and ADF values pass unchanged.
        const int value = FsInterfaceBase::BcdToInt(words[i].get());
        radios.values[i] = static_cast<std::uint16_t>(i < kFirstPlainRadio ? value + kFrequencyBase : value);
    }
}

RadioWords radioWords(const aviation::structs::AircraftRadios &radios)
{
    RadioWords words;
    for (std::size_t i = 0; i < kRadioCount; ++i) {
        // Inverse of toRadios: 12270 loses 10000 and gives 2270 before encoding.
        const auto value = i < kFirstPlainRadio ? static_cast<std::uint16_t>(radios.values[i] - kFrequencyBase)
                                                : radios.values[i];
        words[i].set(FsInterfaceBase::IntToBcd(value));
    }
    return words;
}

bool windIsWritten(double direction, double speed)
{
    // -1 in either value is the client's no-wind mark.
    if (direction == -1.0 || speed == -1.0)
        return false;
    // Needed for direction, which the range test below never examines.
    if (std::isnan(direction) || std::isnan(speed))
        return false;
    // Speeds from 0 to 200 inclusive pass; direction has no range test.
    return speed >= 0.0 && speed <= 200.0;
}

std::array<char, kMessageTextSize> messageField(const std::string &text)
{
    // Value-initialised, so a text shorter than 128 bytes is zero-padded; a longer one is cut at
    // 128 bytes with no terminating zero.
    std::array<char, kMessageTextSize> field{};
    std::memcpy(field.data(), text.data(), std::min<std::size_t>(text.size(), field.size()));
    return field;
}

QString widened(const char *bytes, std::size_t size)
{
    // textLength caps the length at size.
    return QString::fromLatin1(bytes, static_cast<int>(textLength(bytes, size)));
}

std::wstring widenedWide(const char *bytes, std::size_t size)
{
    std::wstring text;
    const std::size_t length = textLength(bytes, size);
    text.reserve(length);
    for (std::size_t i = 0; i < length; ++i)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i])));
    return text;
}

} // namespace fsuipc
