// halvane-bridge-server: the bridge without a window. Reads halvane_bridge.ini from the
// working folder, listens at once, logs level 1 and up to standard output as "LEVEL text",
// and stops cleanly on SIGINT or SIGTERM. Trace texts go to standard error with
// HALVANE_DEBUG_OUTPUT=1, nowhere otherwise.
#include "fsbserver.h"
#include "linkfactory.h"
#include "settings.h"
#include "stopsignalwatcher.h"
#include "traceoutput.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Standard output carries the log lines only.
    installTraceOutput();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvane-bridge-server"));

    auto *settings = new Settings(&app);
    auto *server = new FSBServer(settings, links::createInterface);
    QObject::connect(server, &FSBServer::sigDebugString, [settings](const QString &text, int level) {
        if (level < settings->logLevel())
            return;
        std::printf("%d %s\n", level, text.toUtf8().constData());
        std::fflush(stdout);
    });

    StopSignalWatcher stopWatcher;
    QObject::connect(&stopWatcher, &StopSignalWatcher::stopRequested, &app, [&] {
        server->stopServer();
        delete server;
        server = nullptr;
        settings->sync();
        app.quit();
    });

    if (!server->startServer()) {
        delete server;
        return 1;
    }
    return app.exec();
}
