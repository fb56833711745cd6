// The Debian package as a user gets it: built with CPack from this build, checked by lintian,
// unpacked into a temporary root, its console server (started as its systemd unit says, from the
// sample settings in a temporary home) and client run from there against the simulator
// stand-in; and `cmake --install` into a home and a system prefix.
#include "e2eprocesses.h"

#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QTcpServer>

class tst_Package : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void metadata();
    void layout_data();
    void layout();
    void icons_data();
    void icons();
    void desktopEntryIsValid();
    void lintianFindsNoFault();
    void userUnitStartsFromTheSample();
    void prefixInstall_data();
    void prefixInstall();

private:
    QTemporaryDir m_work;
    QString m_deb;
    QString m_root;
};

namespace {

// Runs a program to its end; its standard output, or a null text when it failed.
QString run(const QString &program, const QStringList &arguments, int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()) + QStringLiteral("");
}

// The words of a unit's command line as systemd splits them ('…' quotes, $$ for $), with %E the
// user's config folder and the package's own files found under root.
QStringList unitCommand(const QString &line, const QString &config, const QString &root)
{
    QStringList words;
    QString word;
    bool quoted = false;
    bool inWord = false;
    for (const QChar c : line) {
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            inWord = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    for (QString &each : words) {
        each.replace(QStringLiteral("$$"), QStringLiteral("$")).replace(QStringLiteral("%E"), config);
        if (each.startsWith(QStringLiteral("/usr/")) && QFileInfo::exists(root + each))
            each.prepend(root);
    }
    return words;
}

// The unit's ExecStartPre and ExecStart lines, in their order.
QList<QPair<QString, QString>> unitCommands(const QString &unitPath)
{
    QFile unit(unitPath);
    QList<QPair<QString, QString>> commands;
    if (!unit.open(QIODevice::ReadOnly))
        return commands;
    for (const QString &line : QString::fromUtf8(unit.readAll()).split(QLatin1Char('\n'))) {
        const int equals = line.indexOf(QLatin1Char('='));
        const QString key = line.left(equals);
        if (key == QStringLiteral("ExecStartPre") || key == QStringLiteral("ExecStart"))
            commands.append({key, line.mid(equals + 1)});
    }
    return commands;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void tst_Package::initTestCase()
{
    const QString out = m_work.filePath(QStringLiteral("out"));
    QVERIFY(!run(QStringLiteral(HALVANE_CPACK), {QStringLiteral("--config"), QStringLiteral(HALVANE_CPACK_CONFIG),
                                                 QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out},
                 300000)
                 .isNull());
    const QStringList debs = QDir(out).entryList({QStringLiteral("halvane-bridge_*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    m_deb = QDir(out).filePath(debs.first());
    m_root = m_work.filePath(QStringLiteral("root"));
    QVERIFY(!run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root}).isNull());
}

void tst_Package::metadata()
{
    QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Package")}),
             QStringLiteral("halvane-bridge\n"));
    const QString depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")});
    for (const char *library : {"libqt5core5a", "libqt5widgets5", "libqt5network5"})
        QVERIFY2(depends.contains(QLatin1String(library)), qPrintable(depends));
    // A synopsis and an extended description under it.
    const QString description = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Description")});
    QVERIFY2(description.count(QLatin1Char('\n')) > 2, qPrintable(description));
    // The package's version is the one each program reports.
    const QString version = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Version")}).trimmed();
    QVERIFY(!version.isEmpty());
    for (const char *program : {"halvane-bridge", "halvane-bridge-server", "halvane-client"}) {
        const QString reported = run(m_root + QStringLiteral("/usr/bin/") + QLatin1String(program), {QStringLiteral("--version")});
        QVERIFY2(reported.startsWith(QStringLiteral("%1 %2 (Qt ").arg(QLatin1String(program), version)), qPrintable(reported));
    }
}

void tst_Package::layout_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("window") << "usr/bin/halvane-bridge" << true;
    QTest::newRow("console") << "usr/bin/halvane-bridge-server" << true;
    QTest::newRow("client") << "usr/bin/halvane-client" << true;
    QTest::newRow("desktop entry") << "usr/share/applications/halvane-bridge.desktop" << false;
    QTest::newRow("user unit") << "usr/lib/systemd/user/halvane-bridge-server.service" << false;
    QTest::newRow("sample for the unit") << "usr/share/halvane-bridge/halvane_bridge.sample.ini" << false;
    QTest::newRow("sample to read") << "usr/share/doc/halvane-bridge/halvane_bridge.sample.ini" << false;
    QTest::newRow("copyright") << "usr/share/doc/halvane-bridge/copyright" << false;
    QTest::newRow("changelog") << "usr/share/doc/halvane-bridge/changelog.gz" << false;
    for (const char *program : {"halvane-bridge", "halvane-bridge-server", "halvane-client"})
        QTest::addRow("man %s", program) << QStringLiteral("usr/share/man/man1/%1.1.gz").arg(QLatin1String(program)) << false;
}

void tst_Package::layout()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo file(m_root + QLatin1Char('/') + path);
    QVERIFY2(file.isFile(), qPrintable(path));
    QCOMPARE(file.isExecutable(), executable);
    // Only the three programs in bin/.
    QCOMPARE(QDir(m_root + QStringLiteral("/usr/bin")).entryList(QDir::Files).size(), 3);
}

void tst_Package::icons_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%dx%d", size, size) << size;
}

void tst_Package::icons()
{
    QFETCH(int, size);
    const QImage icon(QStringLiteral("%1/usr/share/icons/hicolor/%2x%2/apps/halvane-bridge.png").arg(m_root).arg(size));
    QCOMPARE(icon.size(), QSize(size, size));
    // Drawn, not empty: the corners are clear and the middle is not.
    QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);
    QVERIFY(icon.pixelColor(size / 2, size / 2).alpha() > 0);
}

void tst_Package::desktopEntryIsValid()
{
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"),
                   {m_root + QStringLiteral("/usr/share/applications/halvane-bridge.desktop")});
    QVERIFY(validate.waitForFinished(30000));
    const QByteArray output = validate.readAll();
    QVERIFY2(validate.exitCode() == 0 && output.isEmpty(), output.constData());
}

void tst_Package::lintianFindsNoFault()
{
    QProcess lintian;
    lintian.start(QStringLiteral("lintian"), {m_deb});
    QVERIFY(lintian.waitForFinished(300000));
    const QString report = QString::fromUtf8(lintian.readAllStandardOutput());
    QVERIFY2(lintian.exitStatus() == QProcess::NormalExit && lintian.exitCode() == 0, qPrintable(report));
    // Errors and warnings both; its notes (I:) are advice.
    const QRegularExpression fault(QStringLiteral("^[EW]: "), QRegularExpression::MultilineOption);
    QVERIFY2(!report.contains(fault), qPrintable(report));
}

void tst_Package::userUnitStartsFromTheSample()
{
    const QString config = m_work.filePath(QStringLiteral("home/.config"));
    const QString folder = config + QStringLiteral("/halvane-bridge");
    const QString ini = folder + QStringLiteral("/halvane_bridge.ini");
    const auto commands = unitCommands(m_root + QStringLiteral("/usr/lib/systemd/user/halvane-bridge-server.service"));
    QCOMPARE(commands.size(), 3);
    QCOMPARE(commands.last().first, QStringLiteral("ExecStart"));
    const auto prepare = [&] {
        for (const auto &command : commands.mid(0, commands.size() - 1)) {
            const QStringList words = unitCommand(command.second, config, m_root);
            if (run(words.first(), words.mid(1)).isNull())
                return false;
        }
        return true;
    };

    // The first start finds no settings and gets the sample as it is.
    QVERIFY(prepare());
    const QByteArray sample = fileBytes(m_root + QStringLiteral("/usr/share/halvane-bridge/halvane_bridge.sample.ini"));
    QVERIFY(!sample.isEmpty());
    QCOMPARE(fileBytes(ini), sample);

    // The user's own port (a free one here) outlives the next start.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    {
        QSettings settings(ini, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("interface/ip")).toString(), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("interface/port"), port);
        settings.setValue(QStringLiteral("interface/portudp"), 7804);
    }
    const QByteArray edited = fileBytes(ini);
    QVERIFY(prepare());
    QCOMPARE(fileBytes(ini), edited);

    const QStringList command = unitCommand(commands.last().second, config, m_root);
    QCOMPARE(command.value(0), m_root + QStringLiteral("/usr/bin/halvane-bridge-server"));
    QCOMPARE(command.mid(1), (QStringList{QStringLiteral("--ini"), ini}));
    const QString desktop = m_work.filePath(QStringLiteral("desktop"));
    QVERIFY(QDir().mkpath(desktop));
    TestSimProcess sim;
    QVERIFY(sim.start({}, desktop));

    QProcess server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HALVANE_DESKTOP"), desktop);
    server.setProcessEnvironment(environment);
    server.setWorkingDirectory(folder);
    server.start(command.first(), command.mid(1));
    QVERIFY(server.waitForStarted());
    QByteArray output;
    QVERIFY(QTest::qWaitFor([&] {
        output += server.readAllStandardOutput();
        return output.contains(QStringLiteral("Listening on 127.0.0.1:%1; UDP feed from port 7804\n").arg(port).toUtf8());
    }, 10000));

    QProcess client;
    client.start(m_root + QStringLiteral("/usr/bin/halvane-client"),
                 {QStringLiteral("--port"), QString::number(port), QStringLiteral("status")});
    QVERIFY(client.waitForFinished(20000));
    QCOMPARE(client.exitCode(), 0);
    const QString status = QString::fromUtf8(client.readAllStandardOutput());
    QVERIFY2(status.contains(QStringLiteral("\nSimulator: connected\n")), qPrintable(status));
    QVERIFY2(status.endsWith(QStringLiteral("\nLink name: FSUIPC\n")), qPrintable(status));

    server.terminate();
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitCode(), 0);
    QVERIFY(QFile::exists(folder + QStringLiteral("/halvane_bridge.log")));
    QVERIFY(sim.quit());
}

void tst_Package::prefixInstall_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("staged");
    QTest::addColumn<QString>("unitFolder");
    // A home prefix: where systemd --user looks in the user's own data folder.
    QTest::newRow("~/.local") << m_work.filePath(QStringLiteral("prefix-home/.local")) << false
                              << QStringLiteral("share/systemd/user");
    QTest::newRow("/usr/local") << QStringLiteral("/usr/local") << true << QStringLiteral("lib/systemd/user");
}

void tst_Package::prefixInstall()
{
    QFETCH(QString, prefix);
    QFETCH(bool, staged);
    QFETCH(QString, unitFolder);
    // A system prefix goes to a staging folder, as a package build does.
    const QString destdir = staged ? m_work.filePath(QStringLiteral("stage")) : QString();
    QProcess install;
    install.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (staged)
        environment.insert(QStringLiteral("DESTDIR"), destdir);
    install.setProcessEnvironment(environment);
    install.start(QStringLiteral(HALVANE_CMAKE), {QStringLiteral("--install"), QStringLiteral(HALVANE_BUILD_DIR),
                                                   QStringLiteral("--prefix"), prefix});
    QVERIFY(install.waitForFinished(120000));
    QCOMPARE(install.exitCode(), 0);

    const QString installed = destdir + prefix;
    const auto commands = unitCommands(installed + QLatin1Char('/') + unitFolder + QStringLiteral("/halvane-bridge-server.service"));
    QVERIFY(!commands.isEmpty());
    const QString server = prefix + QStringLiteral("/bin/halvane-bridge-server");
    QVERIFY2(commands.last().second.startsWith(server + QLatin1Char(' ')), qPrintable(commands.last().second));
    QVERIFY(QFileInfo(destdir + server).isExecutable());
    const QString sample = prefix + QStringLiteral("/share/halvane-bridge/halvane_bridge.sample.ini");
    QVERIFY2(commands.at(1).second.contains(QLatin1Char(' ') + sample + QLatin1Char(' ')), qPrintable(commands.at(1).second));
    QVERIFY(QFileInfo::exists(destdir + sample));
    QVERIFY(QFileInfo::exists(installed + QStringLiteral("/share/man/man1/halvane-client.1.gz")));
}

QTEST_GUILESS_MAIN(tst_Package)
#include "tst_package.moc"
