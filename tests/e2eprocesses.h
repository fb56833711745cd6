#pragma once

// The simulator stand-in and the console bridge as real processes, in a private working
// folder and desktop session, for the end-to-end suites.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

#ifdef HALVANE_TESTSIM_PATH
// halvane-testsim: commands on its standard input, JSON events read from its output.
class SimStandIn
{
public:
    bool start(const QString &desktop, const QStringList &options = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HALVANE_DESKTOP"), desktop);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(HALVANE_TESTSIM_PATH), options);
        return m_process.waitForStarted(5000) && waitForEvent(QStringLiteral("ready"));
    }
    // Sends a command line and waits for the stand-in to have carried it out.
    bool command(const QByteArray &line)
    {
        m_process.write(line + '\n');
        QJsonObject answer;
        const QString text = QString::fromUtf8(line);
        if (!waitForEvent(QStringLiteral("ok"), &answer, [&](const QJsonObject &e) {
                return e.value(QStringLiteral("command")).toString() == text;
            }))
            return false;
        return true;
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool quit()
    {
        m_process.write("quit\n");
        return m_process.waitForFinished(5000) && m_process.exitCode() == 0;
    }

    // Waits for an event of that name (matching `accept` when given) and takes it and all
    // events before it off the list.
    bool waitForEvent(const QString &name, QJsonObject *found = nullptr,
                      std::function<bool(const QJsonObject &)> accept = {}, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] {
            pump();
            for (int i = 0; i < m_events.size(); ++i) {
                const QJsonObject event = m_events.at(i);
                if (event.value(QStringLiteral("event")).toString() != name || (accept && !accept(event)))
                    continue;
                if (found)
                    *found = event;
                m_events = m_events.mid(i + 1);
                return true;
            }
            return false;
        }, timeoutMs);
    }

private:
    void pump()
    {
        m_pending += m_process.readAllStandardOutput();
        int end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QJsonDocument line = QJsonDocument::fromJson(m_pending.left(end));
            m_pending.remove(0, end + 1);
            if (line.isObject())
                m_events << line.object();
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    QList<QJsonObject> m_events;
};

#endif

// halvane-bridge-server listening on a free loopback port with the given link kind.
class BridgeProcess
{
public:
    bool start(const QString &folder, const QString &desktop, int interfaceType, quint16 udpPort = 7744,
               const QString &pathFs = QStringLiteral("./"), const QByteArray &moreIni = QByteArray())
    {
        QFile ini(folder + QStringLiteral("/halvane_bridge.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        ini.write(QStringLiteral("[interface]\nip=127.0.0.1\nport=0\ninterfacetype=%1\nportudp=%2\npathfs=%3\n")
                      .arg(interfaceType)
                      .arg(udpPort)
                      .arg(pathFs)
                      .toUtf8()
                  + moreIni);
        ini.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HALVANE_DESKTOP"), desktop);
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(folder);
        m_process.start(QStringLiteral(HALVANE_SERVER_PATH), QStringList());
        if (!m_process.waitForStarted(5000))
            return false;
        const QRegularExpression listening(QStringLiteral("^1 \\(Server\\) - Listening to port (\\d+)$"),
                                           QRegularExpression::MultilineOption);
        return QTest::qWaitFor([&] {
            m_output += m_process.readAllStandardOutput();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_output));
            if (match.hasMatch())
                m_port = match.captured(1).toUShort();
            return match.hasMatch();
        }, 10000);
    }
    quint16 port() const { return m_port; }
    QByteArray output()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }
    bool stop()
    {
        m_process.terminate();
        return m_process.waitForFinished(10000) && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

} // namespace
