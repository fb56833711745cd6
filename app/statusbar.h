#pragma once

#include <QStatusBar>

class QLabel;
class QProgressBar;

// The main window's status bar: a free message area on the left, a hidden progress bar, and
// the program's version on the right.
class StatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit StatusBar(QWidget *parent = nullptr);

    void setVersionText(const QString &text);
    QString versionText() const;

private:
    QLabel *m_messageLabel;
    QProgressBar *m_progressBar;
    QLabel *m_versionLabel;
};
