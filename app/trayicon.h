#pragma once

#include <QIcon>
#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The bridge in the desktop's tray: its icon shows whether the server runs, its tooltip how
// many clients are connected, and its menu starts and stops the server, shows the window and
// quits. The menu exists with or without a tray, so a desktop without one loses nothing else.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    // startStop: the window's own start/stop action, whose text and state the menu shares.
    TrayIcon(const QIcon &icon, QAction *startStop, bool available, QObject *parent = nullptr);
    ~TrayIcon() override;

    // "Halvane Bridge: server stopped", "... listening, 1 client connected", "... 2 clients ...".
    static QString statusText(bool running, int clients);

    void setServerState(bool running, int clients);
    bool isAvailable() const { return m_tray != nullptr; }
    QString toolTip() const { return m_toolTip; }
    // The icon the tray shows now: the program's icon, greyed while the server is stopped.
    QIcon currentIcon() const { return m_current; }
    QMenu *menu() const { return m_menu; }

signals:
    void showRequested();
    void quitRequested();

private:
    QIcon m_icon;
    QIcon m_stoppedIcon;
    QIcon m_current;
    QString m_toolTip;
    QMenu *m_menu;
    QSystemTrayIcon *m_tray = nullptr;
};
