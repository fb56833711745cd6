#pragma once

#include <exception>

namespace aviation {

// Writes "\nError in <decoder> - <what>\n" to the debugger output, the line that peers'
// log scrapers look for when a text could not be read whole.
void reportDecodeError(const char *decoder, const std::exception &error);

} // namespace aviation
