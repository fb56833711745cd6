#include "statusbar.h"

#include <QLabel>
#include <QProgressBar>

StatusBar::StatusBar(QWidget *parent)
    : QStatusBar(parent)
    , m_messageLabel(new QLabel(this))
    , m_progressBar(new QProgressBar(this))
    , m_versionLabel(new QLabel(this))
{
    m_messageLabel->setMargin(4);
    addWidget(m_messageLabel, 1);

    m_progressBar->setAlignment(Qt::AlignCenter);
    m_progressBar->hide();
    addWidget(m_progressBar);

    m_versionLabel->setMargin(4);
    m_versionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    addWidget(m_versionLabel);
}

void StatusBar::setVersionText(const QString &text)
{
    m_versionLabel->setText(text);
}

QString StatusBar::versionText() const
{
    return m_versionLabel->text();
}
