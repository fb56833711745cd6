#include "statusbar.h"

#include "linkstate.h"

#include <QLabel>
#include <QProgressBar>

namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");

QString simulatorText(int state)
{
    switch (state) {
    case LinkState::Connected:
        return QStringLiteral("simulator connected");
    case LinkState::NotAnswering:
        return QStringLiteral("simulator not answering");
    default:
        return QStringLiteral("simulator not connected");
    }
}

} // namespace

StatusBar::StatusBar(QWidget *parent)
    : QStatusBar(parent)
    , m_serverLabel(new QLabel(this))
    , m_progressBar(new QProgressBar(this))
    , m_versionLabel(new QLabel(this))
{
    m_serverLabel->setObjectName(QStringLiteral("label_serverState"));
    m_serverLabel->setMargin(4);
    addWidget(m_serverLabel, 1);

    m_progressBar->setAlignment(Qt::AlignCenter);
    m_progressBar->hide();
    addWidget(m_progressBar);

    m_versionLabel->setMargin(4);
    m_versionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    addWidget(m_versionLabel);
    showStopped();
}

void StatusBar::setVersionText(const QString &text)
{
    m_versionLabel->setText(text);
}

QString StatusBar::versionText() const
{
    return m_versionLabel->text();
}

void StatusBar::showListening(const QString &endpoint, int clients, int simulatorState)
{
    const QString count = QString::number(clients) + (clients == 1 ? QStringLiteral(" client") : QStringLiteral(" clients"));
    m_serverLabel->setText(QStringLiteral("Listening on ") + endpoint + kSeparator + count + kSeparator
                           + simulatorText(simulatorState));
}

void StatusBar::showStopping()
{
    m_serverLabel->setText(QStringLiteral("Stopping"));
}

void StatusBar::showStopped()
{
    m_serverLabel->setText(QStringLiteral("Stopped") + kSeparator + simulatorText(LinkState::NotConnected));
}

QString StatusBar::serverText() const
{
    return m_serverLabel->text();
}
