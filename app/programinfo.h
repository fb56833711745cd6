#pragma once

#include <QCommandLineOption>
#include <QString>

class QCommandLineParser;

// What both bridge programs answer without starting anything: --help and --version.
struct ProgramInfoOptions
{
    ProgramInfoOptions();
    void addTo(QCommandLineParser &parser) const;

    QCommandLineOption help;
    QCommandLineOption version;
};

// The line --version prints: "PROGRAM MAJOR.MINOR.PATCH.BUILD (Qt X.Y.Z)".
QString programVersionLine(const QString &program);
