// halvane-bridge as a real process: one window per working folder, the server started on launch.
#include "singleinstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString logOf(const QString &folder)
{
    QFile file(folder + QStringLiteral("/halvane_bridge.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class tst_WindowProgram : public QObject
{
    Q_OBJECT

private slots:
    void oneInstancePerFolder();
    void aCrashedFirstLaunchLeavesNothingBehind();
    void secondLaunchBringsTheFirstForward();

private:
    void startWindow(QProcess &window, const QString &folder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The test display when there is one: the offscreen platform never frees its screen,
        // which a leak check at the second launch's exit would report.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral("offscreen") : QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        window.setProcessEnvironment(environment);
        window.setWorkingDirectory(folder);
        window.start(QStringLiteral(HALVANE_WINDOW_PATH), QStringList());
        QVERIFY(window.waitForStarted());
    }
};

void tst_WindowProgram::oneInstancePerFolder()
{
    QTemporaryDir folder;
    QTemporaryDir other;
    SingleInstance first(folder.path());
    QVERIFY(first.claim());
    QSignalSpy asked(&first, &SingleInstance::activationRequested);

    SingleInstance second(folder.path());
    QVERIFY(!second.claim());
    QTRY_COMPARE(asked.size(), 1);

    // The same folder by another spelling is the same folder.
    SingleInstance third(folder.path() + QStringLiteral("/."));
    QVERIFY(!third.claim());
    QTRY_COMPARE(asked.size(), 2);

    SingleInstance elsewhere(other.path());
    QVERIFY(elsewhere.claim());
    QCOMPARE(SingleInstance::serverName(folder.path()), SingleInstance::serverName(folder.path() + QStringLiteral("/.")));
    QVERIFY(SingleInstance::serverName(folder.path()) != SingleInstance::serverName(other.path()));
}

void tst_WindowProgram::aCrashedFirstLaunchLeavesNothingBehind()
{
    QTemporaryDir folder;
    QProcess first;
    startWindow(first, folder.path());
    // Its socket is there once it answers.
    QVERIFY(QTest::qWaitFor([&] {
        QLocalSocket probe;
        probe.connectToServer(SingleInstance::serverName(folder.path()));
        return probe.waitForConnected(100);
    }, 10000));
    first.kill();
    QVERIFY(first.waitForFinished(5000));

    SingleInstance next(folder.path());
    QVERIFY(next.claim());
}

void tst_WindowProgram::secondLaunchBringsTheFirstForward()
{
    QTemporaryDir folder;
    const quint16 port = freePort();
    {
        QFile ini(folder.filePath(QStringLiteral("halvane_bridge.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[interface]\nip=127.0.0.1\nport=%1\nportudp=7803\n[main]\nstartserveronlaunch=true\n")
                      .arg(port)
                      .toUtf8());
    }
    QProcess first;
    startWindow(first, folder.path());
    // Started on launch: it listens and says so in its log file.
    QVERIFY(QTest::qWaitFor([&] {
        return logOf(folder.path()).contains(QStringLiteral(" 1 (Server) - Listening on 127.0.0.1:%1; UDP feed from port 7803\n").arg(port));
    }, 10000));

    QProcess second;
    startWindow(second, folder.path());
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(QTest::qWaitFor([&] {
        return logOf(folder.path()).contains(QStringLiteral(" 1 (Window) - Another launch in this folder: this window comes forward\n"));
    }, 10000));
    QCOMPARE(first.state(), QProcess::Running);
    // Only the first one listened.
    QCOMPARE(logOf(folder.path()).count(QStringLiteral("Listening on")), 1);
    first.kill();
    QVERIFY(first.waitForFinished(5000));
}

QTEST_GUILESS_MAIN(tst_WindowProgram)
#include "tst_windowprogram.moc"
