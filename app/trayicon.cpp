#include "trayicon.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

QIcon greyed(const QIcon &icon)
{
    QIcon result;
    for (const QSize &size : icon.availableSizes())
        result.addPixmap(icon.pixmap(size, QIcon::Disabled));
    return result;
}

} // namespace

TrayIcon::TrayIcon(const QIcon &icon, QAction *startStop, bool available, QObject *parent)
    : QObject(parent)
    , m_icon(icon)
    , m_stoppedIcon(greyed(icon))
    , m_menu(new QMenu)
{
    m_menu->addAction(startStop);
    m_menu->addAction(QStringLiteral("Show Window"), this, &TrayIcon::showRequested);
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Quit"), this, &TrayIcon::quitRequested);
    if (available) {
        m_tray = new QSystemTrayIcon(this);
        m_tray->setContextMenu(m_menu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                emit showRequested();
        });
    }
    setServerState(false, 0);
    if (m_tray)
        m_tray->show();
}

TrayIcon::~TrayIcon()
{
    delete m_tray;
    delete m_menu;
}

QString TrayIcon::statusText(bool running, int clients)
{
    if (!running)
        return QStringLiteral("Halvane Bridge: server stopped");
    return QStringLiteral("Halvane Bridge: listening, %1 %2 connected")
        .arg(clients)
        .arg(clients == 1 ? QStringLiteral("client") : QStringLiteral("clients"));
}

void TrayIcon::setServerState(bool running, int clients)
{
    m_toolTip = statusText(running, clients);
    m_current = running ? m_icon : m_stoppedIcon;
    if (m_tray) {
        m_tray->setToolTip(m_toolTip);
        m_tray->setIcon(m_current);
    }
}
