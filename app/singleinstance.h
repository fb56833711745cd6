#pragma once

#include <QLocalServer>
#include <QObject>

// One window program per working folder (the folder holds its settings and its log): the
// first launch listens on a local socket named after the folder, a later one asks it to come
// forward and leaves.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &folder, QObject *parent = nullptr);

    // True for the first launch in the folder; false when another one answered (it has been
    // asked to come forward).
    bool claim();
    // The socket's name: the user and a hash of the folder's canonical path.
    static QString serverName(const QString &folder);

signals:
    void activationRequested();

private:
    QString m_name;
    QLocalServer m_server;
};
