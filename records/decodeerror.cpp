#include "decodeerror.h"

#include "debugoutput.h"

#include <string>

namespace aviation {

namespace {

thread_local DecodeErrorScope *t_innermostScope = nullptr;

} // namespace

DecodeErrorScope::DecodeErrorScope()
    : m_outer(t_innermostScope)
{
    t_innermostScope = this;
}

DecodeErrorScope::~DecodeErrorScope()
{
    t_innermostScope = m_outer;
}

void reportDecodeError(const char *decoder, const std::exception &error)
{
    const std::string text = std::string("Error in ") + decoder + " - " + error.what();
    OutputDebugStringA(("\n" + text + "\n").c_str());
    if (t_innermostScope && t_innermostScope->m_firstError.empty())
        t_innermostScope->m_firstError = text;
}

} // namespace aviation
