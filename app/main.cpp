// halvane-bridge: the window program. The server starts when the user says so.
#include "mainwindow.h"
#include "traceoutput.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    installTraceOutput();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("halvane-bridge"));
    int exitCode = 0;
    {
        MainWindow window;
        window.show();
        exitCode = app.exec();
    }
    return exitCode;
}
