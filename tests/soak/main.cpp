// halvane-soak: the bridge under load and faults for a given time. Starts halvane-testsim and
// halvane-bridge-server (both links) in private folders, runs well-behaved, churning and hostile
// clients together while the stand-in is killed and restarted and its FSUIPC side goes silent
// and bad, then checks that every well-behaved request was answered in time and that the
// bridge let go of what the clients had made it hold. The checks are the last lines printed;
// exit status 0 when all hold, 1 when one does not, 2 on a bad command line.

#include "fsuipcipc.h"
#include "soakclients.h"
#include "soakprocesses.h"
#include "tally.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kPollingClients = 30;
constexpr int kChurnClients = 10;
constexpr int kHostileClients = 5;
// The stand-in's faults, in the first half of every minute of each phase: FSUIPC silent, then
// bad, then a crash and a restart.
constexpr int kFaultCycleS = 60;
constexpr int kSilentFromS = 3;
constexpr int kSilentForS = 8;
constexpr int kBadFromS = 13;
constexpr int kBadForS = 6;
constexpr int kCrashAtS = 22;
// How long the bridge may take to let go once the clients are gone (a stalled message is
// given 10 s).
constexpr int kSettleMs = 40000;
// What may stay above the warm-up figures once everything is let go.
constexpr int kThreadMargin = 2;
constexpr int kDescriptorMargin = 4;
constexpr qint64 kRssMarginKiB = 8 * 1024;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A well-behaved request may wait while the link retries an exchange ahead of it and then
// its own two: three exchanges at the link's longest.
int answerBoundMs()
{
    const FsuipcIpc::Timing timing;
    return int(3 * timing.tries * (timing.sendTimeoutMs + timing.retryPauseMs));
}

struct Figures
{
    ProcessSample warm;
    ProcessSample peak;
    ProcessSample last;
    int standInRestarts = 0;
    int silentStretches = 0;
    int badStretches = 0;
    bool standInFailed = false;

    void sample(qint64 pid)
    {
        last = ProcessSample::of(pid);
        peak.threads = std::max(peak.threads, last.threads);
        peak.descriptors = std::max(peak.descriptors, last.descriptors);
        peak.rssKiB = std::max(peak.rssKiB, last.rssKiB);
    }
};

class Soak
{
public:
    Soak(BridgeProcess &bridge, StandInProcess &standIn, quint32 seed)
        : m_bridge(bridge)
        , m_standIn(standIn)
        , m_seed(seed)
    {
        m_target.port = bridge.port();
        m_target.answerBoundMs = answerBoundMs();
    }

    void startClients()
    {
        int n = 0;
        for (int i = 0; i < kPollingClients; ++i)
            m_clients.push_back(std::make_unique<PollingClient>(m_target, m_tally, m_seed + quint32(n++)));
        for (int i = 0; i < kChurnClients; ++i)
            m_clients.push_back(std::make_unique<ChurnClient>(m_target, m_tally, m_seed + quint32(n++)));
        for (int i = 0; i < kHostileClients; ++i)
            m_clients.push_back(std::make_unique<HostileClient>(m_target, m_tally, m_seed + quint32(n++)));
        for (auto &client : m_clients)
            client->start();
    }

    void stopClients()
    {
        for (auto &client : m_clients)
            client->stop();
        m_clients.clear();
        wait(100); // the sockets' deferred deletes
    }

    // Runs for `seconds`, sampling the bridge each second, with the stand-in's faults.
    void run(int seconds)
    {
        QElapsedTimer clock;
        clock.start();
        for (int s = 1; s <= seconds && m_bridge.running(); ++s) {
            wait(int(qMax<qint64>(0, s * 1000 - clock.elapsed())));
            m_figures.sample(m_bridge.pid());
            fault(s % kFaultCycleS);
        }
    }

    // Until the bridge has no connection left and its threads and descriptors hold still.
    void settle()
    {
        QElapsedTimer clock;
        clock.start();
        ProcessSample before = ProcessSample::of(m_bridge.pid());
        while (clock.elapsed() < kSettleMs && m_bridge.running()) {
            wait(1000);
            const ProcessSample now = ProcessSample::of(m_bridge.pid());
            if (m_bridge.openConnections() == 0 && now.threads == before.threads
                && now.descriptors == before.descriptors)
                break;
            before = now;
        }
        m_figures.last = ProcessSample::of(m_bridge.pid());
    }

    Tally &tally() { return m_tally; }
    Figures &figures() { return m_figures; }

private:
    void fault(int second)
    {
        if (second == kSilentFromS) {
            m_standIn.setFsuipc(QStringLiteral("silent"));
            ++m_figures.silentStretches;
        } else if (second == kBadFromS) {
            m_standIn.setFsuipc(QStringLiteral("bad"));
            ++m_figures.badStretches;
        } else if (second == kSilentFromS + kSilentForS || second == kBadFromS + kBadForS) {
            m_standIn.setFsuipc(QStringLiteral("answer"));
        } else if (second == kCrashAtS) {
            if (m_standIn.killAndRestart())
                ++m_figures.standInRestarts;
            else
                m_figures.standInFailed = true;
        }
    }

    BridgeProcess &m_bridge;
    StandInProcess &m_standIn;
    quint32 m_seed;
    SoakTarget m_target;
    Tally m_tally;
    Figures m_figures;
    std::vector<std::unique_ptr<SoakClient>> m_clients;
};

// A client that comes after it all: handshake, status and the aircraft, each answered.
bool freshClientAnswered(quint16 port, int boundMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return false;
    FrameReader reader;
    const auto ask = [&](quint8 command, quint8 id, quint8 answerCommand) {
        socket.write(FsbMessage(command, id, command == FsbMessage::HELO ? "APIVERSION=3.3;" : "").toWire());
        QElapsedTimer clock;
        clock.start();
        FrameEvent event;
        while (clock.elapsed() < boundMs) {
            if (reader.next(event))
                return event.kind == FrameEvent::Message
                       && (event.message.command() == answerCommand || event.message.command() == FsbMessage::ERROR_ANSWER);
            if (!socket.waitForReadyRead(1000) && socket.state() != QAbstractSocket::ConnectedState)
                return false;
            reader.feed(socket.readAll());
        }
        return false;
    };
    return ask(FsbMessage::HELO, 1, FsbMessage::HELO) && ask(FsbMessage::COFS, 0, FsbMessage::COFS)
           && ask(FsbMessage::REQUEST, 2, FsbMessage::ANSW);
}

QString mb(qint64 kib)
{
    return QString::number(double(kib) / 1024.0, 'f', 1) + QStringLiteral(" MB");
}

QString check(bool holds)
{
    return holds ? QStringLiteral("ok    ") : QStringLiteral("FAILED");
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs the bridge under load and faults, then checks it."));
    parser.addHelpOption();
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("How long the clients run."),
                                     QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption bridgePath(QStringLiteral("bridge"), QStringLiteral("halvane-bridge-server."),
                                        QStringLiteral("PATH"));
    const QCommandLineOption testsimPath(QStringLiteral("testsim"), QStringLiteral("halvane-testsim."),
                                         QStringLiteral("PATH"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the clients' choices."),
                                        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption sanitized(QStringLiteral("sanitized"),
                                       QStringLiteral("The bridge is a sanitizer build: its allocator keeps what is "
                                                      "freed, so resident memory is shown, not checked."));
    parser.addOptions({seconds, bridgePath, testsimPath, seedOption, sanitized});
    parser.process(app);
    const int total = parser.value(seconds).toInt();
    if (total < 60 || !parser.isSet(bridgePath) || !parser.isSet(testsimPath)) {
        std::fputs("halvane-soak: --seconds (60 or more), --bridge and --testsim are needed (see --help)\n", stderr);
        return 2;
    }

    QTemporaryDir work;
    const QDir root(work.path());
    root.mkpath(QStringLiteral("desktop"));
    root.mkpath(QStringLiteral("bridge"));
    root.mkpath(QStringLiteral("sim/Weather/themes"));
    const QString desktop = root.filePath(QStringLiteral("desktop"));

    // Absolute: the bridge runs in a working folder of its own.
    StandInProcess standIn(QFileInfo(parser.value(testsimPath)).absoluteFilePath(), desktop);
    if (!standIn.start()) {
        out() << "soak: the stand-in did not start\n";
        return 1;
    }
    BridgeProcess bridge(QFileInfo(parser.value(bridgePath)).absoluteFilePath(), root.filePath(QStringLiteral("bridge")), desktop);
    // A UDP range of its own, away from a bridge the user runs.
    const int udpPort = 20000 + int(QCoreApplication::applicationPid() % 20000);
    if (!bridge.start(udpPort, root.filePath(QStringLiteral("sim")))) {
        out() << "soak: the bridge did not start\n";
        return 1;
    }

    // Warm-up: the same clients and faults for a while (each hostile client through every
    // attack), so the figures after it include what the bridge keeps for good once it has met
    // them all: its thread pool, the link's shared block, the allocator's arenas, the cached
    // thread stacks.
    const int warmUp = qBound(30, total / 6, 60);
    Soak soak(bridge, standIn, parser.value(seedOption).toUInt());
    out() << "soak: " << total << " s on 127.0.0.1:" << bridge.port() << " (bridge pid " << bridge.pid() << "), "
          << kPollingClients << " polling, " << kChurnClients << " churning, " << kHostileClients << " hostile clients; "
          << warmUp << " s warm-up\n";
    out().flush();
    soak.startClients();
    soak.run(warmUp);
    soak.stopClients();
    soak.settle();
    Figures &figures = soak.figures();
    figures.warm = figures.last;

    soak.startClients();
    soak.run(total - warmUp);
    soak.stopClients();
    standIn.setFsuipc(QStringLiteral("answer"));
    soak.settle();
    const ProcessSample final = figures.last;
    const bool alive = bridge.running();
    const bool fresh = alive && freshClientAnswered(bridge.port(), answerBoundMs());
    const QMap<QString, long> problems = bridge.problems();
    const bool stoppedCleanly = bridge.stop();
    standIn.stop();

    const Tally &tally = soak.tally();
    long unanswered = 0;
    for (long n : tally.unanswered)
        unanswered += n;
    long hostile = 0;
    for (long n : tally.hostile)
        hostile += n;
    const bool linkWorked = tally.answers.value(QStringLiteral("REQUEST 2")).value(QStringLiteral("data")) > 0;

    QTextStream &o = out();
    o << "\nanswers of well-behaved clients, by request:\n";
    for (auto request = tally.answers.cbegin(); request != tally.answers.cend(); ++request) {
        o << "  " << request.key() << ":";
        for (auto kind = request->cbegin(); kind != request->cend(); ++kind)
            o << " " << kind.key() << " " << kind.value();
        o << "\n";
    }
    o << "unanswered, by request:";
    for (auto request = tally.unanswered.cbegin(); request != tally.unanswered.cend(); ++request)
        o << " " << request.key() << " " << request.value();
    o << (tally.unanswered.isEmpty() ? " none\n" : "\n");
    o << "hostile connections: " << hostile << " (";
    for (auto kind = tally.hostile.cbegin(); kind != tally.hostile.cend(); ++kind)
        o << (kind == tally.hostile.cbegin() ? "" : ", ") << kind.key() << " " << kind.value();
    o << "); answers to floods " << tally.floodAnswers << "\n";
    o << "bridge warnings and errors, by kind:\n";
    for (auto problem = problems.cbegin(); problem != problems.cend(); ++problem)
        o << "  " << problem.value() << "  " << problem.key() << "\n";
    o << "stand-in: restarted " << figures.standInRestarts << " times; FSUIPC silent " << figures.silentStretches
      << " times for " << kSilentForS << " s, bad " << figures.badStretches << " times for " << kBadForS << " s\n";
    o << "latency of answers: median " << tally.latencyPercentile(0.5) << " ms, 99th percentile "
      << tally.latencyPercentile(0.99) << " ms, slowest " << tally.latencyPercentile(1.0) << " ms\n";
    o << "threads: after warm-up " << figures.warm.threads << ", peak " << figures.peak.threads << ", final "
      << final.threads << "\n";
    o << "descriptors: after warm-up " << figures.warm.descriptors << ", peak " << figures.peak.descriptors
      << ", final " << final.descriptors << "\n";
    o << "memory (RSS): after warm-up " << mb(figures.warm.rssKiB) << ", peak " << mb(figures.peak.rssKiB)
      << ", final " << mb(final.rssKiB) << "\n\n";

    const bool answered = unanswered == 0 && tally.strayAnswers == 0 && tally.droppedByBridge == 0 && linkWorked;
    const bool stallsEnded = tally.stallsNotEnded == 0;
    const bool threadsBack = final.threads <= figures.warm.threads + kThreadMargin;
    const bool descriptorsBack = final.descriptors <= figures.warm.descriptors + kDescriptorMargin;
    const bool checkMemory = !parser.isSet(sanitized);
    const bool memoryBack = !checkMemory || final.rssKiB <= figures.warm.rssKiB + kRssMarginKiB;
    const bool standInOk = !figures.standInFailed;
    o << check(answered) << " every well-behaved request answered within " << answerBoundMs() / 1000.0 << " s: "
      << tally.answered << " answered, " << unanswered << " unanswered, " << tally.strayAnswers
      << " stray answers, " << tally.droppedByBridge << " connections dropped or refused by the bridge\n";
    o << check(stallsEnded) << " stalled payloads ended by the bridge within " << (kStallEndBoundMs / 1000) << " s: "
      << tally.stallsNotEnded << " were not; the slowest that was took " << tally.slowestStallEndMs << " ms\n";
    o << check(threadsBack) << " threads back: " << final.threads << " (after warm-up " << figures.warm.threads << ", margin "
      << kThreadMargin << ")\n";
    o << check(descriptorsBack) << " descriptors back: " << final.descriptors << " (after warm-up "
      << figures.warm.descriptors << ", margin " << kDescriptorMargin << ")\n";
    if (checkMemory)
        o << check(memoryBack) << " memory back: " << mb(final.rssKiB) << " (after warm-up " << mb(figures.warm.rssKiB)
          << ", margin " << mb(kRssMarginKiB) << ")\n";
    else
        o << "skip   memory back: a sanitizer's allocator keeps freed memory\n";
    o << check(standInOk) << " stand-in restarted every time\n";
    o << check(alive && stoppedCleanly) << " no crash: the bridge ran throughout and stopped cleanly\n";
    o << check(fresh) << " a fresh client is answered\n";
    const bool passed = answered && stallsEnded && threadsBack && descriptorsBack && memoryBack && standInOk && alive
                        && stoppedCleanly && fresh;
    o << "soak: " << (passed ? "passed" : "FAILED") << "\n";
    o.flush();
    return passed ? 0 : 1;
}
