#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>

class QDateTime;
class QSaveFile;
class RequestConnection;

// Writes a client's weather theme into the simulator's themes folder, has the simulator
// load it and answers WRIT 11. Runs on the connection's thread; the theme files' lock
// keeps two clients from interleaving their writes to the one pair of files.
class WeatherThemeWriter
{
public:
    static constexpr const char *kDataFileName = "halvane_bridge.WTB";
    static constexpr const char *kDescriptionFileName = "halvane_bridge.wt";

    explicit WeatherThemeWriter(RequestConnection &connection);

    void writeWeatherTheme(const QByteArray &payload);

    // The description file's text for a theme written at `writtenAt` (UTC).
    static QByteArray descriptionText(const QDateTime &writtenAt);

private:
    // Both files in place, under the theme files' lock; false, logged, when one fails.
    bool writeThemeFiles(const QString &folder, const QByteArray &payload);
    // Opens and fills the file's temporary copy; false, logged, when it fails.
    bool writeFile(QSaveFile &file, const QByteArray &content, bool textMode);
    // Renames the copy over the target; false, logged, when it fails.
    bool commitFile(QSaveFile &file);
    void reportFailure(const QSaveFile &file, const QString &reason);

    static std::mutex s_themeFilesMutex;
    RequestConnection &m_connection;
};
