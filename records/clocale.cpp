#include "clocale.h"

#ifdef _WIN32

CLocaleScope::CLocaleScope()
    : m_previousMode(_configthreadlocale(_ENABLE_PER_THREAD_LOCALE))
{
    const char *current = setlocale(LC_ALL, nullptr);
    m_previous = current ? current : "C";
    setlocale(LC_ALL, "C");
}

CLocaleScope::~CLocaleScope()
{
    setlocale(LC_ALL, m_previous.c_str());
    _configthreadlocale(m_previousMode);
}

#else

namespace {

locale_t cLocale()
{
    // Created once and never freed: it serves every thread for the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

CLocaleScope::CLocaleScope()
    : m_previous(uselocale(cLocale()))
{
}

CLocaleScope::~CLocaleScope()
{
    uselocale(m_previous);
}

#endif // _WIN32
