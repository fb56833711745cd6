// halvane-bridge-server: the bridge without a window. Reads halvane_bridge.ini from the
// working folder (or --ini PATH), listens at once, logs level 1 and up to standard output and
// to the log file beside the ini as "TIME LEVEL text", and stops cleanly on SIGINT or SIGTERM.
// Trace texts go to standard error with HALVANE_DEBUG_OUTPUT=1, nowhere otherwise.
#include "fsbserver.h"
#include "programlinks.h"
#include "logtimestamp.h"
#include "programinfo.h"
#include "rotatinglogfile.h"
#include "settings.h"
#include "stopsignalwatcher.h"
#include "threadsatexit.h"
#include "traceoutput.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

constexpr int kBadOption = 2;

} // namespace

int main(int argc, char *argv[])
{
    waitAtExitForThreadsStartedFromNow();
    // Standard output carries the log lines only.
    installTraceOutput();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvane-bridge-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The Halvane Bridge server without a window: listens at once on the address and port of "
                       "the ini file, logs to standard output and to halvane_bridge.log beside the ini, and stops "
                       "on SIGINT or SIGTERM. Exit status 1 when it cannot listen, 2 on a bad option."));
    const ProgramInfoOptions info;
    const QCommandLineOption iniOption(QStringLiteral("ini"),
                                       QStringLiteral("Read the settings from PATH (default: %1 in the working "
                                                      "folder).")
                                           .arg(QString::fromLatin1(Settings::kFileName)),
                                       QStringLiteral("PATH"));
    info.addTo(parser);
    parser.addOption(iniOption);
    const bool parsed = parser.parse(app.arguments());
    if (!parsed || !parser.positionalArguments().isEmpty()) {
        const QString error = !parsed ? parser.errorText()
                                      : QStringLiteral("Unexpected argument '%1'").arg(parser.positionalArguments().first());
        std::fprintf(stderr, "halvane-bridge-server: %s\nTry 'halvane-bridge-server --help'.\n",
                     error.toUtf8().constData());
        return kBadOption;
    }
    if (parser.isSet(info.help)) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (parser.isSet(info.version)) {
        std::printf("%s\n", programVersionLine(QCoreApplication::applicationName()).toUtf8().constData());
        return 0;
    }

    const auto print = [](const QString &line) {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    };
    const QString iniPath = QFileInfo(parser.isSet(iniOption) ? parser.value(iniOption)
                                                              : QString::fromLatin1(Settings::kFileName))
                                .absoluteFilePath();
    const QString noIni = QStringLiteral("no settings file at %1").arg(iniPath);
    // A mistyped path must not run the defaults in its place.
    if (parser.isSet(iniOption) && !QFileInfo(iniPath).isFile()) {
        print(LogTimestamp::levelLine(LogTimestamp::now(), LogLevel::Error, noIni));
        return 1;
    }

    auto *settings = new Settings(iniPath, &app);
    std::unique_ptr<RotatingLogFile> logFile;
    if (settings->logFileEnabled())
        logFile = std::make_unique<RotatingLogFile>(settings->logFilePath());

    const auto log = [&](const QString &text, int level) {
        if (level < settings->logLevel())
            return;
        const QString line = LogTimestamp::levelLine(LogTimestamp::now(), level, text);
        print(line);
        if (logFile && !logFile->write(line)) {
            print(LogTimestamp::levelLine(LogTimestamp::now(), LogLevel::Warning,
                                          QStringLiteral("(Server) - Log file %1 not written: %2")
                                              .arg(logFile->path(), logFile->errorString())));
            logFile.reset();
        }
    };
    if (!QFileInfo(iniPath).isFile())
        log(noIni + QStringLiteral("; using the defaults"), LogLevel::Info);
    auto *server = new FSBServer(settings, programLinks(settings));
    QObject::connect(server, &FSBServer::sigDebugString, log);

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
