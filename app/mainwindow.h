#pragma once

#include "fsbserver.h"

#include <QMainWindow>
#include <QString>
#include <QVector>

#include <memory>

class Settings;

namespace Ui {
class MainWindow;
}

// The bridge's window: the network and link choices, start and stop of the server, and the
// log of every part of the bridge, coloured by level. Main thread only.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Each start makes a server that builds its connections' links with `links`.
    explicit MainWindow(FSBServer::InterfaceFactory links, QWidget *parent = nullptr);
    ~MainWindow() override;

    // "v" and the version the status bar and the about box show.
    QString versionText() const { return m_versionText; }
    FSBServer *server() const { return m_server; }

private slots:
    void OnComboBoxIpChanged(const QString &text);
    void OnToolButtonPathFsClicked();

public slots:
    void OnStartServer();
    void OnDebugString(const QString &text, int level);

private:
    void fillAddresses();
    // Ports and link kind as the window shows them; the server reads them when it starts.
    void storeServerChoices();
    void showAbout();
    void showSettings();
    void serverStopped();
    // Adds the lines logged since the last turn of the event loop to the view, in one edit.
    void showPendingLines();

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
};
