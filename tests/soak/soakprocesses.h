#pragma once

#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>

// The stand-in and the bridge of a soak, as child processes in its private folders. Both
// forward their standard error, so a sanitizer's report shows in the soak's output.

// halvane-testsim in the soak's desktop session, restartable, told what its FSUIPC side does.
class StandInProcess : public QObject
{
    Q_OBJECT

public:
    StandInProcess(const QString &program, const QString &desktop, QObject *parent = nullptr);
    ~StandInProcess() override;

    // Starts it and waits until it is ready; false when it is not within 10 s.
    bool start();
    // Kills it as a crash would (no clean-up of its windows) and starts it again.
    bool killAndRestart();
    // "answer", "silent" or "bad".
    void setFsuipc(const QString &mode);
    void stop();

private:
    QProcess m_process;
    QString m_program;
};

// What /proc says of a process: its threads, open descriptors and resident memory.
struct ProcessSample
{
    int threads = 0;
    int descriptors = 0;
    qint64 rssKiB = 0;

    static ProcessSample of(qint64 pid);
};

// halvane-bridge-server with its own ini (link kind 3) in the soak's folders; counts the log
// lines it prints by level and kind.
class BridgeProcess : public QObject
{
    Q_OBJECT

public:
    BridgeProcess(const QString &program, const QString &folder, const QString &desktop, QObject *parent = nullptr);
    ~BridgeProcess() override;

    // Writes the ini and starts it; false when it does not listen within 10 s.
    bool start(int udpPort, const QString &simFolder);
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Connections the bridge logged as open and not yet ended.
    int openConnections() const { return m_connected - m_disconnected; }
    // Warnings and errors it logged, by their text with the numbers taken out.
    const QMap<QString, long> &problems() const { return m_problems; }
    // SIGTERM, then true when it ended cleanly (exit status 0) within 15 s.
    bool stop();

private:
    void readLines();

    QProcess m_process;
    QString m_program;
    QString m_folder;
    QString m_desktop;
    QByteArray m_pending;
    quint16 m_port = 0;
    int m_connected = 0;
    int m_disconnected = 0;
    QMap<QString, long> m_problems;
};
