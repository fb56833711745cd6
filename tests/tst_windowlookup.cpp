#include "windowlookup.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// Last: Xlib defines macros such as None and Status that collide with Qt's names.
#include <X11/Xlib.h>

namespace {

HWND handleOf(const QWidget &widget)
{
    return reinterpret_cast<HWND>(widget.winId());
}

HWND findByTitle(const QString &title)
{
    return FindWindowW(nullptr, title.toStdWString().c_str());
}

std::unique_ptr<QWidget> showWindow(const QString &title)
{
    auto widget = std::make_unique<QWidget>();
    widget->setWindowTitle(title);
    widget->resize(120, 80);
    widget->show();
    return widget;
}

std::atomic<int> strayErrors{0};

int countStrayError(Display *, XErrorEvent *)
{
    ++strayErrors;
    return 0;
}

} // namespace

class tst_WindowLookup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void findsOnlyTheExactTitle_data();
    void findsOnlyTheExactTitle();
    void findsClientInsideFrame();
    void survivesWindowsVanishingDuringLookups();
    void missingDisplayFindsNothing();
};

void tst_WindowLookup::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X display: run under xvfb-run -a");
}

void tst_WindowLookup::findsOnlyTheExactTitle_data()
{
    QTest::addColumn<QString>("windowTitle");
    QTest::addColumn<QString>("soughtTitle");
    QTest::addColumn<bool>("found");

    QTest::newRow("exact") << "X-System" << "X-System" << true;
    QTest::newRow("non-ascii") << QStringLiteral("Zürich ✈") << QStringLiteral("Zürich ✈") << true;
    QTest::newRow("longer") << "X-System 2" << "X-System" << false;
    QTest::newRow("prefixed") << "My X-System" << "X-System" << false;
    QTest::newRow("shorter") << "X-Sys" << "X-System" << false;
}

void tst_WindowLookup::findsOnlyTheExactTitle()
{
    QFETCH(QString, windowTitle);
    QFETCH(QString, soughtTitle);
    QFETCH(bool, found);

    auto widget = showWindow(windowTitle);
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    const HWND handle = handleOf(*widget);
    // The window must be visible to the lookup at all, or a miss below would prove nothing.
    QCOMPARE(findByTitle(windowTitle), handle);

    QCOMPARE(findByTitle(soughtTitle), found ? handle : nullptr);
    QCOMPARE(FindWindowW(L"NoSuchClass", soughtTitle.toStdWString().c_str()), nullptr);

    widget.reset();
    // Qt sends the destruction on its own connection; poll until the server has it.
    QTRY_COMPARE(findByTitle(windowTitle), nullptr);
}

void tst_WindowLookup::findsClientInsideFrame()
{
    // Without a window manager in the test, the frame is ours: a titled window one level down.
    QWindow frame;
    frame.resize(200, 100);
    QWindow client(&frame);
    client.setTitle(QStringLiteral("X-System"));
    client.resize(200, 100);
    client.show();
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&client));

    QCOMPARE(findByTitle(QStringLiteral("X-System")), reinterpret_cast<HWND>(client.winId()));

    frame.destroy();
    QTRY_COMPARE(findByTitle(QStringLiteral("X-System")), nullptr);
}

void tst_WindowLookup::survivesWindowsVanishingDuringLookups()
{
    auto target = showWindow(QStringLiteral("X-System"));
    QVERIFY(QTest::qWaitForWindowExposed(target.get()));
    const HWND handle = handleOf(*target);

    // Qt's xcb connection installs an Xlib error handler that ignores everything, which would
    // hide errors escaping from a lookup; a strict one stands in for a process without Qt's.
    const XErrorHandler qtHandler = XSetErrorHandler(countStrayError);
    strayErrors = 0;

    // Lookups on several threads at once, while windows come and go under their feet: a
    // window destroyed between listing and reading its title is no error to anyone else.
    constexpr int threadCount = 4;
    constexpr int lookupsPerThread = 100;
    std::atomic<int> finished{0};
    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < lookupsPerThread; ++n) {
                if (FindWindowW(nullptr, L"X-System") != handle)
                    ++wrongAnswers;
            }
            ++finished;
        });
    }
    while (finished < threadCount) {
        QWidget passing;
        passing.setWindowTitle(QStringLiteral("passing"));
        passing.winId();
        QCoreApplication::processEvents();
    }
    for (std::thread &thread : threads)
        thread.join();
    const XErrorHandler handlerAfterwards = XSetErrorHandler(qtHandler);

    QCOMPARE(wrongAnswers.load(), 0);
    QCOMPARE(strayErrors.load(), 0);
    QVERIFY(handlerAfterwards == countStrayError);
}

void tst_WindowLookup::missingDisplayFindsNothing()
{
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":99999");
    const HWND handle = FindWindowW(nullptr, L"X-System");
    qputenv("DISPLAY", display);

    QCOMPARE(handle, nullptr);
}

int main(int argc, char **argv)
{
    // The handles compared here are X windows, so the test needs the xcb platform whatever the
    // environment says; without a display, offscreen lets it start and skip with a reason.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    // Nothing here needs the session bus. Without one, as under xvfb-run, libdbus tries to
    // autolaunch it over X and leaks a buffer that LeakSanitizer reports; an address of no
    // known transport keeps Qt from trying.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QApplication app(argc, argv);
    tst_WindowLookup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowlookup.moc"
