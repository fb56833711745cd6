#pragma once

#include <QObject>
#include <QTest>

// Tables of a form's children: object name, class, and the text one property must read.
namespace formrows {

inline void addColumns()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("expected");
}

// A row named after the child.
inline void add(const char *name, const char *className, const char *property, const char *expected)
{
    QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(className) << QByteArray(property)
                        << QString::fromUtf8(expected);
}

// Checks the current row against the children of form.
inline void verify(const QObject *form)
{
    QFETCH(QString, objectName);
    QFETCH(QString, className);
    QFETCH(QByteArray, property);
    QFETCH(QString, expected);

    const QObject *child = form->findChild<QObject *>(objectName);
    QVERIFY2(child, qPrintable(objectName));
    QVERIFY2(child->inherits(className.toLatin1().constData()), qPrintable(className));
    QCOMPARE(child->property(property.constData()).toString(), expected);
}

} // namespace formrows
