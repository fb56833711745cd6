// The window program: from process start to its window on the display, against a bare Qt
// window program; and 10,000 log lines into the view, against plain appends to a text view.
#include "benchtargets.h"
#include "linkfactory.h"
#include "mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <memory>

#include <X11/Xlib.h>
#include <poll.h>

namespace {

QApplication &application()
{
    static int argc = 1;
    static char name[] = "bench_window";
    static char *argv[] = {name, nullptr};
    static auto *app = [] {
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Watches the display for top-level windows being mapped, on one connection of its own:
// asking the server again and again would only measure (and exhaust) its connections.
class MapWatcher
{
public:
    MapWatcher()
        : m_display(XOpenDisplay(nullptr))
    {
        if (m_display)
            XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    }
    ~MapWatcher()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }

    // Waits until a window titled title is mapped; false after timeoutMs.
    bool waitForMapped(const QByteArray &title, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == MapNotify && titleOf(event.xmap.window) == title)
                    return true;
            }
            pollfd descriptor{ConnectionNumber(m_display), POLLIN, 0};
            poll(&descriptor, 1, 10);
        }
        return false;
    }

private:
    QByteArray titleOf(Window window)
    {
        char *name = nullptr;
        QByteArray title;
        if (XFetchName(m_display, window, &name) && name)
            title = name;
        if (name)
            XFree(name);
        return title;
    }

    Display *m_display;
};

// Starts program in a folder of its own and waits until its window titled title is mapped.
void timeToWindow(benchmark::State &state, const QString &program, const QByteArray &title)
{
    static MapWatcher watcher;
    if (!watcher.ok()) {
        state.SkipWithError("needs an X display (scripts/bench runs under xvfb-run)");
        return;
    }
    QTemporaryDir folder;
    QFile ini(folder.filePath(QStringLiteral("halvane_bridge.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[interface]\nip=127.0.0.1\nport=0\n");
    ini.close();

    for (auto _ : state) {
        QProcess process;
        process.setWorkingDirectory(folder.path());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        process.start(program, QStringList());
        if (!watcher.waitForMapped(title, 20000)) {
            state.SkipWithError("the window never came");
            return;
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        process.kill();
        process.waitForFinished();
    }
}

void window_startup(benchmark::State &state)
{
    timeToWindow(state, QStringLiteral(HALVANE_BRIDGE_PATH), "Halvane-Bridge v3");
}
BENCHMARK(window_startup)->Name("Window/start to shown")->UseManualTime()->Unit(benchmark::kMillisecond);

void window_startup_floor(benchmark::State &state)
{
    timeToWindow(state, QStringLiteral(HALVANE_FLOOR_WINDOW_PATH), "Halvane-Bridge floor");
}
BENCHMARK(window_startup_floor)->Name("Window/start to shown_floor")->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kLines = 10000;

QString logLine(int i)
{
    return QStringLiteral("(ServerThread) - Message received: REQUEST id %1 from 127.0.0.1").arg(i);
}

void quietDebugOutput(QtMsgType, const QMessageLogContext &, const QString &) {}

void log_append_10000(benchmark::State &state)
{
    application();
    // The window keeps its settings and log file in the folder it runs in: a private one, not
    // wherever the benchmark was started.
    QTemporaryDir folder;
    const QString startFolder = QDir::currentPath();
    QDir::setCurrent(folder.path());
    // The view's cost, not the terminal's: every line also goes to the debug output.
    const QtMessageHandler previous = qInstallMessageHandler(quietDebugOutput);
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<MainWindow>([](int kind, QObject *parent) { return links::createInterface(kind, parent, {}); });
        state.ResumeTiming();
        for (int i = 0; i < kLines; ++i)
            window->OnDebugString(logLine(i), LogLevel::Info + i % 3);
        // Until every line is in the view: the window adds them on the next turn of the loop.
        QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    qInstallMessageHandler(previous);
    QDir::setCurrent(startFolder);
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(log_append_10000)->Name("LogView/10,000 lines")->Unit(benchmark::kMillisecond);
HALVANE_BENCH_TARGET("LogView/10,000 lines", 1.5);

void log_append_10000_floor(benchmark::State &state)
{
    application();
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<QTextEdit>();
        view->setReadOnly(true);
        state.ResumeTiming();
        for (int i = 0; i < kLines; ++i)
            view->append(logLine(i));
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(log_append_10000_floor)->Name("LogView/10,000 lines_floor")->Unit(benchmark::kMillisecond);

} // namespace
