#pragma once

#include "bufferbudget.h"
#include "framereader.h"
#include "fsbmessage.h"
#include "messagerouter.h"
#include "protocolids.h"
#include "requestconnection.h"
#include "serversettings.h"
#include "udptargets.h"

#include <QString>
#include <QTcpSocket>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

class FsInterfaceBase;
class QTimer;

// One client connection: its socket lives on this thread, which frames the messages and routes
// them (MessageRouter), one message at a time, as their RequestConnection. Setters must be called before start(); sendMessage and every call into
// the interface run on the connection's own thread.
class FSBServerThread : public QThread, public RequestConnection
{
    Q_OBJECT

public:
    static constexpr int kDefaultStallTimeoutMs = 10000;

    // Takes the interface (none is fine); it is disconnected and deleted on this thread when
    // the connection ends, once the feed no longer holds it.
    FSBServerThread(qintptr socketDescriptor, FsInterfaceBase *simInterface, QObject *parent = nullptr);
    ~FSBServerThread() override;

    // The connection's UDP port; 0 when none was free.
    void setUdpPort(int port) { m_udpPort = port; }
    int udpPort() const override { return m_udpPort; }
    // How long a begun message may go without a new byte before the connection is closed.
    void setStallTimeoutMs(int ms) { m_stallTimeoutMs = ms; }
    void setSettings(const ServerSettings *settings) { m_settings = settings; }
    // The largest payload a message may announce and the feed targets the connection may hold.
    void setLimits(const ServerLimits &limits);
    // Shared with the server's other connections: what they all may hold as they read.
    void setBufferBudget(std::shared_ptr<BufferBudget> budget);
    const ServerSettings *settings() const override { return m_settings; }
    void setServerApiVersion(const QString &version) { m_router.setServerApiVersion(version); }
    // Lines below this level are not even formatted: the message trace (level 0) costs a
    // cross-thread signal per message, and nothing shows it.
    void setLogLevel(int level) { m_logLevel = level; }
    QString serverApiVersion() const { return m_router.serverApiVersion(); }
    FsInterfaceBase *simInterface() const override { return m_simInterface; }
    UdpTargets &udpTargets() override { return m_udpTargets; }
    // The interface for one read of the feed, while it is connected and the connection lives;
    // null otherwise. The interface stays until the last copy is gone. Thread safe.
    std::shared_ptr<FsInterfaceBase> borrowConnectedInterface();

    // Messages received minus answers sent. Thread safe.
    int jobsCount() const;
    // Whether the connection's socket has closed, or its peer has shut it even if this thread
    // has not read that yet. Thread safe.
    bool socketClosed() const;

    // Writes one message and waits up to 5 s for it to go; the bytes written, 0 on failure.
    qint64 sendMessage(const FsbMessage &message) override;
    // A log line of this connection.
    void log(const QString &text, int level) override;
    bool logs(int level) const { return level >= m_logLevel; }
    void notify(Notice notice, const QString &text = QString()) override;

signals:
    void error(QTcpSocket::SocketError socketError);
    void sigDebugString(const QString &text, int level);
    void sigFSMessage(const QString &text);
    void sigClientApiVersion(const QString &version);
    void sigDownloadWind();
    void sigActivateWeather();
    void sigJobsCount(int count);
    void sigSimulatedKeyPressed(const QString &key);
    void sigHwndGps(const QString &handle);
    void sigRequestWindow(bool start);
    void sigRemoteAdressUDP(const QString &address);
    // Once, on the connection's thread, when its socket has closed: from then on it holds no
    // place among the server's clients and no UDP port, whatever its thread still has to do.
    void sigSocketClosed();

public slots:
    void readyRead();
    void disconnected();

protected:
    void run() override;

private:
    void changeJobsCount(int delta);
    // The client has gone (or its message stalled), or the server asked the thread to stop.
    bool finishing() const { return m_ended || isInterruptionRequested(); }
    void messageStalled();
    // Drops what was read and ends the connection as if the client had gone.
    void endConnection();
    // A fresh reader; what the old one held goes back to the budget.
    void resetReader();
    // Takes from the budget (a positive change, which it may refuse) or gives back.
    bool changeBuffered(qsizetype change);
    // Holds what the reader holds now, once a read is framed.
    void settleBuffered();
    // The read the budget refused ends the connection.
    void overBudget();
    // Lets go of the link once: no more lending, then Disconnect.
    void retireInterface();
    // Retires the interface and deletes it when the feed has given it back.
    void deleteInterface();
    // Before the socket lets go of its descriptor, so socketClosed() never looks at a reused one.
    void markSocketClosed();

    qintptr m_socketDescriptor;
    FsInterfaceBase *m_simInterface;
    const ServerSettings *m_settings = nullptr;
    int m_udpPort = DefaultPort::FirstUdp;
    int m_logLevel = LogLevel::Trace;
    QTcpSocket *m_socket = nullptr;
    qsizetype m_maxMessageBytes = ServerLimits().maxMessageBytes;
    FrameReader m_reader{m_maxMessageBytes};
    UdpTargets m_udpTargets;
    std::shared_ptr<BufferBudget> m_budget;
    // What this connection holds of the budget; on its own thread only.
    qsizetype m_buffered = 0;
    qsizetype m_refused = 0;
    MessageRouter m_router{*this};
    QTimer *m_stallTimer = nullptr;
    int m_stallTimeoutMs = kDefaultStallTimeoutMs;
    std::mutex m_interfaceMutex;
    std::condition_variable m_interfaceReturned;
    int m_interfaceLoans = 0;
    bool m_interfaceRetired = false;
    bool m_ended = false;
    mutable std::mutex m_socketMutex;
    int m_openDescriptor;
    bool m_socketClosed = false;
    mutable std::mutex m_jobsMutex;
    int m_jobsCount = 0;
};
