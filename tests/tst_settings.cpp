/*
 * Checks the Settings store against an INI file in the working folder: defaults when no file
 * exists, round trips between objects, how malformed numbers and limits are read, use from two
 * threads, and whether the shipped sample matches the keys Settings knows. init moves each test
 * into a fresh temporary folder and cleanup returns to the previous one, so every test starts
 * without a file and nothing carries over between tests. Most tests either write the INI by hand
 * with QFile and then build a Settings to read it, or write through one Settings object and then
 * check the raw text or a QSettings view of the same file.
 */
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

// Each slot is a test run by the QtTest main at the end; each _data slot feeds rows to the slot of
// the same name without that suffix.
class tst_Settings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void defaultsWithoutFile();
    void valuesPersistAcrossObjects();
    void fileIsInTheWorkingFolder();
    void textThatIsNotANumberReadsZero();
    void numbersAsWritten_data();
    void numbersAsWritten();
    void readsWhileAnotherThreadWrites();
    void programSwitches_data();
    void programSwitches();
    void anotherIniAndItsLogFile();
    void limits_data();
    void limits();
    void limitsWrittenUnderTheirSection();
    void sampleGivesWhatItShows();
    void sampleHoldsEveryKey();

private:
    // Owned by the test object between init and cleanup and null outside a test; its path is the
    // working folder, so the relative file names used in the tests land inside it.
    QTemporaryDir *m_dir = nullptr;
    // Working folder from before init, restored by cleanup before the temporary folder is deleted.
    QString m_previousDir;
};

void tst_Settings::init()
{
    m_previousDir = QDir::currentPath();
    // A new temporary folder per test means no INI written by an earlier test is ever seen.
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // The tests open the INI by a bare relative name, so changing the current folder is what
    // points both them and Settings at the isolated folder.
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void tst_Settings::cleanup()
{
    // The folder is left first so that it is no longer the working folder when QTemporaryDir
    // removes it.
    QDir::setCurrent(m_previousDir);
    delete m_dir;
    m_dir = nullptr;
}

void tst_Settings::defaultsWithoutFile()
{
    // No INI exists in the fresh folder, so every getter below returns its built-in value.
    Settings settings;
    QCOMPARE(settings.ip(), QStringLiteral("192.168.2.40"));
    QCOMPARE(settings.port(), 23500);
    QCOMPARE(settings.interfaceType(), 1);
    QCOMPARE(settings.portUdp(), 7744);
    QCOMPARE(settings.pathFs(), QStringLiteral("./"));
    QCOMPARE(settings.windowGeometry(), QByteArray());
    QCOMPARE(settings.windowState(), QByteArray());
    QCOMPARE(settings.installPath(), QStringLiteral("C:/Program Files (x86)/Halvane 3.0"));
    QCOMPARE(settings.flightGearHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.flightGearPort(), 5401);
    QCOMPARE(settings.xplaneHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.xplanePort(), 49000);
    QCOMPARE(settings.xplaneLocalPort(), 0);
    QCOMPARE(settings.logLevel(), LogLevel::Info);
    QCOMPARE(settings.logFileEnabled(), true);
    QCOMPARE(settings.minimizeToTray(), false);
    QCOMPARE(settings.startServerOnLaunch(), false);
    // The log file sits in the working folder by default; joining with the temporary path makes
    // the expected value absolute.
    QCOMPARE(settings.logFilePath(), QDir(m_dir->path()).filePath(QStringLiteral("halvane_bridge.log")));
}

void tst_Settings::valuesPersistAcrossObjects()
{
    // The zero byte and the 0xff byte make the comparison show that binary geometry comes back
    // whole, not cut at the zero.
    const QByteArray geometry("\x01\x02\x00\xff", 4);
    {
        // The inner scope ends the writer before the file is opened, so everything Settings writes
        // must be on disk by then.
        Settings settings;
        settings.setIp(QStringLiteral("127.0.0.1"));
        settings.setPort(4000);
        settings.setInterfaceType(3);
        settings.setPortUdp(9000);
        settings.setPathFs(QStringLiteral("/sim"));
        settings.setWindowGeometry(geometry);
        settings.setWindowState(QByteArray("state"));
        settings.setInstallPath(QStringLiteral("/opt/halvane"));
        settings.setFlightGearHost(QStringLiteral("fg.local"));
        settings.setFlightGearPort(5555);
        // An empty host is stored as an empty value (host=) and read back empty, not replaced by
        // its default.
        settings.setXPlaneHost(QString());
        settings.setXPlanePort(49001);
        settings.setXPlaneLocalPort(49005);
    }
    QFile file(QStringLiteral("halvane_bridge.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("[interface]"));
    QVERIFY(text.contains("[main]"));
    QVERIFY(text.contains("port=4000"));
    // The expected text lists each section's keys one per line in sorted order, so these
    // substrings pin the section names and the exact key spellings.
    QVERIFY(text.contains("[flightgear]\nhost=fg.local\nport=5555"));
    QVERIFY(text.contains("[xplane]\nhost=\nlocalport=49005\nport=49001"));

    // A second object reading the same file sees every value the first one wrote.
    Settings settings;
    QCOMPARE(settings.ip(), QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.port(), 4000);
    QCOMPARE(settings.interfaceType(), 3);
    QCOMPARE(settings.portUdp(), 9000);
    QCOMPARE(settings.pathFs(), QStringLiteral("/sim"));
    QCOMPARE(settings.windowGeometry(), geometry);
    QCOMPARE(settings.windowState(), QByteArray("state"));
    QCOMPARE(settings.installPath(), QStringLiteral("/opt/halvane"));
    QCOMPARE(settings.flightGearHost(), QStringLiteral("fg.local"));
    QCOMPARE(settings.flightGearPort(), 5555);
    QCOMPARE(settings.xplaneHost(), QString());
    QCOMPARE(settings.xplanePort(), 49001);
    QCOMPARE(settings.xplaneLocalPort(), 49005);
}

void tst_Settings::fileIsInTheWorkingFolder()
{
    {
        Settings settings;
        settings.setPort(1111);
    }
    // The file is created in the folder that was current when the object was built.
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("halvane_bridge.ini"))));
    QTemporaryDir other;
    // A second empty folder: the new object finds no file there, so it reads the default port and
    // not the 1111 written before.
    QVERIFY(QDir::setCurrent(other.path()));
    Settings settings;
    QCOMPARE(settings.port(), 23500);
    // The file's folder is compared with the canonical form of the other folder, so the path
    // Settings reports must already be resolved.
    QCOMPARE(QFileInfo(settings.fileName()).absolutePath(), QFileInfo(other.path()).canonicalFilePath());
}

void tst_Settings::textThatIsNotANumberReadsZero()
{
    QFile file(QStringLiteral("halvane_bridge.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // port and portudp are not whole numbers while interfacetype is, so a bad value turns to 0
    // only for its own key.
    file.write("[interface]\nport=abc\nportudp=12x\ninterfacetype=2\n");
    file.close();
    Settings settings;
    QCOMPARE(settings.port(), 0);
    QCOMPARE(settings.portUdp(), 0);
    QCOMPARE(settings.interfaceType(), 2);
}

void tst_Settings::numbersAsWritten_data()
{
    // The columns are the line written under [interface], the key asked about, whether
    // unreadNumber reports it, and the text it must report.
    QTest::addColumn<QByteArray>("line"); // under [interface]
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("unread");
    QTest::addColumn<QString>("written");
    QTest::newRow("number") << QByteArray("port=23501") << "port" << false << QString();
    QTest::newRow("negative number") << QByteArray("interfacetype=-1") << "interfacetype" << false << QString();
    // A key absent from the file is not a refusal; only a present value that fails to read counts.
    QTest::newRow("not stored") << QByteArray("ip=127.0.0.1") << "portudp" << false << QString();
    QTest::newRow("text") << QByteArray("port=abc") << "port" << true << "abc";
    QTest::newRow("trailing letters") << QByteArray("portudp=12x") << "portudp" << true << "12x";
    // An empty value counts as unread and is reported as the empty text.
    QTest::newRow("empty") << QByteArray("interfacetype=") << "interfacetype" << true << "";
    // QSettings reads an unquoted comma value as a list; the number read refuses it, yet the
    // report still gives the text 1,2.
    QTest::newRow("read as a list") << QByteArray("port=1,2") << "port" << true << "1,2";
}

// A refusal names what the user wrote, not the 0 the getter reads.
void tst_Settings::numbersAsWritten()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, key);
    QFETCH(bool, unread);
    QFETCH(QString, written);
    QFile file(QStringLiteral("halvane_bridge.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[interface]\n" + line + "\n");
    file.close();
    // A temporary Settings reads the file; the optional is empty for a value that reads as a
    // number or is absent.
    const std::optional<QString> asWritten = Settings().unreadNumber(key);
    QCOMPARE(bool(asWritten), unread);
    QCOMPARE(asWritten.value_or(QString()), written);
}

// Connection threads read while the window writes; the store must stay whole.
void tst_Settings::readsWhileAnotherThreadWrites()
{
    Settings settings;
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    // The reader loops until stop, counting any read that lacks the /install/ prefix; a torn or
    // half-written string would fail that test.
    QThread *reader = QThread::create([&] {
        while (!stop) {
            const QString path = settings.installPath();
            if (!path.startsWith(QLatin1String("/install/")))
                ++badReads;
        }
    });
    // Set before the reader starts, so even its first read must see a path of the right form.
    settings.setInstallPath(QStringLiteral("/install/0"));
    reader->start();
    for (int i = 1; i < 2000; ++i) {
        settings.setInstallPath(QStringLiteral("/install/%1").arg(i));
        // A second key written between install-path writes makes the store change in more than one
        // place while reads go on.
        settings.setPathFs(QStringLiteral("/fs/%1").arg(i));
    }
    stop = true;
    reader->wait();
    delete reader;
    QCOMPARE(badReads.load(), 0);
    // After the loop, the last write (i = 1999) is the one read back.
    QCOMPARE(settings.installPath(), QStringLiteral("/install/1999"));
}

void tst_Settings::programSwitches_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("defaultValue");
    // Of the three switches, only the log file defaults to on.
    QTest::newRow("log file") << "main/logfile" << true;
    QTest::newRow("minimize to tray") << "main/minimizetotray" << false;
    QTest::newRow("start on launch") << "main/startserveronlaunch" << false;
}

void tst_Settings::programSwitches()
{
    QFETCH(QString, key);
    QFETCH(bool, defaultValue);
    // Maps the row's key to its getter, so one test body serves all three switches.
    const auto read = [&key](const Settings &settings) {
        if (key == QLatin1String("main/logfile"))
            return settings.logFileEnabled();
        if (key == QLatin1String("main/minimizetotray"))
            return settings.minimizeToTray();
        return settings.startServerOnLaunch();
    };
    {
        Settings settings;
        QCOMPARE(read(settings), defaultValue);
        if (key == QLatin1String("main/logfile"))
            settings.setLogFileEnabled(!defaultValue);
        else if (key == QLatin1String("main/minimizetotray"))
            settings.setMinimizeToTray(!defaultValue);
        else
            settings.setStartServerOnLaunch(!defaultValue);
    }
    // Stored under its key, read back by the next object.
    QSettings raw(QStringLiteral("halvane_bridge.ini"), QSettings::IniFormat);
    // A raw QSettings read shows the value went to the exact section/key of the row, not only
    // through the getter.
    QCOMPARE(raw.value(key).toBool(), !defaultValue);
    Settings again;
    QCOMPARE(read(again), !defaultValue);
}

void tst_Settings::anotherIniAndItsLogFile()
{
    QVERIFY(QDir().mkpath(QStringLiteral("config")));
    {
        // A path given to the constructor replaces the default INI name; the log then goes next to
        // that file.
        Settings settings(QStringLiteral("config/bridge.ini"));
        settings.setPort(23511);
        // For config/bridge.ini, the log keeps its default file name but moves into config, joined
        // with the working folder to be absolute.
        QCOMPARE(settings.logFilePath(), QDir(m_dir->path()).filePath(QStringLiteral("config/halvane_bridge.log")));
    }
    QVERIFY(QFile::exists(QStringLiteral("config/bridge.ini")));
    // No INI under the default name is created alongside when another path is given.
    QVERIFY(!QFile::exists(QStringLiteral("halvane_bridge.ini")));
    QCOMPARE(Settings(QStringLiteral("config/bridge.ini")).port(), 23511);
}

namespace {

// Flattens a ServerLimits in the fixed order the limits rows use, so one QCOMPARE covers all seven
// fields and a failure prints both lists.
QList<int> limitValues(const ServerLimits &limits)
{
    return {limits.maxClients,    limits.maxMessageBytes,      limits.maxBufferedBytes,         limits.maxUdpTargets,
            limits.keepAliveIdleSeconds, limits.keepAliveIntervalSeconds, limits.keepAliveProbes};
}

} // namespace

void tst_Settings::limits_data()
{
    QTest::addColumn<QByteArray>("section");
    // clients, message bytes, buffered bytes, UDP targets, idle, interval, probes
    QTest::addColumn<QList<int>>("expected");

    // The built-in limits, expected whenever a key is absent or refused.
    const QList<int> defaults{64, 16777216, 67108864, 8, 60, 10, 3};
    // Builds a [limits] section from each key's raw text, so a row can put any string in any key.
    auto section = [](const char *clients, const char *bytes, const char *buffered, const char *targets,
                      const char *idle, const char *interval, const char *probes) {
        return QByteArray("[limits]\nmaxclients=") + clients + "\nmaxmessagebytes=" + bytes + "\nmaxbufferedbytes="
               + buffered + "\nmaxudptargets=" + targets + "\nkeepaliveidle=" + idle + "\nkeepaliveinterval="
               + interval + "\nkeepaliveprobes=" + probes + "\n";
    };
    QTest::newRow("no section") << QByteArray() << defaults;
    QTest::newRow("every key") << section("5", "1000", "4000", "2", "30", "5", "9") << QList<int>{5, 1000, 4000, 2, 30, 5, 9};
    // Together with the past-the-ranges row, each bound is fixed by one value in and one out:
    // 99999999 against 100000000 for message bytes, 32767 against 32768 for idle and interval, 127
    // against 128 for probes; clients and buffered bytes run to the int maximum 2147483647.
    QTest::newRow("ends of the ranges") << section("1", "99999999", "2147483647", "1", "32767", "32767", "127")
                                        << QList<int>{1, 99999999, 2147483647, 1, 32767, 32767, 127};
    // Zero falls back just like a negative, so each limit must be at least 1.
    QTest::newRow("zero") << section("0", "0", "0", "0", "0", "0", "0") << defaults;
    QTest::newRow("negative") << section("-1", "-5", "-64", "-8", "-60", "-10", "-3") << defaults;
    // Unit suffixes, decimal fractions, hex and empty values all fall back.
    QTest::newRow("not numbers") << section("many", "12x", "64M", "", "1.5", "0x10", "three") << defaults;
    QTest::newRow("past the ranges") << section("2147483648", "100000000", "2147483648", "99999999999", "32768", "32768", "128")
                                     << defaults;
    // A refused key falls back on its own: message bytes and interval take 16777216 and 10 while
    // the other five keep the values written.
    QTest::newRow("one bad key spoils only itself") << section("7", "big", "65536", "3", "45", "-1", "5")
                                                    << QList<int>{7, 16777216, 65536, 3, 45, 10, 5};
}

void tst_Settings::limits()
{
    QFETCH(QByteArray, section);
    QFETCH(QList<int>, expected);
    QFile file(QStringLiteral("halvane_bridge.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // An [interface] section comes first, so the limits are read from a file that also has another
    // section; the no-section row writes only that.
    file.write("[interface]\nport=23500\n" + section);
    file.close();
    QCOMPARE(limitValues(Settings().limits()), expected);
}

void tst_Settings::limitsWrittenUnderTheirSection()
{
    ServerLimits limits;
    limits.maxClients = 3;
    limits.keepAliveProbes = 4;
    // setLimits is called on a temporary object, and the next line opens the file after that
    // object is gone.
    Settings().setLimits(limits);
    QSettings raw(QStringLiteral("halvane_bridge.ini"), QSettings::IniFormat);
    raw.beginGroup(QStringLiteral("limits"));
    // All seven fields are written even though only two differ from the defaults.
    QCOMPARE(raw.childKeys().size(), 7);
    QCOMPARE(raw.value(QStringLiteral("maxclients")).toInt(), 3);
    QCOMPARE(raw.value(QStringLiteral("keepaliveprobes")).toInt(), 4);
    // Read back through Settings, the whole struct equals what was set.
    QCOMPARE(limitValues(Settings().limits()), limitValues(limits));
}

namespace {

// The shipped sample, copied so that no test can change it.
QString sampleCopy()
{
    const QString copy = QStringLiteral("sample.ini");
    // Removed first because QFile::copy does not overwrite an existing file.
    QFile::remove(copy);
    // An empty result tells the callers the copy failed.
    return QFile::copy(QStringLiteral(HALVANE_SAMPLE_INI), copy) ? copy : QString();
}

// The keys the window writes itself: named in a comment, never set.
const QStringList kWindowKeys{QStringLiteral("main/windowgeometry"), QStringLiteral("main/windowstate")};

} // namespace

void tst_Settings::sampleGivesWhatItShows()
{
    const QString path = sampleCopy();
    QVERIFY(!path.isEmpty());
    // The sample is read through Settings exactly as a user's file would be.
    const Settings settings(path);
    QCOMPARE(settings.ip(), QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.port(), 23500);
    QCOMPARE(settings.portUdp(), 7744);
    // The sample's interface type, 0, differs from the built-in 1, so this value must come from
    // the file.
    QCOMPARE(settings.interfaceType(), 0);
    QCOMPARE(settings.pathFs(), QStringLiteral("./"));
    QCOMPARE(settings.installPath(), QStringLiteral("C:/Program Files (x86)/Halvane 3.0"));
    QCOMPARE(settings.logFileEnabled(), true);
    QCOMPARE(settings.minimizeToTray(), false);
    QCOMPARE(settings.startServerOnLaunch(), false);
    QCOMPARE(settings.flightGearHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.flightGearPort(), 5401);
    QCOMPARE(settings.xplaneHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.xplanePort(), 49000);
    QCOMPARE(settings.xplaneLocalPort(), 0);
    QCOMPARE(limitValues(settings.limits()), (QList<int>{64, 16777216, 67108864, 8, 60, 10, 3}));
    // No number in the sample may be refused.
    for (const char *key : {"port", "portudp", "interfacetype"})
        QVERIFY2(!settings.unreadNumber(QLatin1String(key)), key);

    // Each value as the line shows it, with nothing of a comment taken in.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QSettings raw(path, QSettings::IniFormat);
    QString section;
    int values = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Strips the brackets: [main] gives main.
            section = line.mid(1, line.size() - 2);
        } else if (!line.isEmpty() && !line.startsWith(QLatin1Char(';'))) {
            const int equals = line.indexOf(QLatin1Char('='));
            // Every line that is not a comment must be key=value with a non-empty key.
            QVERIFY2(equals > 0, qPrintable(line));
            const QString key = section + QLatin1Char('/') + line.left(equals);
            // Compared as strings, so quoting or a list value that QSettings reshapes would also
            // fail.
            QCOMPARE(raw.value(key).toString(), line.mid(equals + 1));
            ++values;
        }
    }
    // Counting value lines against allKeys catches a duplicate key, which QSettings would merge
    // into one.
    QCOMPARE(values, raw.allKeys().size());
}

void tst_Settings::sampleHoldsEveryKey()
{
    const QString path = sampleCopy();
    QVERIFY(!path.isEmpty());
    const QSettings sample(path, QSettings::IniFormat);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Settings::keys gives every section/key that Settings uses.
    const QStringList keys = Settings::keys();
    for (const QString &key : keys) {
        // For the window keys the check is textual: the key name without its section must occur
        // somewhere in the file.
        if (kWindowKeys.contains(key)) {
            QVERIFY2(!sample.contains(key), qPrintable(key));
            QVERIFY2(text.contains(key.section(QLatin1Char('/'), 1)), qPrintable(key));
        } else {
            QVERIFY2(sample.contains(key), qPrintable(key));
        }
    }
    // A key Settings never reads would be a typing slip, silently ignored.
    const QStringList set = sample.allKeys();
    for (const QString &key : set)
        QVERIFY2(keys.contains(key), qPrintable(key));
}

// Runs with a non-GUI application object, which is all QSettings and file access need.
QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
