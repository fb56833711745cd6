#include "requestconnection.h"

#include "answers.h"
#include "fsbmessage.h"
#include "fsinterfacebase.h"
#include "protocolids.h"

namespace {

constexpr int kShowTextSeconds = 5;

} // namespace

void showSimText(RequestConnection &connection, const QString &text)
{
    connection.notify(RequestConnection::Notice::SimText, text);
    if (FsInterfaceBase *sim = connection.simInterface())
        sim->ShowText(text.toStdString(), kShowTextSeconds);
    connection.sendMessage(okAnswer(AnswerId::TextShown));
}
