#include "weatherthemewriter.h"

#include "answers.h"
#include "fsbmessage.h"
#include "fsinterfacebase.h"
#include "halvanelog.h"
#include "protocolids.h"
#include "requestconnection.h"
#include "serversettings.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QSaveFile>

#include <algorithm>
#include <QLocale>

std::mutex WeatherThemeWriter::s_themeFilesMutex;

WeatherThemeWriter::WeatherThemeWriter(RequestConnection &connection)
    : m_connection(connection)
{
}

QByteArray WeatherThemeWriter::descriptionText(const QDateTime &writtenAt)
{
    // Qt's text date as an English system writes it, whatever the user's locale.
    const QString date = QLocale::c().toString(writtenAt.toUTC(), QStringLiteral("ddd MMM d hh:mm:ss yyyy")) + QStringLiteral(" GMT");
    return QStringLiteral("[Main]\n"
                          "Title = \"Halvane-Bridge\"\n"
                          "Description = \"Weather sent by the Halvane weather client through Halvane Bridge, "
                          "layer by layer as the client built it. Size:  Date: %1\"\n"
                          "Version = 9.00")
        .arg(date)
        .toUtf8();
}

void WeatherThemeWriter::writeWeatherTheme(const QByteArray &payload)
{
    m_connection.log(QStringLiteral("(ServerThread) - Set Weather theme request"), LogLevel::Info);
    const ServerSettings *settings = m_connection.settings();
    const QString folder = (settings ? settings->pathFs() : QString()) + QStringLiteral("/Weather/themes/");
    if (!settings || !QDir(folder).exists()) {
        m_connection.log(QStringLiteral("(ServerThread) - Directory not found ") + folder, LogLevel::Error);
        m_connection.sendMessage(FsbMessage(FsbMessage::ERROR_ANSWER, WriteId::ThemeFiles, "ERROR, WRONG FS PATH"));
        return;
    }

    const QString dataPath = folder + QLatin1String(kDataFileName);
    if (!writeThemeFiles(folder, payload)) {
        m_connection.sendMessage(FsbMessage(FsbMessage::ERROR_ANSWER, WriteId::ThemeFiles, "ERROR CAN NOT WRITE FILE"));
        return;
    }
    if (FsInterfaceBase *sim = m_connection.simInterface())
        sim->SetWeatherTheme(dataPath.toStdString());
    m_connection.sendMessage(okAnswer(WriteId::ThemeFiles));
    m_connection.log(QStringLiteral("(ServerThread) - Set weather theme ") + dataPath, LogLevel::Info);
}

bool WeatherThemeWriter::writeThemeFiles(const QString &folder, const QByteArray &payload)
{
    // Held for the files alone: the link's call and the answer's send may take seconds.
    std::lock_guard<std::mutex> lock(s_themeFilesMutex);
    // Each file is written beside its target and renamed over it: the simulator never reads
    // half a file, and a file that cannot be written keeps its previous content. The data file
    // is in place before the description is tried, and stays when the description fails.
    QSaveFile data(folder + QLatin1String(kDataFileName));
    QSaveFile description(folder + QLatin1String(kDescriptionFileName));
    return writeFile(data, payload, false) && commitFile(data)
           && writeFile(description, descriptionText(QDateTime::currentDateTimeUtc()), true) && commitFile(description);
}

bool WeatherThemeWriter::writeFile(QSaveFile &file, const QByteArray &content, bool textMode)
{
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | (textMode ? QIODevice::Text : QIODevice::NotOpen);
    if (!file.open(mode)) {
        reportFailure(file, file.errorString());
        return false;
    }
    // A write that does not land whole (a full disk) is a failure too, not an "OK".
    const qint64 written = file.write(content);
    if (written != content.size()) {
        reportFailure(file, QStringLiteral("%1 of %2 bytes written").arg(std::max<qint64>(written, 0)).arg(content.size()));
        return false;
    }
    return true;
}

bool WeatherThemeWriter::commitFile(QSaveFile &file)
{
    const bool committed = file.commit();
    if (!committed)
        reportFailure(file, file.errorString());
    return committed;
}

void WeatherThemeWriter::reportFailure(const QSaveFile &file, const QString &reason)
{
    m_connection.log(QStringLiteral("(ServerThread) - Failed to open") + file.fileName() + QStringLiteral(" for write: ") + reason,
                     LogLevel::Error);
    qCWarning(lcHalvane) << "Failed to open" << file.fileName() << "for write:" << reason;
}
