#pragma once

#include "framereader.h"
#include "fsbmessage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

struct Tally;

// How long the bridge may take to end a connection whose message stopped coming: the 10 s it
// gives such a message, and a margin.
constexpr int kStallEndBoundMs = 15000;

// Where the clients connect and how long a well-behaved request may wait for its answer.
struct SoakTarget
{
    quint16 port = 0;
    int answerBoundMs = 0;
};

// The clients of a soak. Each lives on the main thread, drives its own socket from the event
// loop and counts what it saw in the shared tally. start() begins, stop() ends for good.
class SoakClient : public QObject
{
    Q_OBJECT

public:
    SoakClient(const SoakTarget &target, Tally &tally, quint32 seed, QObject *parent = nullptr);

    virtual void start() = 0;
    virtual void stop();

protected:
    int random(int low, int high) { return m_random.bounded(low, high + 1); }
    // Connects afresh (dropping any socket left) and calls onConnected once the bridge took it.
    void connectToBridge();
    virtual void onConnected() = 0;
    virtual void onBytes() {}
    virtual void onClosed() {}
    // Runs step after ms, unless stopped first; a later call replaces an earlier one.
    void later(int ms, std::function<void()> step);

    const SoakTarget m_target;
    Tally &m_tally;
    QRandomGenerator m_random;
    QTcpSocket *m_socket = nullptr;
    bool m_stopped = false;

private:
    QTimer m_later;
    std::function<void()> m_step;
};

// Says hello, then polls status, aircraft, fuel, payload and radios and writes radios and a
// METAR, one request at a time, as a weather client does. Every request must be answered,
// with data or its error, within the bound.
class PollingClient : public SoakClient
{
    Q_OBJECT

public:
    using SoakClient::SoakClient;
    void start() override;
    void stop() override;

private:
    struct Step
    {
        quint8 command;
        quint8 id;
        QByteArray payload;
    };

    void onConnected() override;
    void onBytes() override;
    void onClosed() override;
    void sendNext();
    void checkDeadline();
    Step step(int index);
    QString requestName() const;

    FrameReader m_reader;
    int m_index = 0;
    bool m_waiting = false;
    QElapsedTimer m_sent;
    QTimer m_deadline;
};

// Connects, registers for the UDP feed, waits for the answer and closes, over and over.
class ChurnClient : public SoakClient
{
    Q_OBJECT

public:
    using SoakClient::SoakClient;
    void start() override;

private:
    void onConnected() override;
    void onBytes() override;
    void onClosed() override;
    void again();
    void checkDeadline();

    FrameReader m_reader;
    QElapsedTimer m_sent;
    bool m_waiting = false;
    QTimer m_deadline;
};

// Misbehaves, one way per connection in turn: random bytes, a payload that stops coming, an
// announced giant, a flood of pipelined requests, a connection dropped in mid-message.
class HostileClient : public SoakClient
{
    Q_OBJECT

public:
    using SoakClient::SoakClient;
    void start() override;

private:
    enum class Attack { RandomBytes, Stall, Giant, Flood, DropMidMessage, Count };

    void onConnected() override;
    void onBytes() override;
    void onClosed() override;
    void finish();
    void sendGiantPiece();
    QByteArray randomBytes(int size);

    Attack m_attack = Attack::RandomBytes;
    int m_attackCount = 0;
    int m_giantLeft = 0;
    QElapsedTimer m_began;
    FrameReader m_reader;
};
