#pragma once

#include <QHostAddress>
#include <QString>

#include <chrono>

// The address a client names for its feed: an IP address as written, or a host name looked up
// once, waiting at most `limit`, giving the first IPv4 or IPv6 address it has. The null address
// when the text names none, or none came in time. Blocks its caller; any thread.
QHostAddress lookUpHost(const QString &text, std::chrono::milliseconds limit);
