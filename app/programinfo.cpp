#include "programinfo.h"

#include "buildversion.h"

#include <QCommandLineParser>
#include <QStringList>

ProgramInfoOptions::ProgramInfoOptions()
    : help(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit."))
    , version(QStringLiteral("version"), QStringLiteral("Show the bridge's and Qt's versions and exit."))
{
}

void ProgramInfoOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOption(help);
    parser.addOption(version);
}

QString programVersionLine(const QString &program)
{
    return QStringLiteral("%1 %2.%3.%4.%5 (Qt %6)")
        .arg(program)
        .arg(platform::kVersionMajor)
        .arg(platform::kVersionMinor)
        .arg(platform::kVersionPatch)
        .arg(platform::kVersionBuild)
        .arg(QString::fromLatin1(qVersion()));
}
