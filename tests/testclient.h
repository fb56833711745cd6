#pragma once

#include "framereader.h"
#include "fsbmessage.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

namespace {

QByteArray wire(quint8 command, quint8 id, const QByteArray &payload = QByteArray())
{
    return FsbMessage(command, id, payload).toWire();
}

// A weather client on a real socket; it reads answers with the same frame reader as the bridge.
class Client
{
public:
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(5000);
    }
    void send(const QByteArray &bytes)
    {
        m_sent.feed(bytes);
        FrameEvent event;
        while (m_sent.next(event)) {
            if (event.kind == FrameEvent::Message && event.message.command() == FsbMessage::REQUEST
                && event.message.messageId() == 84)
                ++m_portRequestsSent;
        }
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Waits until at least `count` answers have arrived.
    bool waitFor(int count, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { pump(); return m_received.size() >= count; }, timeoutMs);
    }
    // Sends a request that is always answered and waits for its answer: a connection handles
    // its messages in order, so answers that have not come by then will not come.
    QList<QByteArray> drain()
    {
        send(wire(FsbMessage::REQUEST, 84));
        if (!QTest::qWaitFor([&] { pump(); return m_portAnswers == m_portRequestsSent; }, 5000))
            return {"(no answer to the probe)"};
        QList<QByteArray> wires;
        for (int i = 0; i < m_received.size() - 1; ++i)
            wires << m_received.at(i).toWire();
        m_received.clear();
        return wires;
    }
    // Sends one message and gives its one answer, or a text saying how many came instead.
    QByteArray exchange(quint8 command, quint8 id, const QByteArray &payload = QByteArray())
    {
        send(wire(command, id, payload));
        const QList<QByteArray> answers = drain();
        return answers.size() == 1 ? answers.first() : "(answers: " + QByteArray::number(answers.size()) + ")";
    }
    QList<QByteArray> received() const
    {
        QList<QByteArray> wires;
        for (const FsbMessage &message : m_received)
            wires << message.toWire();
        return wires;
    }
    void close() { m_socket.abort(); }
    QTcpSocket &socket() { return m_socket; }

private:
    void pump()
    {
        m_reader.feed(m_socket.readAll());
        FrameEvent event;
        while (m_reader.next(event)) {
            if (event.kind != FrameEvent::Message)
                continue;
            m_received << event.message;
            if (event.message.command() == FsbMessage::ANSW && event.message.messageId() == 84)
                ++m_portAnswers;
        }
    }

    QTcpSocket m_socket;
    FrameReader m_reader;
    FrameReader m_sent;
    QList<FsbMessage> m_received;
    int m_portRequestsSent = 0;
    int m_portAnswers = 0;
};

} // namespace
