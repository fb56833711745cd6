#pragma once

#include <QApplication>
#include <QTest>

// main() of a widget suite: real windows on the test display when there is one (scripts/test
// runs under xvfb-run), the offscreen platform otherwise, and widget file dialogs that a test
// can answer.
#define HALVANE_WIDGET_TEST_MAIN(TestClass)                                                        \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb"); \
        /* No session bus under Xvfb; the accessibility bridge would only leak trying one. */      \
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");                                         \
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);                               \
        QApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
