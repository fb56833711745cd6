// The floor of the start-up benchmark: a Qt Widgets program that only shows a titled window.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Halvane-Bridge floor"));
    window.resize(569, 324);
    window.show();
    return app.exec();
}
