#pragma once

#include <exception>
#include <string>

namespace aviation {

// Writes "\nError in <decoder> - <what>\n" to the debugger output, the line that peers'
// log scrapers look for when a text could not be read whole. An open DecodeErrorScope of the
// calling thread takes note of it too.
void reportDecodeError(const char *decoder, const std::exception &error);

// Notes the decode errors reported on this thread while it lives, so a caller can tell a text
// read whole from one that was not. Scopes nest; the innermost one takes the notes.
class DecodeErrorScope
{
public:
    DecodeErrorScope();
    ~DecodeErrorScope();
    DecodeErrorScope(const DecodeErrorScope &) = delete;
    DecodeErrorScope &operator=(const DecodeErrorScope &) = delete;

    bool failed() const { return !m_firstError.empty(); }
    // "Error in <decoder> - <what>" of the first error, without line ends; empty when none.
    const std::string &firstError() const { return m_firstError; }

private:
    friend void reportDecodeError(const char *decoder, const std::exception &error);

    DecodeErrorScope *m_outer;
    std::string m_firstError;
};

} // namespace aviation
