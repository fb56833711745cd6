#pragma once

// The simulator stand-in and the console bridge as real processes, in a private working
// folder and desktop session, for the end-to-end suites.

#ifdef HALVANE_TESTSIM_PATH
#include "testsimprocess.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// The console's line when it listens on HOST: "TIME 1 (Server) - Listening on HOST:PORT; UDP ...",
// an IPv6 HOST in brackets.
inline QString listeningLine(const QString &host)
{
    const QString endpoint = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} 1 \\(Server\\) - Listening on %1:(\\d+); "
                          "UDP feed from port \\d+$")
        .arg(QRegularExpression::escape(endpoint));
}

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
        ini.write(QStringLiteral("[interface]\nip=%4\nport=0\ninterfacetype=%1\nportudp=%2\npathfs=%3\n")
                      .arg(interfaceType)
                      .arg(udpPort)
                      .arg(pathFs)
                      .arg(m_host)
                      .toUtf8()
                  + moreIni);
        ini.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HALVANE_DESKTOP"), desktop);
        m_process.setProcessEnvironment(environment);
        // Its standard error (a sanitizer's report, a trace) goes to the test's own: unread in a
        // pipe it would fill it and stop the bridge mid-write.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setWorkingDirectory(folder);
        if (m_program.isEmpty())
            m_process.start(QStringLiteral(HALVANE_SERVER_PATH), QStringList());
        else
            m_process.start(m_program, m_leadingArguments);
        if (!m_process.waitForStarted(5000))
            return false;
        const QRegularExpression listening(listeningLine(m_host), QRegularExpression::MultilineOption);
        return QTest::qWaitFor([&] {
            readOutput();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_output));
            if (match.hasMatch())
                m_port = match.captured(1).toUShort();
            return match.hasMatch();
        }, m_program.isEmpty() ? 10000 : 60000); // Wine's first start of a program takes its time
    }
    // Another build of the console bridge ("wine", {"halvane-bridge-server.exe"}); set before start.
    void setProgram(const QString &program, const QStringList &leadingArguments)
    {
        m_program = program;
        m_leadingArguments = leadingArguments;
    }
    // The address to listen on, 127.0.0.1 unless set before start.
    void setHost(const QString &host) { m_host = host; }
    quint16 port() const { return m_port; }
    QByteArray output()
    {
        readOutput();
        return m_output;
    }
    bool stop()
    {
        // Wine turns SIGINT into the console's Ctrl+C; a SIGTERM would end the program unasked.
        if (!m_program.isEmpty())
            ::kill(static_cast<pid_t>(m_process.processId()), SIGINT);
        else
            m_process.terminate();
        return m_process.waitForFinished(10000) && m_process.exitCode() == 0;
    }

private:
    // A Windows build's console ends its lines with CR LF.
    void readOutput() { m_output += m_process.readAllStandardOutput().replace("\r\n", "\n"); }

    QString m_program;
    QStringList m_leadingArguments;
    QProcess m_process;
    QByteArray m_output;
    QString m_host = QStringLiteral("127.0.0.1");
    quint16 m_port = 0;
};

} // namespace
