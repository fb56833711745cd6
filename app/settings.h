#pragma once

#include <QByteArray>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <mutex>

// Typed access to "halvane_bridge.ini" in the working folder.
// Thread safe: connection threads read while the window writes, and one QSettings object
// must not be shared between threads unguarded.
class Settings : public QObject
{
    Q_OBJECT

public:
    explicit Settings(QObject *parent = nullptr);
    ~Settings() override;

    static constexpr const char *kFileName = "halvane_bridge.ini";

    QString ip() const;
    void setIp(const QString &ip);
    int port() const;
    void setPort(int port);
    int interfaceType() const;
    void setInterfaceType(int type);
    int portUdp() const;
    void setPortUdp(int port);
    QString pathFs() const;
    void setPathFs(const QString &path);
    QByteArray windowGeometry() const;
    void setWindowGeometry(const QByteArray &geometry);
    QByteArray windowState() const;
    void setWindowState(const QByteArray &state);
    QString installPath() const;
    void setInstallPath(const QString &path);
    // Where FlightGear's telnet property server listens ([flightgear] host, port).
    QString flightGearHost() const;
    void setFlightGearHost(const QString &host);
    int flightGearPort() const;
    void setFlightGearPort(int port);

    // The lowest log level the window shows; not stored.
    int logLevel() const { return 1; }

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
