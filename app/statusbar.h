#pragma once

#include <QStatusBar>

class QLabel;
class QProgressBar;

// The main window's status bar: the server's state on the left ("Listening on
// 127.0.0.1:23500 · 1 client · simulator connected"), a hidden progress bar, and the program's
// version on the right.
class StatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit StatusBar(QWidget *parent = nullptr);

    void setVersionText(const QString &text);
    QString versionText() const;

    // The server listens at endpoint with clients connected; simulatorState is a LinkState.
    void showListening(const QString &endpoint, int clients, int simulatorState);
    void showStopping();
    void showStopped();
    QString serverText() const;

private:
    QLabel *m_serverLabel;
    QProgressBar *m_progressBar;
    QLabel *m_versionLabel;
};
