#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <memory>

class AircraftFeedReader;
class FSBServerThread;
class FsInterfaceBase;
class FsbMessage;
class FsbUdpServer;

// The aircraft state pushed once a second over UDP: the timer, the targets (each held for the
// connection that registered it), the reader thread and the datagrams. Reads through the
// newest of the server's connections whose link is up. Lives on the server's thread; the
// destructor joins the reader thread.
class AircraftFeed : public QObject
{
    Q_OBJECT

public:
    // The server's connections, oldest first; the list must outlive the feed.
    explicit AircraftFeed(const QList<FSBServerThread *> &connections, QObject *parent = nullptr);
    ~AircraftFeed() override;

    // A target at the address, on the connection's port, unless the connection has one there.
    void addTarget(FSBServerThread *connection, const QString &address);
    // The connection has ended: its targets go with it.
    void removeTargetsOf(FSBServerThread *connection);
    const QList<FsbUdpServer *> &targets() const { return m_targets; }

signals:
    void sigReadAircraft(std::shared_ptr<FsInterfaceBase> simInterface);

public slots:
    void OnTimerAircraft();

private:
    void sendAircraft(const FsbMessage &message);

    const QList<FSBServerThread *> &m_connections;
    QList<FsbUdpServer *> m_targets;
    QHash<FsbUdpServer *, FSBServerThread *> m_targetConnection;
    QTimer m_timer;

    QThread m_readerThread;
    AircraftFeedReader *m_reader;
    bool m_readInFlight = false;
};
