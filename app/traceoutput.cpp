#include "traceoutput.h"

#include "debugoutput.h"

#include <QString>
#include <QtGlobal>

namespace {

QtMessageHandler g_qtHandler = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        platform::writeTrace(text.toStdString());
    else if (g_qtHandler)
        g_qtHandler(type, context, text);
}

} // namespace

void installTraceOutput()
{
    g_qtHandler = qInstallMessageHandler(&handleMessage);
}
