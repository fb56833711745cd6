#pragma once

#include <QString>

// The reason a log line gives when a request or write answers its error because of the link:
// "SetWeatherMetar answered 200 (not supported by this link)".
QString linkFailure(const char *operation, int result);

// The reason when the connection has no link to ask.
QString noLinkFailure();
