#pragma once

#include <locale.h>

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
    locale_t m_previous;
};
