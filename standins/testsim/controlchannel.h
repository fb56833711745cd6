#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class EventWriter;
class QSocketNotifier;

// Commands on standard input, one per line: the first word names the command, the rest of the
// line is its argument text. Every command line is answered with an "ok" or an "error" event;
// blank lines and lines starting with '#' are skipped. End of input counts as "quit".
// Lives on the main thread.
class ControlChannel : public QObject
{
    Q_OBJECT

public:
    // Runs one command; an empty text when done, else the error to report.
    using Command = std::function<QString(const QString &arguments)>;

    ControlChannel(EventWriter &events, QObject *parent = nullptr);

    void addCommand(const QString &name, Command command);
    // Starts reading standard input.
    void start();

signals:
    void quitRequested();

private:
    void readInput();
    void runLine(const QString &line);

    EventWriter &m_events;
    QHash<QString, Command> m_commands;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_pending;
    bool m_quitting = false;
};
