#pragma once

#include <QStringList>
#include <QTest>

#include <string>
#include <vector>

// Qt Test rows over a plain C++ case list (casecheck.h): one row a case, by its name.
namespace caserows {

template <typename Case>
void addRows(const std::vector<Case> &cases)
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name.c_str()) << int(i);
}

inline void verifyNoFailures(const std::vector<std::string> &failures)
{
    QStringList text;
    for (const std::string &failure : failures)
        text << QString::fromStdString(failure);
    QVERIFY2(failures.empty(), qPrintable(text.join(QStringLiteral("; "))));
}

} // namespace caserows
