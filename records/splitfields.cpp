#include "splitfields.h"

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
    return convertValue(valueViewAfterKey(field, keyLength), [](const char *value) { return std::atof(value); });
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
