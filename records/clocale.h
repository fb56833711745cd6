#pragma once

#include <locale.h>

#ifdef _WIN32
#include <string>
#endif

// Switches the calling thread to the "C" locale for its lifetime, so that printf-style
// formatting and atoi/atof read and write '.' whatever locale the program runs under.
// The wire texts must never depend on the user's locale. Not copyable; thread local.
class CLocaleScope
{
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope &) = delete;
    CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
#ifdef _WIN32
    // Windows has no uselocale: the thread gets a locale of its own, set and then restored.
    int m_previousMode;
    std::string m_previous;
#else
    locale_t m_previous;
#endif
};
