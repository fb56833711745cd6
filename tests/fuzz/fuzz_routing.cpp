#include "debugoutput.h"
#include "framereader.h"
#include "fsbmessage.h"
#include "messagerouter.h"
#include "requestconnection.h"
#include "scriptedinterface.h"
#include "serversettings.h"
#include "udptargets.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

// A connection's whole path in-process: the stream is cut into arrivals, framed, routed, and
// every request and write carried out against the scripted link, the theme files written
// into a private folder.
//
// Input: a setup byte (below), one byte n (taken modulo 17), n piece bytes, then the stream.
// The stream arrives in pieces whose sizes cycle through (piece byte % 128) + 1; with no piece
// bytes it arrives whole. After each arrival the reader is drained, as the connection does.
//
// Setup byte: bits 0-2 pick what every link operation answers, bit 3 leaves the connection
// without a link, bit 4 without settings, bit 5 without a UDP port, bits 6-7 pick the
// simulator folder: themes writable, no themes folder, theme files that cannot be written.

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A small message limit, so the fuzzer reaches the connection's end on a giant header.
constexpr int kMaxMessageBytes = 4096;

// What the reader may hold after `fed` bytes: it grows only with what arrived (a payload buffer
// at most doubles, one spare buffer is kept), and a payload never past the message limit.
qsizetype heldBound(qsizetype fed)
{
    return 2 * fed + 64;
}

constexpr std::array<int, 8> kLinkResults = {
    FsInterfaceBase::Done,         FsInterfaceBase::ConnectFailed,       FsInterfaceBase::ConnectedToo,
    FsInterfaceBase::LinkError,    FsInterfaceBase::SimulatorNotRunning, FsInterfaceBase::NotSupported,
    FsInterfaceBase::StationNotCreated, -1,
};

const char *const kOperations[] = {
    "Connect", "RequestAircraft", "RequestAircraftFuel", "RequestAircraftPayload", "RequestAircraftRadios",
    "RequestSimDateTime", "SetAircraftFuel", "SetAircraftPayload", "SetAircraftRadios", "SetWeatherModeCustom",
    "SetXPWeather", "SetXPWind", "SetWeatherMetar", "SetNewWeather", "SetWeatherTheme", "SetWind",
    "WriteData14", "WriteData15", "ShowText",
};

// The folders the settings point at, made once.
struct Folders
{
    QTemporaryDir root;
    QString themesWritable;
    QString noThemes;
    QString themesBlocked;
    QString client;
};

Folders *g_folders = nullptr;

class Settings : public ServerSettings
{
public:
    QString ip() const override { return QStringLiteral("127.0.0.1"); }
    int port() const override { return 23500; }
    int portUdp() const override { return 7744; }
    int interfaceType() const override { return 1; }
    QString pathFs() const override { return simFolder; }
    QString installPath() const override { return g_folders->client; }
    int logLevel() const override { return 0; }
    ServerLimits limits() const override
    {
        ServerLimits limits;
        limits.maxMessageBytes = kMaxMessageBytes;
        return limits;
    }

    QString simFolder;
};

class Connection : public RequestConnection
{
public:
    qint64 sendMessage(const FsbMessage &message) override
    {
        answers.push_back(message);
        return message.toWire().size();
    }
    void log(const QString &, int) override {}
    FsInterfaceBase *simInterface() const override { return link.get(); }
    const ServerSettings *settings() const override { return withSettings ? &settingsValue : nullptr; }
    int udpPort() const override { return port; }
    void notify(Notice, const QString &) override {}
    UdpTargets &udpTargets() override { return targets; }

    std::vector<FsbMessage> answers;
    UdpTargets targets;
    std::unique_ptr<ScriptedInterface> link;
    Settings settingsValue;
    bool withSettings = true;
    int port = 7744;
};

void setUp(Connection &connection, std::uint8_t setup)
{
    const int result = kLinkResults[setup & 7];
    if ((setup & 8) == 0) {
        connection.link = std::make_unique<ScriptedInterface>();
        for (const char *operation : kOperations)
            connection.link->setResult(QLatin1String(operation), result);
    }
    connection.withSettings = (setup & 16) == 0;
    connection.port = (setup & 32) ? 0 : 7744;
    const QString folders[] = {g_folders->themesWritable, g_folders->noThemes, g_folders->themesBlocked,
                               g_folders->themesWritable};
    connection.settingsValue.simFolder = folders[setup >> 6];
}

// Each answer goes out as one whole frame that reads back as the same message, nothing over.
void checkWellFormed(const FsbMessage &answer)
{
    const QByteArray wire = answer.toWire();
    check(wire.size() == FsbMessage::kHeaderLength + answer.payloadRef().size());
    FrameReader reader;
    reader.feed(wire);
    FrameEvent event;
    check(reader.next(event));
    check(event.kind == FrameEvent::Message);
    check(event.message.command() == answer.command());
    check(event.message.messageId() == answer.messageId());
    check(event.message.payloadRef() == answer.payloadRef());
    check(!reader.next(event));
    check(!reader.hasIncompleteMessage());
}

// A message gets at most two answers (a handshake with its version notice); a request or a
// write is answered with its own id, as data or as its error.
void checkAnswers(const FsbMessage &message, const std::vector<FsbMessage> &answers, std::size_t before)
{
    check(answers.size() - before <= 2);
    for (std::size_t i = before; i < answers.size(); ++i)
        checkWellFormed(answers[i]);
    if (answers.size() == before)
        return;
    const FsbMessage &first = answers[before];
    switch (message.command()) {
    case FsbMessage::HELO:
        check(first.command() == FsbMessage::HELO && first.messageId() == 1);
        break;
    case FsbMessage::COFS:
        check(first.command() == FsbMessage::COFS);
        check(first.messageId() == 81 || first.messageId() == 82);
        break;
    case FsbMessage::REQUEST:
    case FsbMessage::WRIT:
        check(answers.size() - before == 1);
        check(first.command() == FsbMessage::ANSW || first.command() == FsbMessage::ERROR_ANSWER);
        check(first.messageId() == message.messageId());
        break;
    default:
        check(answers.size() - before == 1);
        check(first.command() == FsbMessage::ANSW && first.messageId() == 88);
        break;
    }
}

// False once a header announced more than the limit: the connection ends there.
bool drain(FrameReader &reader, MessageRouter &router, Connection &connection)
{
    FrameEvent event;
    while (reader.next(event)) {
        if (event.kind == FrameEvent::TooLarge)
            return false;
        if (event.kind != FrameEvent::Message)
            continue;
        const std::size_t before = connection.answers.size();
        router.dispatch(event.message);
        checkAnswers(event.message, connection.answers, before);
    }
    return true;
}

void silence(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The decoders report malformed fields and the handlers trace; at fuzzing rates that would
    // bury libFuzzer's own report. No display: the window lookup finds nothing, at once.
    platform::setDebugOutputSink([](const std::string &) {});
    qInstallMessageHandler(silence);
    qunsetenv("DISPLAY");
    new QCoreApplication(*argc, *argv); // the scripted link asks which thread is the main one

    g_folders = new Folders;
    check(g_folders->root.isValid());
    const QDir root(g_folders->root.path());
    g_folders->themesWritable = root.filePath(QStringLiteral("sim"));
    g_folders->noThemes = root.filePath(QStringLiteral("bare-sim"));
    g_folders->themesBlocked = root.filePath(QStringLiteral("blocked-sim"));
    g_folders->client = root.filePath(QStringLiteral("client"));
    check(root.mkpath(QStringLiteral("sim/Weather/themes")));
    check(root.mkpath(QStringLiteral("bare-sim")));
    // The theme files' names taken by folders: opening them for writing fails.
    check(root.mkpath(QStringLiteral("blocked-sim/Weather/themes/halvane_bridge.WTB")));
    check(root.mkpath(QStringLiteral("blocked-sim/Weather/themes/halvane_bridge.wt")));
    check(root.mkpath(QStringLiteral("client")));
    QFile ini(root.filePath(QStringLiteral("client/halvane.ini")));
    check(ini.open(QIODevice::WriteOnly));
    ini.write(QByteArray("[main]\nregion=EDDF\n\0after the NUL\n", 33));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    Connection connection;
    setUp(connection, data[0]);
    MessageRouter router(connection);
    router.setServerApiVersion(QStringLiteral("3.3"));

    const std::size_t pieceCount = std::min<std::size_t>(data[1] % 17, size - 2);
    const std::uint8_t *pieceBytes = data + 2;
    const char *stream = reinterpret_cast<const char *>(data + 2 + pieceCount);
    const std::size_t streamSize = size - 2 - pieceCount;

    FrameReader reader(kMaxMessageBytes);
    std::size_t at = 0;
    for (std::size_t k = 0; at < streamSize; ++k) {
        std::size_t length = streamSize - at;
        if (pieceCount > 0)
            length = std::min<std::size_t>(pieceBytes[k % pieceCount] % 128 + 1, length);
        // Each arrival its own allocation, so reading past one is caught.
        reader.feed(QByteArray(stream + at, static_cast<int>(length)));
        at += length;
        if (!drain(reader, router, connection))
            break;
        check(reader.heldBytes() <= heldBound(static_cast<qsizetype>(at)));
        // Drained, it holds a begun message at most, and no payload grows past the limit.
        check(reader.heldBytes() <= 2 * kMaxMessageBytes + 64);
    }
    return 0;
}
