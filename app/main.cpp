// halvane-bridge: the window program. The server starts when the user says so, or at once when
// the settings ask for it. One window per working folder: a second launch brings the first
// window forward and leaves.
#include "mainwindow.h"
#include "programlinks.h"
#include "settings.h"
#include "singleinstance.h"
#include "threadsatexit.h"
#include "traceoutput.h"

#include <QApplication>
#include <QDir>

int main(int argc, char *argv[])
{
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
