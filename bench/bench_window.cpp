// The window program: from process start to its window on the display, against a bare Qt
// window program; and 10,000 log lines into the view, against plain appends to a text view.
#include "mainwindow.h"
#include "widetext.h"
#include "windowlookup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>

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

// Starts program in folder and waits until a top-level window titled title is on the display.
void timeToWindow(benchmark::State &state, const QString &program, const wchar_t *title)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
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
        process.start(program, {});
        while (!FindWindowW(nullptr, title)) {
            if (process.state() == QProcess::NotRunning || clock.elapsed() > 20000) {
                state.SkipWithError("the window never came");
                return;
            }
            QThread::usleep(500);
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        process.kill();
        process.waitForFinished();
        // The next start must not find this window still there.
        while (FindWindowW(nullptr, title))
            QThread::usleep(500);
    }
}

void window_startup(benchmark::State &state)
{
    timeToWindow(state, QStringLiteral(HALVANE_BRIDGE_PATH), L"Halvane-Bridge v3");
}
BENCHMARK(window_startup)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void window_startup_floor(benchmark::State &state)
{
    timeToWindow(state, QStringLiteral(HALVANE_FLOOR_WINDOW_PATH), L"Halvane-Bridge floor");
}
BENCHMARK(window_startup_floor)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

constexpr int kLines = 10000;

QString logLine(int i)
{
    return QStringLiteral("(ServerThread) - Message received: REQUEST id %1 from 127.0.0.1").arg(i);
}

void quietDebugOutput(QtMsgType, const QMessageLogContext &, const QString &) {}

void log_append_10000(benchmark::State &state)
{
    application();
    // The view's cost, not the terminal's: every line also goes to the debug output.
    const QtMessageHandler previous = qInstallMessageHandler(quietDebugOutput);
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<MainWindow>();
        state.ResumeTiming();
        for (int i = 0; i < kLines; ++i)
            window->OnDebugString(logLine(i), 1 + i % 3);
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    qInstallMessageHandler(previous);
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(log_append_10000)->Unit(benchmark::kMillisecond)->Iterations(5);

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
BENCHMARK(log_append_10000_floor)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
