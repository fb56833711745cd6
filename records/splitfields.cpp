#include "splitfields.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace aviation {

namespace {

// Peers match these texts in their logs, so they must not follow the standard library's wording.
const char *const kBadSubscript = "invalid vector<T> subscript";
const char *const kBadPosition = "invalid string position";

const char *valueStart(const std::string &field, std::size_t keyLength)
{
    if (field.size() < keyLength)
        throw std::out_of_range(kBadPosition);
    return field.c_str() + keyLength;
}

// A value as the C string atoi and atof read: copied onto the stack with its terminator, so
// that the number ends with the field whatever the text has after it.
template <typename Convert>
auto convertValue(std::string_view value, Convert convert)
{
    char buffer[64];
    if (value.size() < sizeof buffer) {
        std::memcpy(buffer, value.data(), value.size());
        buffer[value.size()] = '\0';
        return convert(buffer);
    }
    return convert(std::string(value).c_str());
}

// atof's result for the plain decimals the messages carry: blanks, a sign, digits with at most
// one point and no exponent, at most 15 significant digits. Their digits as a whole number and
// the power of ten are both exact doubles then, and one correctly rounded division gives the
// correctly rounded value atof gives. Anything else is left to atof.
bool plainDecimal(std::string_view text, double &value)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    std::uint64_t digits = 0;
    int significant = 0;
    int fraction = 0;
    bool anyDigit = false;
    bool point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            break;
        anyDigit = true;
        if (digits != 0 || c != '0')
            ++significant;
        if (significant > 15)
            return false;
        digits = digits * 10 + std::uint64_t(c - '0');
        if (point)
            ++fraction;
    }
    // An exponent, a hexadecimal number or a word (inf, nan) is atof's to read.
    if (!anyDigit || (at < text.size() && (text[at] == 'e' || text[at] == 'E' || text[at] == 'x' || text[at] == 'X')))
        return false;
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (fraction >= int(sizeof kPowers / sizeof kPowers[0]))
        return false;
    const double magnitude = double(digits) / kPowers[fraction];
    value = negative ? -magnitude : magnitude;
    return true;
}

} // namespace

void throwBadSubscript()
{
    throw std::out_of_range(kBadSubscript);
}

std::string_view valueViewAfterKey(std::string_view field, std::size_t keyLength)
{
    if (field.size() < keyLength)
        throw std::out_of_range(kBadPosition);
    return field.substr(keyLength);
}

int intAfterKey(std::string_view field, std::size_t keyLength)
{
    return convertValue(valueViewAfterKey(field, keyLength), [](const char *value) { return std::atoi(value); });
}

double doubleAfterKey(std::string_view field, std::size_t keyLength)
{
    const std::string_view text = valueViewAfterKey(field, keyLength);
    double value = 0;
    if (plainDecimal(text, value))
        return value;
    return convertValue(text, [](const char *value) { return std::atof(value); });
}

bool digitsAfterKey(std::string_view field, std::size_t keyLength, std::uint32_t &value)
{
    if (field.size() <= keyLength)
        return false;
    std::uint64_t number = 0;
    for (const char c : field.substr(keyLength)) {
        if (c < '0' || c > '9')
            return false;
        number = std::min<std::uint64_t>(number * 10 + std::uint64_t(c - '0'), UINT32_MAX);
    }
    value = static_cast<std::uint32_t>(number);
    return true;
}

std::vector<std::string> SplitFields(const std::string &text, char separator)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            fields.emplace_back(text, start);
            break;
        }
        fields.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return fields;
}

const std::string &fieldAt(const std::vector<std::string> &fields, std::size_t index)
{
    if (index >= fields.size())
        throw std::out_of_range(kBadSubscript);
    return fields[index];
}

std::string valueAfterKey(const std::string &field, std::size_t keyLength)
{
    valueStart(field, keyLength);
    return field.substr(keyLength);
}

} // namespace aviation
