#include "splitfields.h"

#include <cstdlib>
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

} // namespace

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

int intAfterKey(const std::string &field, std::size_t keyLength)
{
    return std::atoi(valueStart(field, keyLength));
}

double doubleAfterKey(const std::string &field, std::size_t keyLength)
{
    return std::atof(valueStart(field, keyLength));
}

} // namespace aviation
