#include "decodeerror.h"

#include "debugoutput.h"

#include <string>

namespace aviation {

void reportDecodeError(const char *decoder, const std::exception &error)
{
    const std::string line = std::string("\nError in ") + decoder + " - " + error.what() + "\n";
    OutputDebugStringA(line.c_str());
}

} // namespace aviation
