// The Debian package as a user gets it: built with CPack from this build, unpacked into a
// temporary root, its console server (started as its systemd unit says) and client run from
// there against the simulator stand-in.
#include "e2eprocesses.h"

#include <QFileInfo>
#include <QImage>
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
    void serverAndClientFromThePackage();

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

void tst_Package::serverAndClientFromThePackage()
{
    // The unit's command line with %E, the user's config folder, in the temporary home.
    QFile unit(m_root + QStringLiteral("/usr/lib/systemd/user/halvane-bridge-server.service"));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    QString execStart;
    for (const QString &line : QString::fromUtf8(unit.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("ExecStart=")))
            execStart = line.mid(10);
    }
    QStringList command = execStart.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QCOMPARE(command.value(0), QStringLiteral("/usr/bin/halvane-bridge-server"));
    const QString config = m_work.filePath(QStringLiteral("home/.config"));
    for (QString &word : command)
        word.replace(QStringLiteral("%E"), config);
    const QString folder = config + QStringLiteral("/halvane-bridge");
    QCOMPARE(command.mid(1), (QStringList{"--ini", folder + "/halvane_bridge.ini"}));
    QVERIFY(QDir().mkpath(folder));

    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    {
        QFile ini(folder + QStringLiteral("/halvane_bridge.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[interface]\nip=127.0.0.1\nport=%1\ninterfacetype=1\nportudp=7804\n").arg(port).toUtf8());
    }
    const QString desktop = m_work.filePath(QStringLiteral("desktop"));
    QVERIFY(QDir().mkpath(desktop));
    TestSimProcess sim;
    QVERIFY(sim.start({}, desktop));

    QProcess server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HALVANE_DESKTOP"), desktop);
    server.setProcessEnvironment(environment);
    server.setWorkingDirectory(folder);
    server.start(m_root + command.first(), command.mid(1));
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

QTEST_GUILESS_MAIN(tst_Package)
#include "tst_package.moc"
