// halvane-bridge: the window program. The server starts when the user says so, or at once when
// the settings ask for it. One window per working folder: a second launch brings the first
// window forward and leaves.
#include "mainwindow.h"
#include "programinfo.h"
#include "programlinks.h"
#include "settings.h"
#include "singleinstance.h"
#include "threadsatexit.h"
#include "traceoutput.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

#include <cstdio>
#include <cstring>

namespace {

// --help and --version answer without a display (a man page is made from them on a build
// machine); every other argument stays Qt's, as before.
bool asksForInfo(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--version"))
            return true;
    }
    return false;
}

int printInfo(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The Halvane Bridge window: pick the address, the ports and the link to the simulator, "
                       "start and stop the server and watch its log. The settings are kept in halvane_bridge.ini "
                       "in the folder it starts in, the log in halvane_bridge.log beside it. One window per "
                       "folder: a second start there brings the first window forward."));
    const ProgramInfoOptions info;
    info.addTo(parser);
    parser.parse(app.arguments());
    if (parser.isSet(info.help)) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }
    std::printf("%s\n", programVersionLine(QStringLiteral("halvane-bridge")).toUtf8().constData());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (asksForInfo(argc, argv))
        return printInfo(argc, argv);
    waitAtExitForThreadsStartedFromNow();
    installTraceOutput();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("halvane-bridge"));
    SingleInstance instance(QDir::currentPath());
    if (!instance.claim())
        return 0;
    int exitCode = 0;
    {
        // The ini the window reads too; settings of one file are shared within the process.
        const Settings linkSettings;
        MainWindow window(programLinks(&linkSettings));
        QObject::connect(&instance, &SingleInstance::activationRequested, &window, &MainWindow::bringForward);
        QObject::connect(&window, &MainWindow::quitRequested, &app, &QCoreApplication::quit);
        window.show();
        exitCode = app.exec();
    }
    return exitCode;
}
