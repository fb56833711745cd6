#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM (on Windows the console's Ctrl+C, Ctrl+Break and close) into a Qt
// signal on the main thread. One per process.
class StopSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit StopSignalWatcher(QObject *parent = nullptr);
    ~StopSignalWatcher() override;

signals:
    void stopRequested(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *m_notifier = nullptr;
};
