#pragma once

// A small stand-in for FlightGear's telnet property server, for the faults FlightGear itself
// cannot be made to show on cue. It runs its own thread, as the interface under test blocks.
// Like FlightGear it answers every complete line of one arrival in one go, data mode only.

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <map>
#include <string>

namespace {

class FakeFlightGear : public QThread
{
public:
    enum Mode {
        Answer,   // as FlightGear does
        Silent,   // takes the connection and never answers
        Garbage,  // answers bytes that are no property values
        ErrorLine,// answers every get with FlightGear's error form
        ExtraLine,// answers one line too many
        Hangup,   // closes every connection at its first arrival
    };

    FakeFlightGear()
    {
        properties["/sim/version/flightgear"] = "2020.3.16";
        properties["/environment/metar/valid"] = "true";
    }
    ~FakeFlightGear() override
    {
        quit();
        wait();
    }

    // Starts listening on a free loopback port; port() tells which.
    bool begin(quint16 port = 0)
    {
        m_wantedPort = port;
        start();
        for (int i = 0; i < 500 && !ready(); ++i)
            msleep(5);
        return port_() != 0;
    }
    quint16 port() { return port_(); }

    void setMode(Mode mode) { QMutexLocker lock(&m_mutex); m_mode = mode; }
    std::string value(const std::string &path)
    {
        QMutexLocker lock(&m_mutex);
        const auto found = properties.find(path);
        return found == properties.end() ? std::string() : found->second;
    }
    void setValue(const std::string &path, const std::string &value)
    {
        QMutexLocker lock(&m_mutex);
        properties[path] = value;
    }
    // Every command line received, and how many arrivals carried them.
    QStringList commands() { QMutexLocker lock(&m_mutex); return m_commands; }
    int arrivals() { QMutexLocker lock(&m_mutex); return m_arrivals; }
    // The batches as they came: one entry per arrival, its lines joined by "|".
    QStringList batches() { QMutexLocker lock(&m_mutex); return m_batches; }
    void clearLog() { QMutexLocker lock(&m_mutex); m_commands.clear(); m_batches.clear(); m_arrivals = 0; }

protected:
    void run() override
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, m_wantedPort))
            return;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { serve(socket); });
        });
        {
            QMutexLocker lock(&m_mutex);
            m_port = server.serverPort();
        }
        exec();
    }

private:
    bool ready() { QMutexLocker lock(&m_mutex); return m_port != 0; }
    quint16 port_() { QMutexLocker lock(&m_mutex); return m_port; }

    void serve(QTcpSocket *socket)
    {
        QByteArray &pending = m_pending[socket];
        pending += socket->readAll();
        QMutexLocker lock(&m_mutex);
        if (m_mode == Hangup) {
            socket->disconnectFromHost();
            return;
        }
        QByteArray reply;
        QStringList batch;
        int end;
        while ((end = pending.indexOf("\r\n")) >= 0) {
            const std::string line = pending.left(end).toStdString();
            pending.remove(0, end + 2);
            m_commands << QString::fromStdString(line);
            batch << QString::fromStdString(line);
            if (line.compare(0, 4, "set ") == 0) {
                const std::size_t space = line.find(' ', 4);
                const std::string path = line.substr(4, space == std::string::npos ? std::string::npos : space - 4);
                std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
                properties[path] = value;
                if (path == "/environment/metar/data")
                    properties["/environment/metar/valid"] = value.find("BAD") == std::string::npos ? "true" : "false";
            } else if (line.compare(0, 4, "get ") == 0) {
                switch (m_mode) {
                case Answer:
                case ExtraLine:
                    reply += QByteArray::fromStdString(properties[line.substr(4)]) + "\r\n";
                    break;
                case ErrorLine:
                    reply += "-ERR \"node not found\"\r\n";
                    break;
                case Garbage:
                    reply += QByteArray("\x00\x01\xff", 3) + "\r\n";
                    break;
                default:
                    break;
                }
            }
        }
        if (batch.isEmpty())
            return;
        ++m_arrivals;
        m_batches << batch.join(QLatin1Char('|'));
        if (m_mode == ExtraLine && !reply.isEmpty())
            reply.prepend("surplus\r\n");
        if (!reply.isEmpty())
            socket->write(reply);
    }

    QMutex m_mutex;
    std::map<std::string, std::string> properties;
    std::map<QTcpSocket *, QByteArray> m_pending;
    QStringList m_commands;
    QStringList m_batches;
    int m_arrivals = 0;
    Mode m_mode = Answer;
    quint16 m_port = 0;
    quint16 m_wantedPort = 0;
};

} // namespace
