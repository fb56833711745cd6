#include "controlchannel.h"

#include "eventwriter.h"

#include <QJsonObject>
#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

ControlChannel::ControlChannel(EventWriter &events, QObject *parent)
    : QObject(parent)
    , m_events(events)
{
    addCommand(QStringLiteral("quit"), [this](const QString &) {
        m_quitting = true;
        return QString();
    });
}

void ControlChannel::addCommand(const QString &name, Command command)
{
    m_commands.insert(name, std::move(command));
}

void ControlChannel::start()
{
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ControlChannel::readInput);
}

void ControlChannel::readInput()
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        m_notifier->setEnabled(false);
        if (!m_pending.isEmpty())
            runLine(QString::fromUtf8(m_pending));
        m_pending.clear();
        emit quitRequested();
        return;
    }
    m_pending.append(buffer, int(count));
    for (int end = m_pending.indexOf('\n'); end >= 0 && !m_quitting; end = m_pending.indexOf('\n')) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        runLine(QString::fromUtf8(line));
    }
    if (m_quitting) {
        m_notifier->setEnabled(false);
        emit quitRequested();
    }
}

void ControlChannel::runLine(const QString &rawLine)
{
    const QString line = rawLine.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || m_quitting)
        return;
    int space = 0;
    while (space < line.size() && !line.at(space).isSpace())
        ++space;
    const QString name = line.left(space);
    const QString arguments = line.mid(space).trimmed();

    const auto command = m_commands.constFind(name);
    const QString error = command == m_commands.constEnd() ? QStringLiteral("unknown command '%1'").arg(name)
                                                           : (*command)(arguments);
    if (error.isEmpty())
        m_events.write({{"event", "ok"}, {"command", line}});
    else
        m_events.write({{"event", "error"}, {"command", line}, {"message", error}});
}
