#pragma once

#include "fsbserver.h"

#include <QMainWindow>
#include <QString>
#include <QVector>

#include <memory>

class PortField;
class RotatingLogFile;
class Settings;
class TrayIcon;

namespace Ui {
class MainWindow;
}

// The bridge's window: the network and link choices, start and stop of the server, and the
// log of every part of the bridge, coloured by level. Main thread only.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int kLogViewLines = 5000;
    // Log lines in view at the least height of the window.
    static constexpr int kLogLinesAtLeast = 8;

    // Each start makes a server that builds its connections' links with `links`.
    explicit MainWindow(FSBServer::InterfaceFactory links, QWidget *parent = nullptr);
    // trayAvailable: whether the desktop has a tray to minimize to.
    MainWindow(FSBServer::InterfaceFactory links, bool trayAvailable, QWidget *parent = nullptr);
    ~MainWindow() override;

    TrayIcon *tray() const { return m_tray; }

    // "v" and the version the status bar and the about box show.
    QString versionText() const { return m_versionText; }
    FSBServer *server() const { return m_server; }

private slots:
    void OnComboBoxIpChanged(const QString &text);
    void OnToolButtonPathFsClicked();

public slots:
    void OnStartServer();
    void OnDebugString(const QString &text, int level);
    // Shown, restored and raised: a second launch or the tray asks for the window.
    void bringForward();

signals:
    // The tray's Quit: the program ends, the window goes with it.
    void quitRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    // This machine's IPv4 addresses, then every address (0.0.0.0); each item's data is its address.
    void fillAddresses();
    // What each field is, its range and its default.
    void setFieldToolTips();
    // The stored address, or the first listed in place of one this machine does not have; the
    // stored one stays until a server starts.
    void showStoredAddress();
    // The stored link kind, or the default in place of one that is none.
    void showStoredLinkKind();
    // Ports and link kind as the window shows them; the server reads them when it starts.
    void storeServerChoices();
    void showAbout();
    void showSettings();
    void serverStopped();
    // Adds the lines logged since the last turn of the event loop to the view, in one edit.
    void showPendingLines();
    void updateStartAction();
    // The tray and the status line, from the server's own count and state.
    void updateServerState();
    // The log file as the settings say: open, or none.
    void applyLogFileSetting();

    std::unique_ptr<Ui::MainWindow> ui;
    Settings *m_settings;
    const FSBServer::InterfaceFactory m_links;
    FSBServer *m_server = nullptr;
    QString m_versionText;

    struct LogLine
    {
        QString text;
        int level;
    };
    QVector<LogLine> m_pendingLines;
    bool m_showPosted = false;
    PortField *m_portField;
    PortField *m_udpPortField;
    TrayIcon *m_tray;
    std::unique_ptr<RotatingLogFile> m_logFile;
};
