#include "weatherthemewriter.h"

#include "fsbmessage.h"
#include "fsinterfacebase.h"
#include "protocolids.h"
#include "requestconnection.h"
#include "serversettings.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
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
    m_connection.log(QStringLiteral("(ServerThread) - Set Weather theme request"), 1);
    const ServerSettings *settings = m_connection.settings();
    const QString folder = (settings ? settings->pathFs() : QString()) + QStringLiteral("/Weather/themes/");
    if (!settings || !QDir(folder).exists()) {
        m_connection.log(QStringLiteral("(ServerThread) - Directory not found ") + folder, 3);
        m_connection.sendMessage(FsbMessage(FsbMessage::ERROR_ANSWER, WriteId::ThemeFiles, "ERROR, WRONG FS PATH"));
        return;
    }

    const QString dataPath = folder + QLatin1String(kDataFileName);
    std::lock_guard<std::mutex> lock(s_themeFilesMutex);
    if (!writeFile(dataPath, payload, false)
        || !writeFile(folder + QLatin1String(kDescriptionFileName), descriptionText(QDateTime::currentDateTimeUtc()), true)) {
        m_connection.sendMessage(FsbMessage(FsbMessage::ERROR_ANSWER, WriteId::ThemeFiles, "ERROR CAN NOT WRITE FILE"));
        return;
    }
    if (FsInterfaceBase *sim = m_connection.simInterface())
        sim->SetWeatherTheme(dataPath.toStdString());
    m_connection.sendMessage(FsbMessage(FsbMessage::ANSW, WriteId::ThemeFiles, "OK"));
    m_connection.log(QStringLiteral("(ServerThread) - Set weather theme ") + dataPath, 1);
}

bool WeatherThemeWriter::writeFile(const QString &path, const QByteArray &content, bool textMode)
{
    QFile file(path);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate | (textMode ? QIODevice::Text : QIODevice::NotOpen);
    // A write that does not land whole (a full disk) is a failure too, not an "OK".
    const bool written = file.open(mode) && file.write(content) == content.size() && file.flush();
    if (!written) {
        m_connection.log(QStringLiteral("(ServerThread) - Failed to open") + file.fileName() + QStringLiteral(" for write: ")
                             + file.errorString(),
                         3);
        qWarning() << "Failed to open" << file.fileName() << "for write:" << file.errorString();
    }
    return written;
}
