#include "singleinstance.h"

#include "halvanelog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

constexpr int kAnswerMs = 2000;

// Local server names are shared by every user of the machine.
QString userTag()
{
#ifdef _WIN32
    return QString::fromLatin1(
        QCryptographicHash::hash(qEnvironmentVariable("USERNAME").toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
#else
    return QString::number(::getuid());
#endif
}

} // namespace

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_name(serverName(folder))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromServer();
            emit activationRequested();
        }
    });
}

QString SingleInstance::serverName(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QByteArray hash = QCryptographicHash::hash((canonical.isEmpty() ? folder : canonical).toUtf8(),
                                                     QCryptographicHash::Sha1);
    return QStringLiteral("halvane-bridge-%1-%2").arg(userTag()).arg(QString::fromLatin1(hash.toHex().left(16)));
}

bool SingleInstance::claim()
{
    // Two launches at the same moment: one looks and listens while the other waits.
    QLockFile lock(QDir::temp().filePath(m_name + QStringLiteral(".lock")));
    lock.lock();

    QLocalSocket first;
    first.connectToServer(m_name);
    if (first.waitForConnected(kAnswerMs)) {
        first.waitForDisconnected(kAnswerMs);
        return false;
    }
    // A launch that crashed leaves its socket behind; nobody answers on it.
    QLocalServer::removeServer(m_name);
    // Without the socket a later launch cannot find this one, which still runs.
    if (!m_server.listen(m_name))
        qCWarning(lcHalvane, "Single instance socket %s: %s", qPrintable(m_name), qPrintable(m_server.errorString()));
    return true;
}
