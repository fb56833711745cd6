// The Windows build under Wine, from this Linux process: the client program against the Linux
// bridge, the window program serving a client, the SimConnect link with and without a
// SimConnect.dll beside it, and the installer. Run by scripts/wine-tests inside its Wine prefix
// and X display, with
//   HALVANE_E2E_WINDOWS=FOLDER       the laid-out Windows folder (scripts/windows-build)
//   HALVANE_E2E_INSTALLER=PATH       its installer
//   HALVANE_E2E_SIMCONNECT_DLL=PATH  the SimConnect client library stand-in built as SimConnect.dll
//   HALVANE_E2E_SCREENSHOT=PATH      where the window's screenshot goes
#include "e2eprocesses.h"
#include "testclient.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTcpServer>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QString winePrefix()
{
    const QString prefix = qEnvironmentVariable("WINEPREFIX");
    return prefix.isEmpty() ? QDir::homePath() + QStringLiteral("/.wine") : prefix;
}

// The folder copied, so that a case can add to it or take from it.
bool copyFolder(const QString &from, const QString &to)
{
    QProcess copy;
    copy.start(QStringLiteral("cp"), {QStringLiteral("-r"), from + QStringLiteral("/."), to});
    return copy.waitForFinished(60000) && copy.exitCode() == 0;
}

// Runs a program under Wine to its end; its standard output, CR LF as LF.
QByteArray runUnderWine(const QStringList &arguments, int *exitCode, int timeoutMs = 120000)
{
    QProcess wine;
    wine.start(QStringLiteral("wine"), arguments);
    if (!wine.waitForFinished(timeoutMs)) {
        wine.kill();
        wine.waitForFinished();
        *exitCode = -1;
        return QByteArray();
    }
    *exitCode = wine.exitCode();
    return wine.readAllStandardOutput().replace("\r\n", "\n");
}

} // namespace

class tst_WindowsBuild : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void clientProgramTalksToTheLinuxBridge();
    void windowProgramServesAClient();
    void simConnectWithoutItsLibrarySaysSo();
    void simConnectThroughItsLibrary();
    void installerInstallsAndUninstalls();

private:
    QString m_build;
};

void tst_WindowsBuild::initTestCase()
{
    if (!qEnvironmentVariableIsSet("HALVANE_E2E_WINDOWS"))
        QSKIP("HALVANE_E2E_WINDOWS names no Windows build (scripts/wine-tests sets it)");
    // The programs start in folders of their own: their paths must not be relative.
    m_build = QFileInfo(qEnvironmentVariable("HALVANE_E2E_WINDOWS")).absoluteFilePath();
    QVERIFY(QFile::exists(m_build + QStringLiteral("/halvane-bridge-server.exe")));
}

void tst_WindowsBuild::clientProgramTalksToTheLinuxBridge()
{
    QTemporaryDir folder;
    BridgeProcess bridge;
    QVERIFY(bridge.start(folder.path(), folder.filePath(QStringLiteral("desktop")), 1));
    int exitCode = 0;
    const QByteArray output = runUnderWine({m_build + QStringLiteral("/halvane-client.exe"), QStringLiteral("--host"),
                                            QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                            QString::number(bridge.port()), QStringLiteral("status")},
                                           &exitCode);
    QCOMPARE(exitCode, 0);
    QVERIFY2(output.contains("Bridge API: 3.3\n"), output.constData());
    QVERIFY2(output.contains("Simulator: not connected\n"), output.constData());
    QVERIFY(bridge.stop());
}

void tst_WindowsBuild::windowProgramServesAClient()
{
    QTemporaryDir folder;
    const quint16 port = freePort();
    QVERIFY(port != 0);
    QFile ini(folder.filePath(QStringLiteral("halvane_bridge.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[interface]\nip=127.0.0.1\nport=%1\ninterfacetype=1\n[main]\nstartserveronlaunch=true\n")
                  .arg(port)
                  .toUtf8());
    ini.close();

    QProcess window;
    window.setWorkingDirectory(folder.path());
    window.start(QStringLiteral("wine"), {m_build + QStringLiteral("/halvane-bridge.exe")});
    QVERIFY(window.waitForStarted());
    Client client;
    QTRY_VERIFY_WITH_TIMEOUT(client.connectTo(port), 60000);
    client.send(wire(FsbMessage::HELO, 1, "V=3.3"));
    QCOMPARE(client.drain(), QList<QByteArray>{wire(FsbMessage::HELO, 1, "SERVERAPI=3.3")});

    // The window as drawn, for a person to look at; here only that something was drawn.
    QTest::qWait(1000);
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QString path = qEnvironmentVariable("HALVANE_E2E_SCREENSHOT");
    if (!path.isEmpty())
        QVERIFY(shot.save(path));
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height() && colours.size() < 16; y += 7) {
        for (int x = 0; x < shot.width(); x += 7)
            colours.insert(shot.pixel(x, y));
    }
    QVERIFY2(colours.size() >= 16, "the screen shows no window");

    QVERIFY(QFile(folder.filePath(QStringLiteral("halvane_bridge.log"))).size() > 0);
    window.kill();
    window.waitForFinished();
}

void tst_WindowsBuild::simConnectWithoutItsLibrarySaysSo()
{
    QTemporaryDir folder;
    QVERIFY(copyFolder(m_build, folder.path()));
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("SimConnect.dll"))));
    BridgeProcess bridge;
    bridge.setProgram(QStringLiteral("wine"), {folder.filePath(QStringLiteral("halvane-bridge-server.exe"))});
    QVERIFY(bridge.start(folder.path(), folder.filePath(QStringLiteral("desktop")), 2));
    Client client;
    QVERIFY(client.connectTo(bridge.port()));
    client.send(wire(FsbMessage::COFS, 0));
    QVERIFY(client.drain().value(0).contains(";NOTCONNECTED"));
    QTRY_VERIFY(bridge.output().contains("SimConnect.dll was not found"));
    QVERIFY(bridge.stop());
}

void tst_WindowsBuild::simConnectThroughItsLibrary()
{
    const QString library = qEnvironmentVariable("HALVANE_E2E_SIMCONNECT_DLL");
    QVERIFY2(QFile::exists(library), "HALVANE_E2E_SIMCONNECT_DLL names no file");
    QTemporaryDir folder;
    QVERIFY(copyFolder(m_build, folder.path()));
    QVERIFY(QFile::copy(library, folder.filePath(QStringLiteral("SimConnect.dll"))));

    // The stand-in DLL reaches the simulator stand-in over TCP: Wine has no Unix sockets.
    TestSimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--simconnect-port"), QStringLiteral("0")}, folder.filePath(QStringLiteral("desktop"))));
    const int simPort = sim.readyEvent().value(QStringLiteral("simconnect-port")).toInt();
    QVERIFY(simPort > 0);
    qputenv("HALVANE_SIMCONNECT_PORT", QByteArray::number(simPort));
    BridgeProcess bridge;
    bridge.setProgram(QStringLiteral("wine"), {folder.filePath(QStringLiteral("halvane-bridge-server.exe"))});
    const bool started = bridge.start(folder.path(), folder.filePath(QStringLiteral("desktop")), 2);
    qunsetenv("HALVANE_SIMCONNECT_PORT");
    QVERIFY(started);

    Client client;
    QVERIFY(client.connectTo(bridge.port()));
    client.send(wire(FsbMessage::COFS, 0));
    const QByteArray status = client.drain().value(0);
    QVERIFY2(status.contains(";CONNECTED;") && status.contains(";INTERFACETYPE=2;"), status.constData());
    const QByteArray aircraft = client.exchange(FsbMessage::REQUEST, 2);
    QVERIFY2(aircraft.startsWith("@0007;0002;"), aircraft.constData());
    QVERIFY(bridge.stop());
    QVERIFY(sim.quit());
}

void tst_WindowsBuild::installerInstallsAndUninstalls()
{
    const QString installer = qEnvironmentVariable("HALVANE_E2E_INSTALLER");
    QVERIFY2(QFile::exists(installer), "HALVANE_E2E_INSTALLER names no file");
    const QString installed = winePrefix() + QStringLiteral("/drive_c/Program Files/Halvane Bridge");
    const QString menu =
        winePrefix() + QStringLiteral("/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Halvane Bridge");

    int exitCode = 0;
    runUnderWine({installer, QStringLiteral("/S")}, &exitCode);
    QCOMPARE(exitCode, 0);
    for (const QString &file : {QStringLiteral("halvane-bridge.exe"), QStringLiteral("halvane-bridge-server.exe"),
                                QStringLiteral("halvane-client.exe"), QStringLiteral("Qt5Core.dll"),
                                QStringLiteral("platforms/qwindows.dll"), QStringLiteral("uninstall.exe")})
        QVERIFY2(QFile::exists(installed + QLatin1Char('/') + file), qPrintable(file));
    QVERIFY(QFile::exists(menu + QStringLiteral("/Halvane Bridge.lnk")));

    // The installed client runs from where it was put.
    const QByteArray version = runUnderWine({installed + QStringLiteral("/halvane-client.exe"), QStringLiteral("--version")},
                                            &exitCode);
    QCOMPARE(exitCode, 0);
    QVERIFY2(version.contains("3."), version.constData());

    // The uninstaller copies itself away and goes on from there after this one ends.
    runUnderWine({installed + QStringLiteral("/uninstall.exe"), QStringLiteral("/S")}, &exitCode);
    QCOMPARE(exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(installed), 30000);
    QVERIFY(!QFileInfo::exists(menu));
}

QTEST_MAIN(tst_WindowsBuild)
#include "tst_windowsbuild.moc"
