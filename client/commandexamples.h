#pragma once

#include <QString>
#include <QStringList>

// One text each write command takes, as --help shows it. tst_client runs every one against the
// bridge and the simulator stand-in, so an example that stops working fails there.
namespace commandexamples {

struct Example
{
    const char *command;
    const char *text; // empty for a command that takes none
};

// weather names a file: the one of the example holds a full weather message.
inline constexpr Example kWrites[] = {
    {"set-radios", "comm1active=12250:comm1standby=11800:comm2active=12190:comm2standby=12345:nav1active=11030:"
                   "nav1standby=10800:nav2active=11370:nav2standby=11500:adf=384:transponder=7000"},
    {"set-fuel", "NumOfStation=2:FuelWeight=6.7:StationID=3|Name=Left Main|Capacity=26|Level=80:"
                 "StationID=7|Name=Right Main|Capacity=26|Level=80"},
    {"set-payload", "NumOfStation=2:StationName=Pilot|Type=1|MaxWeight=300|Weight=170:"
                    "StationName=Cargo|Type=5|MaxWeight=2000|Weight=500"},
    {"metar", "EDDF 121220Z 27010KT 9999 FEW030 12/05 Q1015"},
    {"wind", "dir=230:speed=17:gust=25"},
    {"weather", "eddf-weather.txt"},
    {"theme", "Stormy"},
    {"text", "Welcome aboard"},
    {"custom-weather", ""},
};

// Whether a shell would take the text as its words, unchanged.
inline bool plainWords(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isLetterOrNumber() && !QStringLiteral(" ._/=:,+-").contains(c))
            return false;
    }
    return true;
}

// The words after halvane-client, as the shell hands them over.
inline QStringList arguments(const Example &example)
{
    const QString text = QString::fromUtf8(example.text);
    QStringList words{QString::fromLatin1(example.command)};
    if (text.isEmpty())
        return words;
    return words + (plainWords(text) ? text.split(QLatin1Char(' ')) : QStringList{text});
}

// The example as typed in a shell.
inline QString commandLine(const Example &example)
{
    const QString text = QString::fromUtf8(example.text);
    QString line = QStringLiteral("halvane-client ") + QString::fromLatin1(example.command);
    if (!text.isEmpty())
        line += QLatin1Char(' ') + (plainWords(text) ? text : QLatin1Char('\'') + text + QLatin1Char('\''));
    return line;
}

} // namespace commandexamples
