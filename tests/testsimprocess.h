#pragma once

// halvane-testsim as a child process of a test: started with its options in a desktop
// session, driven through its control channel (commands on its standard input), its JSON
// events read from its standard output. Its standard error is the test's, so sanitizer
// reports show up there. HALVANE_TESTSIM_PATH names the program.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <functional>

class TestSimProcess
{
public:
    static constexpr int kWaitMs = 10000;

    TestSimProcess() = default;
    ~TestSimProcess() { kill(); }
    TestSimProcess(const TestSimProcess &) = delete;
    TestSimProcess &operator=(const TestSimProcess &) = delete;

    // Starts it with the options, in the desktop session folder `desktop` (none: the one the
    // test has); true once it says it is ready.
    bool start(const QStringList &options = {}, const QString &desktop = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!desktop.isEmpty())
            environment.insert(QStringLiteral("HALVANE_DESKTOP"), desktop);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (m_program.isEmpty())
            m_process.start(QStringLiteral(HALVANE_TESTSIM_PATH), options);
        else
            m_process.start(m_program, m_leadingArguments + options);
        return m_process.waitForStarted(kWaitMs) && waitForEvent(QStringLiteral("ready"), &m_ready);
    }
    // Another stand-in speaking the same commands and events (the Windows one under Wine:
    // "wine", {"halvane-winfsuipc.exe"}); set before start.
    void setProgram(const QString &program, const QStringList &leadingArguments)
    {
        m_program = program;
        m_leadingArguments = leadingArguments;
    }
    // Its "ready" event, with what it says of where it listens.
    const QJsonObject &readyEvent() const { return m_ready; }

    // Sends a command line and returns its answer ("ok" or "error"), an empty object when none
    // came in time. The events before the answer stay to be taken.
    QJsonObject command(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        return takeFirst([&](const QJsonObject &event) {
            const QJsonValue name = event.value(QStringLiteral("event"));
            return (name == QLatin1String("ok") || name == QLatin1String("error"))
                   && event.value(QStringLiteral("command")) == line;
        });
    }
    bool ok(const QString &line) { return command(line).value(QStringLiteral("event")) == QLatin1String("ok"); }
    // A dataref's value as the stand-in's X-Plane holds it; -1 when it gave none.
    double xplaneValue(const QString &path)
    {
        if (!ok(QStringLiteral("xplane get ") + path))
            return -1;
        return takeFirst([&](const QJsonObject &event) {
                   return event.value("event") == QLatin1String("xplane-value") && event.value("path") == path;
               })
            .value("value")
            .toDouble(-1);
    }

    // Sends a command line and waits until it is carried out ("ok"), passing over every event
    // before the answer.
    bool carryOut(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        return waitForEvent(QStringLiteral("ok"), nullptr, [&](const QJsonObject &event) {
            return event.value(QStringLiteral("command")).toString() == line;
        });
    }

    // The first event of that name not taken yet; an empty object when none came in time.
    QJsonObject take(const QString &name)
    {
        return takeFirst([&](const QJsonObject &event) { return event.value(QStringLiteral("event")) == name; });
    }
    QJsonObject takeFirst(const std::function<bool(const QJsonObject &)> &wanted)
    {
        QJsonObject found;
        const bool came = QTest::qWaitFor([&] {
            readEvents();
            for (int i = 0; i < m_events.size(); ++i) {
                if (wanted(m_events[i])) {
                    found = m_events.takeAt(i);
                    return true;
                }
            }
            return m_process.state() == QProcess::NotRunning;
        }, kWaitMs);
        return came ? found : QJsonObject();
    }

    // Waits for an event of that name (matching `accept` when given) and takes it and every
    // event before it off the list.
    bool waitForEvent(const QString &name, QJsonObject *found = nullptr,
                      const std::function<bool(const QJsonObject &)> &accept = {}, int timeoutMs = kWaitMs)
    {
        return QTest::qWaitFor([&] {
            readEvents();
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

    // Events not taken yet, with their names.
    QStringList pendingNames()
    {
        readEvents();
        QStringList names;
        for (const QJsonObject &event : qAsConst(m_events))
            names << event.value(QStringLiteral("event")).toString();
        return names;
    }

    // Asks it to quit; true when it ended cleanly in time.
    bool quit()
    {
        m_process.write("quit\n");
        return m_process.waitForFinished(kWaitMs) && m_process.exitCode() == 0;
    }
    // Quits it, or kills it when it does not end in time.
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning && !quit())
            kill();
    }
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }

    QProcess &process() { return m_process; }

private:
    QString m_program;
    QStringList m_leadingArguments;

    void readEvents()
    {
        m_process.waitForReadyRead(10);
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine();
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject())
                qWarning("not a JSON object: %s", line.constData());
            m_events << document.object();
        }
    }

    QProcess m_process;
    QList<QJsonObject> m_events;
    QJsonObject m_ready;
};
