// halvane-client: the bridge from a shell, for users checking a set-up and for developers of
// weather clients. Exit status 0 on an answer, 1 on an error answer, 2 when the bridge cannot
// be reached or does not answer in time (and on a wrong command line), 3 when it closed the
// connection.
#include "answerformat.h"
#include "bridgeconnection.h"
#include "buildversion.h"
#include "clientcommand.h"
#include "commandexamples.h"
#include "protocolids.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QSettings>
#include <QStandardPaths>
#include <QUdpSocket>

#include <cstdio>

namespace {

constexpr int kAnswered = 0;
constexpr int kErrorAnswer = 1;
constexpr int kNoAnswer = 2;
constexpr int kClosed = 3;
constexpr const char *kClientApi = "3.3";

const char *const kCommands =
    "Commands:\n"
    "  status                      HELO and COFS: API version, simulator, link kind\n"
    "  aircraft | fuel | payload | radios\n"
    "                              read a record, one field a line\n"
    "  set-radios TEXT | set-fuel TEXT | set-payload TEXT\n"
    "  metar TEXT | wind TEXT | weather FILE | theme NAME | text TEXT | custom-weather\n"
    "                              write; the words of TEXT need no quotes\n"
    "  watch [--count N]           register for the UDP feed and print each datagram as it comes\n"
    "  raw [--all MS] CMD ID [PAYLOAD]\n"
    "                              send one framed message and print what comes back up to its\n"
    "                              answer (ANSW with its id, HELO or COFS in kind, or an error);\n"
    "                              with --all, every message until none came for MS ms\n";

const char *const kNotes =
    "Host and port default to [interface] ip and port of halvane_bridge.ini in the working folder,\n"
    "else in ~/.config/halvane-bridge/ (or $XDG_CONFIG_HOME/halvane-bridge/), else 127.0.0.1:23500.\n"
    "A text that starts with '-' follows '--'. --timeout takes 0.001 (1 ms) to 86400 seconds.\n"
    "\n"
    "Exit status:\n"
    "  0  the bridge answered\n"
    "  1  the bridge answered an error (command 8, or id 88 \"Unknown Command\")\n"
    "  2  nothing answered: the bridge cannot be reached or stayed silent for --timeout\n"
    "     (also a wrong command line)\n"
    "  3  the bridge closed the connection before answering\n"
    "\n"
    "--json prints each message as one object: {\"command\":7,\"id\":2,\"name\":\"ANSW\",\"text\":\"...\"}.\n"
    "A text that is not valid UTF-8 keeps its exact bytes in one more field, \"bytes_hex\" (two\n"
    "lowercase hex digits a byte), while \"text\" shows U+FFFD for each byte it cannot read: the\n"
    "bytes 41 FF 42 give \"bytes_hex\":\"41ff42\" beside \"text\":\"A\xef\xbf\xbd" "B\".\n"
    "\n"
    "set-payload: over FSUIPC (link types 1 and 3, and 0 when it chose FSUIPC) a station whose\n"
    "MaxWeight is 0 is not written, and the answer is still OK; a payload read there gives every\n"
    "station MaxWeight 0, so set it before writing a station back. Of\n"
    "  set-payload 'NumOfStation=2:StationName=Pilot|Type=1|MaxWeight=0|Weight=170:StationName=Cargo|Type=5|MaxWeight=2000|Weight=500'\n"
    "only the second station is written (stations go by their place, not by their name).\n";

void out(const QString &text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

void err(const QString &text)
{
    std::fprintf(stderr, "halvane-client: %s\n", text.toUtf8().constData());
}

struct Options
{
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = DefaultPort::Tcp;
    bool json = false;
    int timeoutMs = 5000;
    int count = 0; // watch: 0 runs until stopped
    int allQuietMs = 0; // raw: 0 ends on the answer
};

// Each write command with a text it takes.
QString examplesText()
{
    QString text = QStringLiteral("Examples of the writes:\n");
    for (const commandexamples::Example &example : commandexamples::kWrites)
        text += QStringLiteral("  ") + commandexamples::commandLine(example) + QLatin1Char('\n');
    return text + QStringLiteral("weather sends the file's text: one full weather message, as a weather client sends it.\n");
}

// The ini the bridge beside this shell reads: the working folder's, else the one the packaged
// window and service keep in the user's configuration folder.
QString iniPath()
{
    const QString here = QStringLiteral("halvane_bridge.ini");
    if (QFile::exists(here))
        return here;
    const QString configured = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                               + QStringLiteral("/halvane-bridge/halvane_bridge.ini");
    return QFile::exists(configured) ? configured : QString();
}

// The ini's address and port, when it names them well.
void readIniDefaults(Options &options)
{
    const QString path = iniPath();
    if (path.isEmpty())
        return;
    const QSettings ini(path, QSettings::IniFormat);
    const QString ip = ini.value(QStringLiteral("interface/ip")).toString().trimmed();
    // A bridge listening everywhere answers on loopback too.
    if (!ip.isEmpty() && ip != QLatin1String("0.0.0.0"))
        options.host = ip;
    bool ok = false;
    const int port = ini.value(QStringLiteral("interface/port")).toString().toInt(&ok);
    if (ok && port >= 1 && port <= 65535)
        options.port = static_cast<quint16>(port);
}

// The bridge feeds the address this end registers, the connection's own: a socket of any
// other family never hears it.
QHostAddress anyAddressLike(const QHostAddress &local)
{
    return local.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(QHostAddress::AnyIPv6)
                                                             : QHostAddress(QHostAddress::AnyIPv4);
}

class Session
{
public:
    explicit Session(const Options &options)
        : m_options(options)
    {
    }

    int run(const ClientCommand &command)
    {
        if (!m_bridge.open(m_options.host, m_options.port, m_options.timeoutMs)) {
            err(QStringLiteral("cannot reach the bridge at %1:%2: %3")
                    .arg(m_options.host)
                    .arg(m_options.port)
                    .arg(m_bridge.errorString()));
            return kNoAnswer;
        }
        switch (command.kind) {
        case ClientCommand::Status:
            return status();
        case ClientCommand::Record:
        case ClientCommand::Write:
            return single(command);
        case ClientCommand::Watch:
            return watch();
        case ClientCommand::Raw:
            return raw(command);
        }
        return kNoAnswer;
    }

private:
    // Sends and waits for the answer: kAnswered, or why none came (told) as the exit status.
    int exchange(const FsbMessage &message, FsbMessage &answer)
    {
        if (m_bridge.send(message) && m_bridge.next(answer, m_options.timeoutMs))
            return kAnswered;
        const QString request = QStringLiteral("%1 %2").arg(message.commandName()).arg(message.messageId());
        if (m_bridge.hungUp()) {
            err(QStringLiteral("the bridge closed the connection before answering %1").arg(request));
            return kClosed;
        }
        err(QStringLiteral("no answer to %1 within %2 ms").arg(request).arg(m_options.timeoutMs));
        return kNoAnswer;
    }

    // An error answer is shown and ends the command.
    bool isError(const FsbMessage &answer)
    {
        if (!answerformat::isError(answer))
            return false;
        if (m_options.json)
            out(answerformat::json(answer));
        else
            err(QStringLiteral("the bridge answered an error: %1").arg(answerformat::line(answer)));
        return true;
    }

    int status()
    {
        FsbMessage hello;
        FsbMessage simStatus;
        if (const int failed = exchange(FsbMessage(FsbMessage::HELO, 1, QByteArray("CLIENTAPI=") + kClientApi), hello))
            return failed;
        if (isError(hello))
            return kErrorAnswer;
        if (const int failed = exchange(FsbMessage(FsbMessage::COFS, 0, QByteArray()), simStatus))
            return failed;
        if (isError(simStatus))
            return kErrorAnswer;
        if (m_options.json) {
            out(answerformat::json(hello));
            out(answerformat::json(simStatus));
        } else {
            out(answerformat::status(hello, simStatus).join(QLatin1Char('\n')));
        }
        return kAnswered;
    }

    // COFS, as every weather client sends first: the link connects for this connection only.
    int connectSimulator(bool quiet)
    {
        FsbMessage simStatus;
        if (const int failed = exchange(FsbMessage(FsbMessage::COFS, 0, QByteArray()), simStatus))
            return failed;
        if (isError(simStatus))
            return kErrorAnswer;
        if (!quiet && !simStatus.payloadRef().startsWith("CONNECTED"))
            err(QStringLiteral("the simulator is not connected; waiting for the feed all the same"));
        return kAnswered;
    }

    int single(const ClientCommand &command)
    {
        QByteArray payload = command.payload;
        if (!command.payloadFile.isEmpty()) {
            QFile file(command.payloadFile);
            if (!file.open(QIODevice::ReadOnly)) {
                err(QStringLiteral("cannot read %1: %2").arg(command.payloadFile, file.errorString()));
                return kNoAnswer;
            }
            // The line end an editor leaves is no part of the weather text.
            payload = file.readAll();
            while (payload.endsWith('\n') || payload.endsWith('\r'))
                payload.chop(1);
        }
        if (const int connected = connectSimulator(true))
            return connected;
        FsbMessage answer;
        if (const int failed = exchange(FsbMessage(command.command, command.messageId, payload), answer))
            return failed;
        if (isError(answer))
            return kErrorAnswer;
        if (m_options.json)
            out(answerformat::json(answer));
        else if (command.kind == ClientCommand::Record)
            out(answerformat::fields(answer.payloadRef()).join(QLatin1Char('\n')));
        else
            out(QString::fromUtf8(answer.payloadRef()));
        return kAnswered;
    }

    int watch()
    {
        // The feed reads through a connection whose link has connected.
        if (const int connected = connectSimulator(false))
            return connected;
        FsbMessage registered;
        const QHostAddress local = m_bridge.localAddress();
        if (const int failed = exchange(FsbMessage(FsbMessage::REQUEST, 25, local.toString().toUtf8()), registered))
            return failed;
        if (isError(registered))
            return kErrorAnswer;
        const int udpPort = registered.payloadRef().toInt();
        QUdpSocket feed;
        if (udpPort <= 0 || udpPort > 65535 || !feed.bind(anyAddressLike(local), static_cast<quint16>(udpPort))) {
            err(QStringLiteral("cannot receive the feed on UDP port %1: %2")
                    .arg(QString::fromUtf8(registered.payloadRef()), feed.errorString()));
            return kNoAnswer;
        }
        for (int received = 0; m_options.count == 0 || received < m_options.count; ++received) {
            if (!feed.hasPendingDatagrams() && !feed.waitForReadyRead(m_options.timeoutMs)) {
                err(QStringLiteral("no datagram on UDP port %1 within %2 ms").arg(udpPort).arg(m_options.timeoutMs));
                return kNoAnswer;
            }
            FrameReader reader;
            reader.feed(feed.receiveDatagram().data());
            FrameEvent event;
            while (reader.next(event)) {
                if (event.kind != FrameEvent::Message)
                    continue;
                if (m_options.json)
                    out(answerformat::json(event.message));
                else
                    out(answerformat::fields(event.message.payloadRef()).join(QLatin1Char('\n')) + QLatin1Char('\n'));
            }
        }
        return kAnswered;
    }

    int raw(const ClientCommand &command)
    {
        const FsbMessage request(command.command, command.messageId, command.payload);
        if (!m_bridge.send(request)) {
            if (m_bridge.hungUp()) {
                err(QStringLiteral("the bridge closed the connection"));
                return kClosed;
            }
            err(QStringLiteral("could not send: %1").arg(m_bridge.errorString()));
            return kNoAnswer;
        }
        return m_options.allQuietMs > 0 ? rawStream() : rawAnswer(request);
    }

    // Every message up to the request's answer, within --timeout.
    int rawAnswer(const FsbMessage &request)
    {
        const QDeadlineTimer deadline(m_options.timeoutMs);
        FsbMessage reply;
        while (m_bridge.next(reply, static_cast<int>(qMax<qint64>(0, deadline.remainingTime())))) {
            out(m_options.json ? answerformat::json(reply) : answerformat::line(reply));
            if (answerformat::answers(request, reply))
                return answerformat::isError(reply) ? kErrorAnswer : kAnswered;
        }
        if (m_bridge.hungUp()) {
            err(QStringLiteral("the bridge closed the connection"));
            return kClosed;
        }
        err(QStringLiteral("no answer to %1 %2 within %3 ms")
                .arg(request.commandName())
                .arg(request.messageId())
                .arg(m_options.timeoutMs));
        return kNoAnswer;
    }

    // Every message until none came for --all's time; the first within --timeout.
    int rawStream()
    {
        int result = kNoAnswer;
        FsbMessage answer;
        while (m_bridge.next(answer, result == kNoAnswer ? m_options.timeoutMs : m_options.allQuietMs)) {
            out(m_options.json ? answerformat::json(answer) : answerformat::line(answer));
            if (answerformat::isError(answer))
                result = kErrorAnswer;
            else if (result == kNoAnswer)
                result = kAnswered;
        }
        if (m_bridge.hungUp()) {
            err(QStringLiteral("the bridge closed the connection"));
            return result == kNoAnswer ? kClosed : result;
        }
        if (result == kNoAnswer)
            err(QStringLiteral("no answer within %1 ms").arg(m_options.timeoutMs));
        return result;
    }

    Options m_options;
    BridgeConnection m_bridge;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvane-client"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Talks to a running Halvane Bridge over its TCP protocol."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("The bridge's address."), QStringLiteral("H"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("The bridge's TCP port."), QStringLiteral("P"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print every answer as a JSON object with its exact text."));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Seconds to wait for the bridge (default 5)."),
                                     QStringLiteral("SECONDS"));
    const QCommandLineOption count(QStringLiteral("count"),
                                   QStringLiteral("watch: stop after N datagrams (default: run until stopped)."),
                                   QStringLiteral("N"));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("raw: print every message until none came for MS milliseconds."),
                                 QStringLiteral("MS"));
    for (const QCommandLineOption &option : {help, version, host, port, json, timeout, count, all})
        parser.addOption(option);
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("What to ask or tell the bridge (below)."));

    const auto usageError = [](const QString &text) {
        err(text + QStringLiteral("\nTry 'halvane-client --help'."));
        return kNoAnswer;
    };
    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        std::printf("%s\n%s\n%s\n%s", parser.helpText().toUtf8().constData(), kCommands,
                    examplesText().toUtf8().constData(), kNotes);
        return 0;
    }
    if (parser.isSet(version)) {
        out(QStringLiteral("halvane-client %1.%2.%3.%4 (Qt %5)")
                .arg(platform::kVersionMajor)
                .arg(platform::kVersionMinor)
                .arg(platform::kVersionPatch)
                .arg(platform::kVersionBuild)
                .arg(QString::fromLatin1(qVersion())));
        return 0;
    }

    Options options;
    readIniDefaults(options);
    options.json = parser.isSet(json);
    if (parser.isSet(host))
        options.host = parser.value(host);
    if (parser.isSet(port)) {
        bool ok = false;
        const int value = parser.value(port).toInt(&ok);
        if (!ok || value < 1 || value > 65535)
            return usageError(QStringLiteral("--port takes 1 to 65535"));
        options.port = static_cast<quint16>(value);
    }
    if (parser.isSet(timeout)) {
        bool ok = false;
        // QString::toDouble reads '.' whatever the locale.
        const double seconds = parser.value(timeout).toDouble(&ok);
        // Written so that NaN fails too; below 1 ms every wait would end before it began.
        if (!ok || !(seconds >= 0.001 && seconds <= 86400))
            return usageError(QStringLiteral("--timeout takes 0.001 to 86400 seconds"));
        options.timeoutMs = static_cast<int>(seconds * 1000 + 0.5);
    }

    ClientCommand command;
    QString error;
    if (!ClientCommand::parse(parser.positionalArguments(), command, error))
        return usageError(error);
    if (parser.isSet(count)) {
        bool ok = false;
        options.count = parser.value(count).toInt(&ok);
        if (command.kind != ClientCommand::Watch || !ok || options.count < 1)
            return usageError(QStringLiteral("--count takes a number above 0, with watch"));
    }
    if (parser.isSet(all)) {
        bool ok = false;
        options.allQuietMs = parser.value(all).toInt(&ok);
        if (command.kind != ClientCommand::Raw || !ok || options.allQuietMs < 1 || options.allQuietMs > 86400000)
            return usageError(QStringLiteral("--all takes 1 to 86400000 milliseconds, with raw"));
    }
    return Session(options).run(command);
}
