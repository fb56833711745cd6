// halvane-bridge: the window program. The server starts when the user says so.
#include "linkfactory.h"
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
        MainWindow window(links::createInterface);
        window.show();
        exitCode = app.exec();
    }
    return exitCode;
}
