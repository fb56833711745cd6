#pragma once

#include <QObject>

class QLineEdit;

// A port field that takes only 1 to 65535: a validator against what cannot become a port, and
// a red frame with a tooltip on what is still not one ("0", "70000", an empty field). A port
// shows the field's own tooltip, the one it had when the PortField was made.
class PortField : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFirst = 1;
    static constexpr int kLast = 65535;

    explicit PortField(QLineEdit *field);

    bool isValid() const;
    int port() const;
    static bool isPort(const QString &text);

signals:
    void validityChanged();

private:
    void showValidity();

    QLineEdit *m_field;
    const QString m_toolTip;
};
