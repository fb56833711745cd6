#include "fsbserverthread.h"
#include "protocoltexts.h"
#include "testbridge.h"
#include "testclient.h"
#include "waitforrelease.h"
#include "weatherthemewriter.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace {

const QByteArray kOk = "OK";

QByteArray ok(int id)
{
    return wire(FsbMessage::ANSW, static_cast<quint8>(id), kOk);
}

QByteArray error(int id, const QByteArray &text = "ERROR")
{
    return wire(FsbMessage::ERROR_ANSWER, static_cast<quint8>(id), text);
}

using protocoltexts::kFullWeather;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// What happened in one folder, by name, in order, as the kernel queued it: read after the fact,
// so no moment of the writer's is missed and nothing waits on time.
class FolderEvents
{
public:
    explicit FolderEvents(const QString &folder)
        : m_fd(inotify_init1(IN_NONBLOCK))
    {
        m_ok = m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_ALL_EVENTS) >= 0;
    }
    ~FolderEvents()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool isWatching() const { return m_ok; }

    // "MOVED_TO name", "MODIFY name", ...; a move's source and target share a cookie, shown as "#n".
    QStringList take()
    {
        static const QPair<quint32, const char *> kinds[] = {
            {IN_ACCESS, "ACCESS"},       {IN_MODIFY, "MODIFY"},         {IN_ATTRIB, "ATTRIB"},
            {IN_CLOSE_WRITE, "CLOSE_WRITE"}, {IN_CLOSE_NOWRITE, "CLOSE_NOWRITE"}, {IN_OPEN, "OPEN"},
            {IN_MOVED_FROM, "MOVED_FROM"}, {IN_MOVED_TO, "MOVED_TO"},   {IN_CREATE, "CREATE"},
            {IN_DELETE, "DELETE"},
        };
        QStringList events;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t size; (size = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                at += sizeof(inotify_event) + event->len;
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                for (const auto &kind : kinds) {
                    if (event->mask & kind.first) {
                        QString text = QLatin1String(kind.second) + QLatin1Char(' ') + name;
                        if (event->cookie)
                            text += QStringLiteral(" #%1").arg(event->cookie);
                        events << text;
                    }
                }
            }
        }
        return events;
    }

private:
    int m_fd;
    bool m_ok = false;
};

// Files this process writes may not grow past `bytes` while it lives, as on a full disk; root
// is held to it too.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        m_set = bytes > 0 && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    bool isSet() const { return m_set; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_set = false;
};

} // namespace

class tst_Writes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writes_data();
    void writes();
    void writesWithoutInterface();
    void textsNotReadWholeAreNotWritten_data();
    void textsNotReadWholeAreNotWritten();
    void activateWeatherAnswersBeforeItsSignal();
    void keyPressIsSignalledOnly();

    void themeFiles_data();
    void themeFiles();
    void themeFilesWrittenTogetherAreNeverMixed();
    void themeFilesAppearOnlyWhole();
    void slowThemeLoadHoldsUpNoOtherTheme();

private:
    Client &connectClient();

    std::unique_ptr<TestBridge> m_bridge;
    std::unique_ptr<Client> m_client;
};

void tst_Writes::init()
{
    m_bridge = std::make_unique<TestBridge>();
    QVERIFY(m_bridge->server().isListening());
}

void tst_Writes::cleanup()
{
    m_client.reset();
    m_bridge.reset();
}

Client &tst_Writes::connectClient()
{
    m_client = std::make_unique<Client>();
    // A failed connection shows as a missing answer in the test that asked for it.
    if (m_client->connectTo(m_bridge->port()))
        (void)QTest::qWaitFor([&] { return m_bridge->linkCount() > 0; }, 5000);
    return *m_client;
}

void tst_Writes::writes_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<QString>("argument"); // what the interface was handed, summed up

    using L = QList<QByteArray>;
    const QByteArray fuel = protocoltexts::kOneTank;
    const QByteArray payload = "NumOfStation=1:StationName=Pilot|Type=1|MaxWeight=250|Weight=170";
    const QByteArray radios = "comm1active=12250:comm1standby=11800:comm2active=11800:comm2standby=11800:"
                              "nav1active=10800:nav1standby=10800:nav2active=10800:nav2standby=10800:adf=385:transponder=1200";
    const QString radioValues = "12250,11800,11800,11800,10800,10800,10800,10800,1200,385,384";

    QTest::newRow("payload") << 4 << payload << "SetAircraftPayload" << 0 << L{ok(4)} << "Pilot=170";
    QTest::newRow("payload refused") << 4 << payload << "SetAircraftPayload" << 8 << L{error(4)} << "Pilot=170";
    QTest::newRow("fuel") << 3 << fuel << "SetAircraftFuel" << 0 << L{ok(3)} << "4=75";
    QTest::newRow("fuel not supported") << 3 << fuel << "SetAircraftFuel" << 200 << L{error(3)} << "4=75";
    QTest::newRow("custom weather") << 22 << QByteArray() << "SetWeatherModeCustom" << 0 << L{ok(22)} << "";
    QTest::newRow("custom weather fails") << 22 << QByteArray() << "SetWeatherModeCustom" << 8 << L{error(22)} << "";
    QTest::newRow("show text") << 20 << QByteArray("Cleared to land") << "ShowText" << 8 << L{ok(20)} << "";
    QTest::newRow("x-plane weather") << 9 << QByteArray("1:2:3") << "SetXPWeather" << 200 << L{ok(9)} << "9";
    QTest::newRow("x-plane weather, second kind") << 28 << QByteArray("1:2:3") << "SetXPWeather" << 200 << L{ok(28)} << "13";
    QTest::newRow("metar") << 8 << QByteArray("EDDF 121250Z 27015KT") << "SetWeatherMetar" << 0 << L{ok(8)}
                           << "EDDF 121250Z 27015KT";
    QTest::newRow("metar refused") << 8 << QByteArray("garbage") << "SetWeatherMetar" << 8 << L{error(8)} << "garbage";
    QTest::newRow("x-plane wind") << 13 << QByteArray("{alt=1000:dir=270:speed=15:turbulence=1:shearing=10:gustspeeds=25}")
                                  << "SetXPWind" << 200 << L{ok(13)} << "1";
    QTest::newRow("surface wind") << 6 << QByteArray("dir=270:speed=15.5:gust=25") << "SetWind" << 8 << L{ok(6)} << "270/15.5";
    QTest::newRow("calm surface wind") << 6 << QByteArray("dir=0:speed=0:gust=0") << "SetWind" << 0 << L{ok(6)} << "0/0";
    QTest::newRow("raw data 14") << 14 << QByteArray("a\0b", 3) << "WriteData14" << 200 << L{ok(14)} << "610062";
    QTest::newRow("raw data 15") << 15 << QByteArray("\xff") << "WriteData15" << 200 << L{ok(15)} << "ff";
    QTest::newRow("decimal number") << 17 << QByteArray("42") << "" << 0 << L{ok(17)} << "";
    QTest::newRow("radios") << 18 << radios << "SetAircraftRadios" << 0 << L{ok(18)} << radioValues;
    QTest::newRow("radios refused") << 18 << radios << "SetAircraftRadios" << 8 << L{error(18)} << radioValues;
    QTest::newRow("full weather") << 7 << kFullWeather << "SetNewWeather" << 0 << L{ok(7)} << "";
    QTest::newRow("full weather refused") << 7 << kFullWeather << "SetNewWeather" << 8 << L{error(7)} << "";
    QTest::newRow("theme") << 10 << QByteArray("Stormy") << "SetWeatherTheme" << 0 << L{ok(10)} << "Stormy";
    QTest::newRow("theme refused") << 10 << QByteArray("Nope") << "SetWeatherTheme" << 8 << L{error(10)} << "Nope";
    QTest::newRow("unknown id") << 99 << QByteArray("x") << "" << 0 << L{} << "";
    QTest::newRow("read-only id") << 2 << QByteArray() << "" << 0 << L{} << "";
}

void tst_Writes::writes()
{
    QFETCH(int, id);
    QFETCH(QByteArray, payload);
    QFETCH(QString, operation);
    QFETCH(int, result);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QString, argument);

    Client &client = connectClient();
    ScriptedInterface *link = m_bridge->link(0);
    QVERIFY(link);
    if (!operation.isEmpty())
        link->setResult(operation, result);
    client.send(wire(FsbMessage::WRIT, static_cast<quint8>(id), payload));
    QCOMPARE(client.drain(), answers);
    if (!operation.isEmpty()) {
        QCOMPARE(link->count(operation), 1);
        if (operation != QLatin1String("ShowText"))
            QCOMPARE(link->lastArgument(operation), argument);
    }
    // Nothing else reached the simulator.
    QCOMPARE(link->calls().size(), operation.isEmpty() ? 0 : 1);
}

void tst_Writes::writesWithoutInterface()
{
    m_bridge->setMakesLinks(false);
    Client &client = connectClient();
    client.send(wire(FsbMessage::WRIT, 3, "NumOfStation=0:FuelWeight=1") + wire(FsbMessage::WRIT, 6, "a=1:b=2:c=3")
                + wire(FsbMessage::WRIT, 8, "EDDF") + wire(FsbMessage::WRIT, 18, "") + wire(FsbMessage::WRIT, 20, "hi")
                + wire(FsbMessage::WRIT, 14, "x") + wire(FsbMessage::WRIT, 10, "theme"));
    QCOMPARE(client.drain(), (QList<QByteArray>{error(3), ok(6), error(8), error(18), ok(20), ok(14), error(10)}));
}

// Nothing reaches the simulator; the writes whose result counts answer their error, the others
// keep the "OK" clients rely on; a warning names the write and why.
void tst_Writes::textsNotReadWholeAreNotWritten_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("why");

    const QString emptyText = QStringLiteral("empty text");
    QTest::newRow("fuel, empty") << 3 << QByteArray() << error(3) << emptyText;
    QTest::newRow("fuel, fewer tanks than announced")
        << 3 << QByteArray("NumOfStation=2:FuelWeight=6.7:StationID=4|Name=C|Capacity=20|Level=75") << error(3)
        << "NumOfStation=2 but 1 tank field follows";
    QTest::newRow("fuel, a tank's part shorter than its key")
        << 3 << QByteArray("NumOfStation=1:FuelWeight=6.7:StationID=4|Name=C|Capacity=20|L") << error(3)
        << "Error in Wind::ToWind - invalid string position";
    QTest::newRow("payload, empty") << 4 << QByteArray() << error(4) << emptyText;
    QTest::newRow("payload, fewer stations than announced")
        << 4 << QByteArray("NumOfStation=2:StationName=Pilot|Type=1|MaxWeight=250|Weight=170") << error(4)
        << "NumOfStation=2 but 1 station field follows";
    QTest::newRow("radios, empty") << 18 << QByteArray() << error(18) << emptyText;
    QTest::newRow("radios, fields shorter than their keys")
        << 18 << QByteArray("c:c:c:c:c:c:c:c:c:c") << error(18) << "field 1 (comm1active) does not hold a whole number";
    QTest::newRow("fuel naming no tank") << 3 << QByteArray("x") << error(3)
                                         << "the text does not begin with NumOfStation and FuelWeight";
    QTest::newRow("fuel, a tank of three parts")
        << 3 << QByteArray("NumOfStation=1:FuelWeight=6.7:StationID=4|Name=C|Level=75") << error(3)
        << "tank field 1 has 3 parts, not StationID|Name|Capacity|Level";
    QTest::newRow("payload, a station of two parts")
        << 4 << QByteArray("NumOfStation=2:StationName=Pilot|Type=1|MaxWeight=250|Weight=170:StationName=Bag|Weight=9")
        << error(4) << "station field 2 has 2 parts, not StationName|Type|MaxWeight|Weight";
    QTest::newRow("radios, one field") << 18 << QByteArray("comm1active=12345") << error(18)
                                       << "the text has 1 of the ten radio fields";
    QTest::newRow("radios, a word") << 18 << QByteArray("x") << error(18) << "the text has 1 of the ten radio fields";
    QTest::newRow("radios, com out of band")
        << 18
        << QByteArray("comm1active=12250:comm1standby=11800:comm2active=11800:comm2standby=14000:nav1active=10800:"
                      "nav1standby=10800:nav2active=10800:nav2standby=10800:adf=385:transponder=1200")
        << error(18) << "comm2standby 14000 is outside 11800-13699 (118.00-136.99 MHz)";
    QTest::newRow("radios, squawk not octal")
        << 18
        << QByteArray("comm1active=12250:comm1standby=11800:comm2active=11800:comm2standby=11800:nav1active=10800:"
                      "nav1standby=10800:nav2active=10800:nav2standby=10800:adf=385:transponder=1290")
        << error(18) << "transponder 1290 is outside 0000-7777 (four octal digits)";
    QTest::newRow("full weather, empty") << 7 << QByteArray() << error(7) << emptyText;
    QTest::newRow("full weather, no header") << 7 << QByteArray("{}") << error(7)
                                             << "Error in ToNewWeather::FromString - invalid vector<T> subscript";
    QTest::newRow("surface wind, empty") << 6 << QByteArray() << ok(6) << emptyText;
    QTest::newRow("surface wind, direction only") << 6 << QByteArray("270") << ok(6)
                                                  << "the wind text does not have its three fields";
    QTest::newRow("surface wind, four fields") << 6 << QByteArray("dir=270:speed=15:gust=25:x=1") << ok(6)
                                               << "the wind text does not have its three fields";
    QTest::newRow("surface wind, fields shorter than their keys")
        << 6 << QByteArray("d:s:e") << ok(6) << "Error in Wind::ToWind - invalid string position";
    QTest::newRow("x-plane weather, empty") << 9 << QByteArray() << ok(9) << emptyText;
    QTest::newRow("x-plane weather 2, empty") << 28 << QByteArray() << ok(28) << emptyText;
    QTest::newRow("x-plane wind, empty") << 13 << QByteArray() << ok(13) << emptyText;
    QTest::newRow("x-plane wind, fields shorter than their keys")
        << 13 << QByteArray("{a:b:c:d:e:f}") << ok(13) << "Error in XPWeather::Wind - invalid string position";
}

void tst_Writes::textsNotReadWholeAreNotWritten()
{
    QFETCH(int, id);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, answer);
    QFETCH(QString, why);

    QSignalSpy log(&m_bridge->server(), &FSBServer::sigDebugString);
    Client &client = connectClient();
    ScriptedInterface *link = m_bridge->link(0);
    QVERIFY(link);
    client.send(wire(FsbMessage::WRIT, static_cast<quint8>(id), payload));
    QCOMPARE(client.drain(), QList<QByteArray>{answer});
    QCOMPARE(link->calls(), QStringList());
    QStringList warnings;
    for (const QList<QVariant> &line : log) {
        if (line.at(1).toInt() == LogLevel::Warning)
            warnings << line.at(0).toString();
    }
    QCOMPARE(warnings, QStringList{QStringLiteral("(ServerThread) - WRIT %1 not written: %2").arg(id).arg(why)});
}

void tst_Writes::activateWeatherAnswersBeforeItsSignal()
{
    Client &client = connectClient();
    FSBServerThread *thread = nullptr;
    QTRY_VERIFY((thread = m_bridge->server().findChildren<FSBServerThread *>().value(0)));
    std::atomic<int> jobsAtSignal{-1};
    connect(thread, &FSBServerThread::sigActivateWeather, this, [&] { jobsAtSignal = thread->jobsCount(); },
            Qt::DirectConnection);
    client.send(wire(FsbMessage::WRIT, 16, "anything"));
    QCOMPARE(client.drain(), QList<QByteArray>{ok(16)});
    // The "OK" had been sent, and counted off, when the signal went out.
    QCOMPARE(jobsAtSignal.load(), 0);
}

void tst_Writes::keyPressIsSignalledOnly()
{
    Client &client = connectClient();
    FSBServerThread *thread = nullptr;
    QTRY_VERIFY((thread = m_bridge->server().findChildren<FSBServerThread *>().value(0)));
    QSignalSpy keys(thread, &FSBServerThread::sigSimulatedKeyPressed);
    client.send(wire(FsbMessage::WRIT, 86, "F10"));
    QCOMPARE(client.drain(), QList<QByteArray>{});
    QTRY_COMPARE(keys.size(), 1);
    QCOMPARE(keys.at(0).at(0).toString(), QStringLiteral("F10"));
    // Its message is never answered, so the connection's count stays raised by one.
    QCOMPARE(thread->jobsCount(), 1);
}

void tst_Writes::themeFiles_data()
{
    QTest::addColumn<bool>("makeThemesFolder");
    QTest::addColumn<QString>("blockedFile"); // a folder stands where this file should go; or "read-only"
    QTest::addColumn<int>("fileSizeLimit");   // bytes a file may grow to while it is written; 0: none
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray withNul("theme\0data\r\n", 12);
    const QByteArray cannotWrite = error(11, "ERROR CAN NOT WRITE FILE");
    QTest::newRow("written") << true << "" << 0 << withNul << ok(11);
    QTest::newRow("empty payload") << true << "" << 0 << QByteArray() << ok(11);
    QTest::newRow("no themes folder") << false << "" << 0 << withNul << error(11, "ERROR, WRONG FS PATH");
    QTest::newRow("data file cannot be written") << true << WeatherThemeWriter::kDataFileName << 0 << withNul
                                                 << cannotWrite;
    QTest::newRow("description cannot be written") << true << WeatherThemeWriter::kDescriptionFileName << 0 << withNul
                                                   << cannotWrite;
    QTest::newRow("read-only data file") << true << "read-only" << 0 << withNul << cannotWrite;
    QTest::newRow("data cut short, as on a full disk") << true << "" << 64 * 1024 << QByteArray(256 * 1024, 'n')
                                                       << cannotWrite;
}

void tst_Writes::themeFiles()
{
    QFETCH(bool, makeThemesFolder);
    QFETCH(QString, blockedFile);
    QFETCH(int, fileSizeLimit);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, answer);

    // Read-only: the data file's own permission, which root does not need.
    const bool readOnly = blockedFile == QLatin1String("read-only");
    if (readOnly) {
        if (geteuid() == 0)
            QSKIP("root writes a read-only file");
        blockedFile.clear();
    }
    const QString sim = m_bridge->folder() + QStringLiteral("/sim");
    const QString themes = sim + QStringLiteral("/Weather/themes/");
    const QString dataPath = themes + QLatin1String(WeatherThemeWriter::kDataFileName);
    const QString descriptionPath = themes + QLatin1String(WeatherThemeWriter::kDescriptionFileName);
    QVERIFY(QDir().mkpath(makeThemesFolder ? themes : sim));
    // The theme written before, which a failed write must leave as it was.
    const QByteArray previousData("previous theme\0\x01", 16);
    const QByteArray previousDescription("[Main]\nTitle = \"Previous\"\n");
    if (makeThemesFolder) {
        QVERIFY(blockedFile == QLatin1String(WeatherThemeWriter::kDataFileName) ? QDir().mkpath(dataPath)
                                                                                  : writeFile(dataPath, previousData));
        QVERIFY(blockedFile == QLatin1String(WeatherThemeWriter::kDescriptionFileName)
                    ? QDir().mkpath(descriptionPath)
                    : writeFile(descriptionPath, previousDescription));
        if (readOnly)
            QVERIFY(QFile::setPermissions(dataPath, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    m_bridge->settings().setPathFs(sim);
    QSignalSpy log(&m_bridge->server(), &FSBServer::sigDebugString);

    Client &client = connectClient();
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    {
        const FileSizeLimit limit(static_cast<rlim_t>(fileSizeLimit));
        QCOMPARE(limit.isSet(), fileSizeLimit > 0);
        client.send(wire(FsbMessage::WRIT, 11, payload));
        QCOMPARE(client.drain(), QList<QByteArray>{answer});
    }
    ScriptedInterface *link = m_bridge->link(0);

    QStringList lines;
    for (const QList<QVariant> &line : log)
        lines << QStringLiteral("%1 %2").arg(line.at(1).toInt()).arg(line.at(0).toString());
    QVERIFY(lines.contains(QStringLiteral("1 (ServerThread) - Set Weather theme request")));
    if (makeThemesFolder) {
        // Nothing but the two files, whatever became of the write: no temporary copy is left.
        QCOMPARE(QDir(themes).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{WeatherThemeWriter::kDataFileName, WeatherThemeWriter::kDescriptionFileName}));
    }

    if (answer == ok(11)) {
        QCOMPARE(readFile(dataPath), payload);
        const QByteArray description = readFile(descriptionPath);
        const QRegularExpression form(QStringLiteral(
            "^\\[Main\\]\nTitle = \"Halvane-Bridge\"\nDescription = \"[^\"\n]+\\. Size:  Date: "
            "(\\w{3} \\w{3} \\d{1,2} \\d\\d:\\d\\d:\\d\\d \\d{4}) GMT\"\nVersion = 9\\.00$"));
        const QRegularExpressionMatch match = form.match(QString::fromUtf8(description));
        QVERIFY2(match.hasMatch(), description.constData());
        const QDateTime written = QLocale::c().toDateTime(match.captured(1), QStringLiteral("ddd MMM d hh:mm:ss yyyy"));
        QVERIFY(written.isValid());
        QVERIFY(written >= QDateTime(before.date(), before.time()));
        QCOMPARE(link->lastArgument(QStringLiteral("SetWeatherTheme")), dataPath);
        QVERIFY(lines.contains(QStringLiteral("1 (ServerThread) - Set weather theme ") + dataPath));
        return;
    }
    QCOMPARE(link->count(QStringLiteral("SetWeatherTheme")), 0);
    if (!makeThemesFolder) {
        QVERIFY(lines.contains(QStringLiteral("3 (ServerThread) - Directory not found ") + themes));
        QVERIFY(!QFile::exists(dataPath));
        return;
    }
    const QString failedPath = themes + (blockedFile.isEmpty() ? QLatin1String(WeatherThemeWriter::kDataFileName) : blockedFile);
    QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
        return line.startsWith(QStringLiteral("3 (ServerThread) - Failed to open") + failedPath + QStringLiteral(" for write: "));
    }));
    // A file that failed keeps its previous content; the data file, in place before the
    // description is tried, stays new when only the description failed.
    if (blockedFile == QLatin1String(WeatherThemeWriter::kDescriptionFileName))
        QCOMPARE(readFile(dataPath), payload);
    else if (blockedFile != QLatin1String(WeatherThemeWriter::kDataFileName))
        QCOMPARE(readFile(dataPath), previousData);
    if (blockedFile != QLatin1String(WeatherThemeWriter::kDescriptionFileName))
        QCOMPARE(readFile(descriptionPath), previousDescription);
}

// Two clients sending themes at once: each simulator load must see its own client's file.
void tst_Writes::themeFilesWrittenTogetherAreNeverMixed()
{
    const QString sim = m_bridge->folder() + QStringLiteral("/sim");
    QVERIFY(QDir().mkpath(sim + QStringLiteral("/Weather/themes")));
    m_bridge->settings().setPathFs(sim);

    Client a;
    Client b;
    QVERIFY(a.connectTo(m_bridge->port()));
    QTRY_COMPARE(m_bridge->linkCount(), 1);
    QVERIFY(b.connectTo(m_bridge->port()));
    QTRY_COMPARE(m_bridge->linkCount(), 2);

    const QByteArray payloadA(512 * 1024, 'a');
    const QByteArray payloadB(256 * 1024, 'b');
    // The other client may have put its theme in place by the time the link loads: the file is
    // then that theme, whole.
    std::atomic<int> mismatches{0};
    auto expect = [&](ScriptedInterface *link) {
        link->onSetWeatherTheme = [&mismatches, payloadA, payloadB](const std::string &path) {
            const QByteArray found = readFile(QString::fromStdString(path));
            if (found != payloadA && found != payloadB)
                ++mismatches;
        };
    };
    expect(m_bridge->link(0));
    expect(m_bridge->link(1));

    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        a.send(wire(FsbMessage::WRIT, 11, payloadA));
        b.send(wire(FsbMessage::WRIT, 11, payloadB));
    }
    QVERIFY(a.waitFor(kRounds, 30000));
    QVERIFY(b.waitFor(kRounds, 30000));
    QCOMPARE(m_bridge->link(0)->count(QStringLiteral("SetWeatherTheme")), kRounds);
    QCOMPARE(m_bridge->link(1)->count(QStringLiteral("SetWeatherTheme")), kRounds);
    QCOMPARE(mismatches.load(), 0);
}

// The files' lock is no longer held once they are in place: a link that takes its time to load
// a theme keeps no other client's theme waiting.
void tst_Writes::slowThemeLoadHoldsUpNoOtherTheme()
{
    const QString sim = m_bridge->folder() + QStringLiteral("/sim");
    QVERIFY(QDir().mkpath(sim + QStringLiteral("/Weather/themes")));
    m_bridge->settings().setPathFs(sim);
    Client slow;
    Client other;
    QVERIFY(slow.connectTo(m_bridge->port()));
    QTRY_COMPARE(m_bridge->linkCount(), 1);
    QVERIFY(other.connectTo(m_bridge->port()));
    QTRY_COMPARE(m_bridge->linkCount(), 2);
    std::atomic<bool> loading{false};
    std::atomic<bool> release{false};
    m_bridge->link(0)->onSetWeatherTheme = [&](const std::string &) {
        loading = true;
        waitForRelease(release);
    };

    slow.send(wire(FsbMessage::WRIT, 11, "slow theme"));
    QTRY_VERIFY(loading.load());
    other.send(wire(FsbMessage::WRIT, 11, "other theme"));
    const bool otherAnswered = other.waitFor(1, 2000);
    release = true;
    QVERIFY(otherAnswered);
    QCOMPARE(other.received(), QList<QByteArray>{ok(11)});
    QCOMPARE(readFile(sim + QStringLiteral("/Weather/themes/") + QLatin1String(WeatherThemeWriter::kDataFileName)),
             QByteArray("other theme"));
    QCOMPARE(slow.drain(), QList<QByteArray>{ok(11)});
}

// A reader that opens either file at any moment finds the previous theme or the new one whole:
// the files are never written where they stand, only renamed there from the same folder.
void tst_Writes::themeFilesAppearOnlyWhole()
{
    const QString themes = m_bridge->folder() + QStringLiteral("/sim/Weather/themes/");
    QVERIFY(QDir().mkpath(themes));
    const QString data = QLatin1String(WeatherThemeWriter::kDataFileName);
    const QString description = QLatin1String(WeatherThemeWriter::kDescriptionFileName);
    QVERIFY(writeFile(themes + data, "previous theme"));
    QVERIFY(writeFile(themes + description, "previous description"));
    m_bridge->settings().setPathFs(m_bridge->folder() + QStringLiteral("/sim"));
    Client &client = connectClient();

    FolderEvents events(themes);
    QVERIFY(events.isWatching());
    const QByteArray payload(4 * 1024 * 1024, 'w');
    client.send(wire(FsbMessage::WRIT, 11, payload));
    QCOMPARE(client.drain(), QList<QByteArray>{ok(11)});
    const QStringList seen = events.take();

    for (const QString &target : {data, description}) {
        const QStringList onTarget = seen.filter(QRegularExpression(QStringLiteral("^\\w+ %1( |$)").arg(QRegularExpression::escape(target))));
        QVERIFY2(onTarget.size() == 1 && onTarget.first().startsWith(QStringLiteral("MOVED_TO ")),
                 qPrintable(onTarget.join(QStringLiteral(", "))));
        // Its source was in the same folder: the move's other half, same cookie, another name.
        const QString cookie = onTarget.first().section(QLatin1Char(' '), -1);
        const QStringList from = seen.filter(QRegularExpression(QStringLiteral("^MOVED_FROM \\S+ %1$").arg(cookie)));
        QCOMPARE(from.size(), 1);
        QVERIFY(from.first() != QStringLiteral("MOVED_FROM %1 %2").arg(target, cookie));
    }
    QCOMPARE(readFile(themes + data), payload);
    QCOMPARE(QDir(themes).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), (QStringList{data, description}));
}

QTEST_GUILESS_MAIN(tst_Writes)
#include "tst_writes.moc"
