#include "portfield.h"

#include <QIntValidator>
#include <QLineEdit>

PortField::PortField(QLineEdit *field)
    : QObject(field)
    , m_field(field)
    , m_toolTip(field->toolTip())
{
    m_field->setValidator(new QIntValidator(kFirst, kLast, m_field));
    connect(m_field, &QLineEdit::textChanged, this, [this] {
        showValidity();
        emit validityChanged();
    });
    showValidity();
}

bool PortField::isPort(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok && value >= kFirst && value <= kLast;
}

bool PortField::isValid() const
{
    return isPort(m_field->text());
}

int PortField::port() const
{
    return isValid() ? m_field->text().toInt() : 0;
}

void PortField::showValidity()
{
    const bool valid = isValid();
    m_field->setStyleSheet(valid ? QString() : QStringLiteral("QLineEdit { border: 2px solid red; }"));
    m_field->setToolTip(valid ? m_toolTip : QStringLiteral("A port from %1 to %2").arg(kFirst).arg(kLast));
}
