#pragma once

#include "fsbmessage.h"

#include <QString>
#include <QStringList>

// How halvane-client shows what the bridge answered: fields one per line for people, the
// exact texts as one JSON object per message with --json.
namespace answerformat {

// An error answer (command 8) or the answer to a command the bridge does not know (id 88).
bool isError(const FsbMessage &message);
// Whether `reply` is what the bridge answers `request` with: an error, HELO and COFS in kind,
// every other command as ANSW with the request's id.
bool answers(const FsbMessage &request, const FsbMessage &reply);
// {"command":7,"name":"ANSW","id":2,"text":"..."} on one line; a text that is not UTF-8 adds
// "bytes_hex", its exact bytes.
QString json(const FsbMessage &message);
// "ANSW 2 text": one message on one line.
QString line(const FsbMessage &message);
// A record text "Key=value:Key=value" as one field a line.
QStringList fields(const QByteArray &text);
// The answers to HELO and COFS as "Name: value" lines, numbers with their names.
QStringList status(const FsbMessage &hello, const FsbMessage &simStatus);

} // namespace answerformat
