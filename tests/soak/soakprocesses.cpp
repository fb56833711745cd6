#include "soakprocesses.h"

#include "loglevel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

constexpr int kStartMs = 10000;

QProcessEnvironment sessionEnvironment(const QString &desktop)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HALVANE_DESKTOP"), desktop);
    return environment;
}

} // namespace

// ---- StandInProcess -----------------------------------------------------------------------

StandInProcess::StandInProcess(const QString &program, const QString &desktop, QObject *parent)
    : QObject(parent)
    , m_program(program)
{
    m_process.setProcessEnvironment(sessionEnvironment(desktop));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Its events are not needed past "ready"; read them so its pipe never fills.
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { m_process.readAllStandardOutput(); });
}

StandInProcess::~StandInProcess()
{
    stop();
}

bool StandInProcess::start()
{
    m_process.blockSignals(true);
    m_process.start(m_program, QStringList());
    QByteArray output;
    const QDeadlineTimer deadline(kStartMs);
    bool ready = m_process.waitForStarted(kStartMs);
    while (ready && !output.contains("\"event\":\"ready\"")) {
        ready = !deadline.hasExpired() && m_process.waitForReadyRead(int(deadline.remainingTime()));
        output += m_process.readAllStandardOutput();
    }
    m_process.blockSignals(false);
    return ready;
}

bool StandInProcess::killAndRestart()
{
    m_process.kill();
    m_process.waitForFinished(kStartMs);
    return start();
}

void StandInProcess::setFsuipc(const QString &mode)
{
    m_process.write("fsuipc " + mode.toLatin1() + '\n');
}

void StandInProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("quit\n");
    if (!m_process.waitForFinished(kStartMs)) {
        m_process.kill();
        m_process.waitForFinished(kStartMs);
    }
}

// ---- ProcessSample ------------------------------------------------------------------------

ProcessSample ProcessSample::of(qint64 pid)
{
    ProcessSample sample;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:"))
                sample.threads = line.mid(8).trimmed().toInt();
            else if (line.startsWith("VmRSS:"))
                sample.rssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    sample.descriptors = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System).size());
    return sample;
}

// ---- BridgeProcess ------------------------------------------------------------------------

BridgeProcess::BridgeProcess(const QString &program, const QString &folder, const QString &desktop, QObject *parent)
    : QObject(parent)
    , m_program(program)
    , m_folder(folder)
    , m_desktop(desktop)
{
    QProcessEnvironment environment = sessionEnvironment(desktop);
    // glibc keeps what a thread frees in that thread's arena, and the stacks of ended threads,
    // for reuse: after a storm of connections the resident memory would measure the allocator,
    // not the bridge. Told to hand memory back, its resident memory follows what the bridge
    // holds, and a leak shows.
    environment.insert(QStringLiteral("GLIBC_TUNABLES"),
                       QStringLiteral("glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=65536:"
                                      "glibc.malloc.trim_threshold=131072:glibc.pthread.stack_cache_size=0"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setWorkingDirectory(folder);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &BridgeProcess::readLines);
}

BridgeProcess::~BridgeProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(kStartMs);
    }
}

bool BridgeProcess::start(int udpPort, const QString &simFolder)
{
    const QString iniPath = m_folder + QStringLiteral("/halvane_bridge.ini");
    QFile ini(iniPath);
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    ini.write(QStringLiteral("[interface]\nip=127.0.0.1\nport=0\ninterfacetype=3\nportudp=%1\npathfs=%2\n"
                             "[main]\nlogfile=false\n")
                  .arg(udpPort)
                  .arg(simFolder)
                  .toUtf8());
    ini.close();
    m_process.start(m_program, {QStringLiteral("--ini"), iniPath});
    if (!m_process.waitForStarted(kStartMs))
        return false;
    const QDeadlineTimer deadline(kStartMs);
    while (m_port == 0 && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(100);
    return m_port != 0;
}

void BridgeProcess::readLines()
{
    static const QRegularExpression listening(QStringLiteral("\\(Server\\) - Listening on 127\\.0\\.0\\.1:(\\d+);"));
    static const QRegularExpression numbers(QStringLiteral("\\d+"));
    m_pending += m_process.readAllStandardOutput();
    int end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(end));
        m_pending.remove(0, end + 1);
        // "TIME LEVEL text"
        const int levelAt = line.indexOf(QLatin1Char(' '));
        const int textAt = line.indexOf(QLatin1Char(' '), levelAt + 1);
        if (levelAt < 0 || textAt < 0)
            continue;
        const int level = line.midRef(levelAt + 1, textAt - levelAt - 1).toInt();
        const QString text = line.mid(textAt + 1);
        if (m_port == 0) {
            const QRegularExpressionMatch match = listening.match(text);
            if (match.hasMatch())
                m_port = match.captured(1).toUShort();
        }
        if (text.endsWith(QLatin1String(" Client connected")))
            ++m_connected;
        else if (text.endsWith(QLatin1String(" Client disconnected")))
            ++m_disconnected;
        if (level >= LogLevel::Warning)
            ++m_problems[QString(text).replace(numbers, QStringLiteral("#")).trimmed().left(100)];
    }
}

bool BridgeProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_process.terminate();
    return m_process.waitForFinished(15000) && m_process.exitStatus() == QProcess::NormalExit
           && m_process.exitCode() == 0;
}
