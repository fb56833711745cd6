#pragma once

#include "linkkind.h"
#include "loglevel.h"
#include "serversettings.h"

#include <QByteArray>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <mutex>

// Typed access to "halvane_bridge.ini" in the working folder, or to another ini file.
// Thread safe: connection threads read while the window writes, and one QSettings object
// must not be shared between threads unguarded. The server reads it through ServerSettings.
class Settings : public QObject, public ServerSettings
{
    Q_OBJECT

public:
    explicit Settings(QObject *parent = nullptr);
    // The ini file at fileName, relative to the working folder.
    explicit Settings(const QString &fileName, QObject *parent = nullptr);
    ~Settings() override;

    static constexpr const char *kFileName = "halvane_bridge.ini";
    static constexpr const char *kLogFileName = "halvane_bridge.log";
    // The link kind without a stored one, and in place of one the window cannot show.
    static constexpr int kDefaultLinkKind = LinkKind::Fsuipc;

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
    // Where FlightGear's telnet property server listens ([flightgear] host, port).
    QString flightGearHost() const;
    void setFlightGearHost(const QString &host);
    int flightGearPort() const;
    void setFlightGearPort(int port);
    // Where X-Plane takes UDP packets ([xplane] host, empty for the first beacon heard, and
    // port) and the local port its answers come to (localport, 0 for any).
    QString xplaneHost() const;
    void setXPlaneHost(const QString &host);
    int xplanePort() const;
    void setXPlanePort(int port);
    int xplaneLocalPort() const;
    void setXPlaneLocalPort(int port);

    // Log lines also go to the log file beside the ini.
    bool logFileEnabled() const;
    void setLogFileEnabled(bool enabled);
    // Minimizing the window hides it to the tray, where there is one.
    bool minimizeToTray() const;
    void setMinimizeToTray(bool enabled);
    // The window starts the server as soon as it opens.
    bool startServerOnLaunch() const;
    void setStartServerOnLaunch(bool enabled);

    // The log file: halvane_bridge.log in the ini file's folder.
    QString logFilePath() const;

    // [limits]: a value that is not a whole number in its range reads as its default.
    ServerLimits limits() const override;
    void setLimits(const ServerLimits &limits);
    // key: "port", "portudp" or "interfacetype" of [interface].
    std::optional<QString> unreadNumber(const QString &key) const override;

    // The lowest log level the window shows; not stored.
    int logLevel() const override { return LogLevel::Info; }

    // Every key the getters read, as "section/key", [limits] included.
    static QStringList keys();

    QString fileName() const;
    // Writes what was set to the file now.
    void sync();

    // Every key outside [limits] is one of these, so keys() misses none a getter reads.
    enum class Key : int;

private:
    QVariant value(Key key, const QVariant &defaultValue) const;
    void setValue(Key key, const QVariant &value);

    // A standard mutex, so ThreadSanitizer sees every lock (Qt's library is not instrumented).
    mutable std::mutex m_mutex;
    QSettings m_settings;
};
