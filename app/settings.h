#pragma once

#include "serversettings.h"

#include <QByteArray>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <mutex>

// Typed access to "halvane_bridge.ini" in the working folder; the server reads it through
// ServerSettings. Thread safe: connection threads read while the window writes, and one
// QSettings object must not be shared between threads unguarded.
class Settings : public QObject, public ServerSettings
{
    Q_OBJECT

public:
    explicit Settings(QObject *parent = nullptr);
    ~Settings() override;

    static constexpr const char *kFileName = "halvane_bridge.ini";

    QString ip() const override;
    void setIp(const QString &ip);
    int port() const override;
    void setPort(int port);
    int interfaceType() const override;
    void setInterfaceType(int type);
    int portUdp() const override;
    void setPortUdp(int port);
    QString pathFs() const override;
    void setPathFs(const QString &path);
    QByteArray windowGeometry() const;
    void setWindowGeometry(const QByteArray &geometry);
    QByteArray windowState() const;
    void setWindowState(const QByteArray &state);
    QString installPath() const override;
    void setInstallPath(const QString &path);

    // The lowest log level the window shows; not stored.
    int logLevel() const override { return 1; }

    QString fileName() const;
    // Writes what was set to the file now.
    void sync();

private:
    QVariant value(const char *key, const QVariant &defaultValue) const;
    void setValue(const char *key, const QVariant &value);

    // A standard mutex, so ThreadSanitizer sees every lock (Qt's library is not instrumented).
    mutable std::mutex m_mutex;
    QSettings m_settings;
};
