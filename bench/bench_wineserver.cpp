// REQUEST 2 through the Windows console bridge under Wine, with the Windows FSUIPC stand-in,
// from this Linux process over loopback TCP; beside the floor that bench_fsuipc.exe measured
// in the same Wine session (a bare Win32 message round trip between two processes). Run by
// scripts/bench inside its Wine prefix:
//   bench_wineserver SERVER.exe WINFSUIPC.exe FLOOR_NS
#include "fsbmessage.h"
#include "framereader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWarmUp = 200;
constexpr int kIterations = 2000;
constexpr int kRounds = 5;

// Waits for a line of the process's output that matches; its first capture.
QString waitForOutput(QProcess &process, const QRegularExpression &pattern, int timeoutMs)
{
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        process.waitForReadyRead(100);
        output += process.readAllStandardOutput();
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(output));
        if (match.hasMatch())
            return match.captured(1);
        if (process.state() == QProcess::NotRunning)
            break;
    }
    return QString();
}

// One message's round trip: false when no whole answer came.
bool roundTrip(QTcpSocket &socket, FrameReader &reader, const QByteArray &request)
{
    socket.write(request);
    FrameEvent event;
    for (;;) {
        if (reader.next(event))
            return event.kind == FrameEvent::Message;
        if (!socket.waitForReadyRead(5000))
            return false;
        reader.feed(socket.readAll());
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: bench_wineserver SERVER.exe WINFSUIPC.exe FLOOR_NS\n");
        return 2;
    }
    const double floor = args[3].toDouble();

    QProcess standIn;
    standIn.start(QStringLiteral("wine"), {args[2]});
    if (waitForOutput(standIn, QRegularExpression(QStringLiteral("(\"ready\")")), 60000).isEmpty()) {
        std::fprintf(stderr, "bench_wineserver: the FSUIPC stand-in did not come up\n");
        return 1;
    }
    QTemporaryDir folder;
    QFile ini(folder.filePath(QStringLiteral("halvane_bridge.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[interface]\nip=127.0.0.1\nport=0\ninterfacetype=1\n[main]\nlogfile=false\n");
    ini.close();
    QProcess server;
    server.setWorkingDirectory(folder.path());
    server.start(QStringLiteral("wine"), {args[1]});
    const QString port =
        waitForOutput(server, QRegularExpression(QStringLiteral("Listening on 127\\.0\\.0\\.1:(\\d+);")), 60000);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port.toUShort());
    FrameReader reader;
    const QByteArray status = FsbMessage(FsbMessage::COFS, 0, QByteArray()).toWire();
    const QByteArray request = FsbMessage(FsbMessage::REQUEST, 2, QByteArray()).toWire();
    if (port.isEmpty() || !socket.waitForConnected(5000) || !roundTrip(socket, reader, status)) {
        std::fprintf(stderr, "bench_wineserver: the Windows bridge did not answer\n");
        return 1;
    }

    for (int i = 0; i < kWarmUp; ++i) {
        if (!roundTrip(socket, reader, request))
            return 1;
    }
    std::vector<double> rounds;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kIterations; ++i) {
            if (!roundTrip(socket, reader, request))
                return 1;
        }
        rounds.push_back(double(timer.nsecsElapsed()) / kIterations);
    }
    std::sort(rounds.begin(), rounds.end());
    const double median = rounds[rounds.size() / 2];

    socket.close();
    // Wine turns SIGINT into the console's Ctrl+C: the bridge ends as it would on Windows.
    ::kill(static_cast<pid_t>(server.processId()), SIGINT);
    if (!server.waitForFinished(10000))
        server.kill();
    standIn.write("quit\n");
    standIn.waitForFinished(5000);

    std::printf("%-48s %14s %14s %8s %8s\n", "benchmark", "ns/op", "floor ns/op", "ratio", "target");
    std::printf("%-48s %14.1f %14.1f %8.2f %8s\n", "Server/REQUEST 2 (Windows, FSUIPC)", median, floor,
                floor > 0 ? median / floor : 0.0, "-");
    return 0;
}
