#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The text records are "key=value" fields joined by a separator. The keys are fixed by
// position, so decoders skip them by length instead of comparing them: a misspelt key of the
// right length reads as if it were right.
//
// Numbers are read with atoi/atof, so call these under a CLocaleScope.
namespace aviation {

// "a::b" gives a, "", b; a separator at the very end adds no empty field; "" gives none.
std::vector<std::string> SplitFields(const std::string &text, char separator);

// fields[index]; throws std::out_of_range("invalid vector<T> subscript") past the end.
const std::string &fieldAt(const std::vector<std::string> &fields, std::size_t index);

// The field with its first keyLength chars dropped. A field of exactly keyLength chars has an
// empty value; a shorter one throws std::out_of_range("invalid string position").
std::string valueAfterKey(const std::string &field, std::size_t keyLength);

// As valueAfterKey, read with atoi / atof from the field's own characters: leading blanks
// skipped, stops at the first char that cannot continue the number (or at the field's end), 0
// when there is none.
int intAfterKey(std::string_view field, std::size_t keyLength);
double doubleAfterKey(std::string_view field, std::size_t keyLength);

// The value after the key when it is one or more decimal digits and nothing else (no blank,
// sign or point), saturated at 4294967295; false when it is not, or the field is too short.
bool digitsAfterKey(std::string_view field, std::size_t keyLength, std::uint32_t &value);

// The same on views into the text, for the decoders that must not copy every field.

// The fields of a text one after the other, split as SplitFields splits it.
class FieldReader
{
public:
    FieldReader(std::string_view text, char separator) : m_text(text), m_separator(separator) {}

    // The next field into field; false when there is none left.
    bool next(std::string_view &field)
    {
        if (m_start >= m_text.size())
            return false;
        const std::size_t end = m_text.find(m_separator, m_start);
        const std::size_t stop = end == std::string_view::npos ? m_text.size() : end;
        field = m_text.substr(m_start, stop - m_start);
        m_start = end == std::string_view::npos ? m_text.size() : end + 1;
        return true;
    }

private:
    std::string_view m_text;
    char m_separator;
    std::size_t m_start = 0;
};

// The first Capacity fields of a text and the number of all its fields.
template <std::size_t Capacity>
class FieldViews
{
public:
    FieldViews(std::string_view text, char separator)
    {
        FieldReader reader(text, separator);
        std::string_view field;
        while (reader.next(field)) {
            if (m_count < Capacity)
                m_fields[m_count] = field;
            ++m_count;
        }
    }

    std::size_t size() const { return m_count; }
    // index < min(size(), Capacity).
    std::string_view operator[](std::size_t index) const { return m_fields[index]; }
    // As fieldAt: throws std::out_of_range("invalid vector<T> subscript") past the end.
    std::string_view at(std::size_t index) const;

private:
    std::array<std::string_view, Capacity> m_fields{};
    std::size_t m_count = 0;
};

[[noreturn]] void throwBadSubscript();

template <std::size_t Capacity>
std::string_view FieldViews<Capacity>::at(std::size_t index) const
{
    static_assert(Capacity > 0, "a field list that holds nothing");
    if (index >= m_count || index >= Capacity)
        throwBadSubscript();
    return m_fields[index];
}

// As valueAfterKey, a view into the field.
std::string_view valueViewAfterKey(std::string_view field, std::size_t keyLength);

} // namespace aviation
