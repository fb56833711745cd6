#include "traceoutput.h"

#include "debugoutput.h"
#include "halvanelog.h"

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <cstring>

namespace {

QtMessageHandler g_qtHandler = nullptr;

bool fromOwnCategory(const QMessageLogContext &context)
{
    return context.category && std::strcmp(context.category, lcHalvane().categoryName()) == 0;
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        if (g_qtHandler)
            g_qtHandler(type, context, text);
    } else if (fromOwnCategory(context)) {
        // The category's rules chose to show it.
        platform::printTrace(text.toStdString());
    } else {
        platform::writeTrace(text.toStdString());
    }
}

} // namespace

void installTraceOutput()
{
    // Rules set here rank below QT_LOGGING_RULES, so the environment has the last word.
    if (platform::traceOutputAsked())
        QLoggingCategory::setFilterRules(QStringLiteral("halvane.debug=true\nhalvane.info=true"));
    g_qtHandler = qInstallMessageHandler(&handleMessage);
}
