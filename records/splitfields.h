#pragma once

#include <cstddef>
#include <string>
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

// As valueAfterKey, read with atoi / atof: leading blanks skipped, stops at the first char
// that cannot continue the number, 0 when there is none.
int intAfterKey(const std::string &field, std::size_t keyLength);
double doubleAfterKey(const std::string &field, std::size_t keyLength);

} // namespace aviation
