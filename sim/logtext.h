#pragma once

#include <QString>

// Text from outside the bridge (a client's version, address, theme name or METAR), fit for a log
// line: CR, LF and TAB as \r, \n and \t, every other control character (below 0x20, and 0x7F)
// as \xHH, so no one can make a line that looks like one of the bridge's own.
QString escapedForLog(const QString &text);
