#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QThread;
class QTimer;
class QUdpSocket;

namespace xplane {

class ClientWorker;

// One X-Plane over its UDP interface: a fixed subscription set whose newest values it keeps,
// refreshed every few seconds so that it outlives a restart of X-Plane. Its socket lives on a
// thread of its own; every public call is thread safe and none needs an event loop.
class XPlaneClient
{
public:
    using Clock = std::chrono::steady_clock;

    // `paths` by subscription index. With no host, the first X-Plane whose beacon is heard.
    XPlaneClient(std::vector<QByteArray> paths, QString host, quint16 port, quint16 localPort);
    ~XPlaneClient();
    XPlaneClient(const XPlaneClient &) = delete;
    XPlaneClient &operator=(const XPlaneClient &) = delete;

    // Values are asked for this often; the subscriptions are sent again at `refresh`.
    static constexpr int kFrequency = 10;
    static constexpr std::chrono::milliseconds kRefresh{3000};
    // Packets go out at most this many per pause, so a burst (the whole subscription set, a
    // weather write) does not overflow X-Plane's socket between two of its frames.
    static constexpr int kBurst = 32;
    static constexpr std::chrono::milliseconds kPause{10};

    // Opens the socket (again) and subscribes; false with the reason when it cannot listen.
    bool start(QString *error);
    // Ends the subscriptions and closes the socket.
    void stop();
    // Sets one dataref or element; X-Plane answers nothing.
    void write(const QByteArray &path, float value);

    // Waits up to `wait` until every value at `indices` arrived within `maxAge`, then copies
    // every value (by index); false when some stayed older.
    bool waitFresh(const std::vector<int> &indices, std::chrono::milliseconds maxAge,
                   std::chrono::milliseconds wait, std::vector<float> &values);
    // Waits up to `wait` until each index shows its value, arrived after `since`; a value
    // within `tolerance` of it (relative, and never below 0.01) counts.
    bool waitWritten(const std::vector<std::pair<int, float>> &writes, Clock::time_point since,
                     double tolerance, std::chrono::milliseconds wait);
    // When X-Plane was last heard from; the epoch when never.
    Clock::time_point lastHeard() const;
    // The version its beacon gave, 0 when none was heard.
    int beaconVersion() const;
    // Where it sends: the set host, or the one its beacon named.
    QString target() const;
    // Packets read and not taken: short, too long, another kind, another address.
    int ignoredPackets() const;

private:
    friend class ClientWorker;
    // Called on the worker's thread.
    void store(const QByteArray &packet);
    void heardBeacon(int version);
    void ignored();

    struct Shared
    {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<float> values;
        std::vector<Clock::time_point> arrived;
        Clock::time_point lastHeard{};
        int beaconVersion = 0;
        int ignored = 0;
    };
    Shared m_shared;
    std::unique_ptr<QThread> m_thread;
    ClientWorker *m_worker = nullptr;
};

// The socket's side, on the client's thread.
class ClientWorker : public QObject
{
    Q_OBJECT

public:
    ClientWorker(XPlaneClient &client, std::vector<QByteArray> paths, QString host, quint16 port,
                 quint16 localPort);

    QString target() const;

public slots:
    bool open(QString *error);
    void close();
    void send(const QByteArray &packet);

private slots:
    void readAnswers();
    void readBeacons();
    void subscribe();
    void sendQueued();

private:
    void sendAll(int frequency);

    XPlaneClient &m_client;
    const std::vector<QByteArray> m_paths;
    const QString m_host;
    quint16 m_port;
    const quint16 m_localPort;
    QHostAddress m_address;
    mutable std::mutex m_targetMutex;
    QUdpSocket *m_socket = nullptr;
    QUdpSocket *m_beacons = nullptr;
    QTimer *m_refresh = nullptr;
    QTimer *m_pacer = nullptr;
    std::deque<QByteArray> m_queue;
};

} // namespace xplane
