#include "logtimestamp.h"
#include "rotatinglogfile.h"
#include "timezonescope.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

class tst_LogFile : public QObject
{
    Q_OBJECT

private slots:
    void timestamps_data();
    void timestamps();
    void timestampsInSequence_data();
    void timestampsInSequence();
    void rotatesAndKeepsThree();
    void lineLongerThanTheLimit();
    void unwritableFolder();
};

void tst_LogFile::timestamps_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("C") << "C";
    QTest::newRow("decimal comma") << "de_DE";
}

void tst_LogFile::timestamps()
{
    QFETCH(QString, locale);
    const QLocale previous;
    QLocale::setDefault(QLocale(locale));
    const QDateTime time(QDate(2024, 5, 1), QTime(9, 3, 7, 5), Qt::LocalTime);
    const QString stamp = LogTimestamp::format(time);
    const QString line = LogTimestamp::levelLine(stamp, 2, QStringLiteral("(Server) - text"));
    QLocale::setDefault(previous);
    QCOMPARE(stamp, QStringLiteral("2024-05-01T09:03:07.005"));
    QCOMPARE(line, QStringLiteral("2024-05-01T09:03:07.005 2 (Server) - text"));
    // Local time whatever the time's own zone.
    QCOMPARE(LogTimestamp::format(time.toUTC()), stamp);
}

void tst_LogFile::timestampsInSequence_data()
{
    // A stamp reuses the local time of its second; every row crosses or revisits a second.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QStringList>("stamps");
    QTest::newRow("same second, then the next") << QByteArray("UTC0")
        << QList<qint64>{1714554187005, 1714554187999, 1714554188000}
        << QStringList{"2024-05-01T09:03:07.005", "2024-05-01T09:03:07.999", "2024-05-01T09:03:08.000"};
    QTest::newRow("into summer time") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3")
        << QList<qint64>{1711846799999, 1711846800000}
        << QStringList{"2024-03-31T01:59:59.999", "2024-03-31T03:00:00.000"};
    QTest::newRow("out of summer time") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3")
        << QList<qint64>{1729990799500, 1729990800500}
        << QStringList{"2024-10-27T02:59:59.500", "2024-10-27T02:00:00.500"};
    QTest::newRow("clock set back") << QByteArray("UTC0")
        << QList<qint64>{1714554188000, 1714554187005, 1714554188001}
        << QStringList{"2024-05-01T09:03:08.000", "2024-05-01T09:03:07.005", "2024-05-01T09:03:08.001"};
    QTest::newRow("before 1970") << QByteArray("UTC0")
        << QList<qint64>{0, -1, -1000, -1001}
        << QStringList{"1970-01-01T00:00:00.000", "1969-12-31T23:59:59.999", "1969-12-31T23:59:59.000",
                       "1969-12-31T23:59:58.999"};
}

void tst_LogFile::timestampsInSequence()
{
    QFETCH(QByteArray, zone);
    QFETCH(QList<qint64>, times);
    QFETCH(QStringList, stamps);
    QStringList made;
    {
        const TimeZoneScope timeZone(zone);
        for (qint64 time : times)
            made << LogTimestamp::format(time);
    }
    QCOMPARE(made, stamps);
}

void tst_LogFile::rotatesAndKeepsThree()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("halvane_bridge.log"));
    // Ten-byte lines ("line NNNN\n"), three to a 30-byte file.
    RotatingLogFile log(path, 30, 3);
    for (int i = 0; i < 15; ++i)
        QVERIFY(log.write(QStringLiteral("line %1").arg(i, 4, 10, QLatin1Char('0'))));

    const auto contents = [](const QString &name) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
    };
    QCOMPARE(contents(path), QStringLiteral("line 0012\nline 0013\nline 0014\n"));
    QCOMPARE(contents(path + QStringLiteral(".1")), QStringLiteral("line 0009\nline 0010\nline 0011\n"));
    QCOMPARE(contents(path + QStringLiteral(".2")), QStringLiteral("line 0006\nline 0007\nline 0008\n"));
    QCOMPARE(contents(path + QStringLiteral(".3")), QStringLiteral("line 0003\nline 0004\nline 0005\n"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 4);

    // A later program run appends to the file it finds and goes on rotating from there.
    RotatingLogFile again(path, 30, 3);
    QVERIFY(again.write(QStringLiteral("line 0015")));
    QCOMPARE(contents(path), QStringLiteral("line 0015\n"));
    QCOMPARE(contents(path + QStringLiteral(".1")), QStringLiteral("line 0012\nline 0013\nline 0014\n"));
}

void tst_LogFile::lineLongerThanTheLimit()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("x.log"));
    RotatingLogFile log(path, 8, 3);
    const QString longLine(20, QLatin1Char('x'));
    QVERIFY(log.write(longLine));
    QVERIFY(log.write(QStringLiteral("short")));
    QFile first(path + QStringLiteral(".1"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), longLine.toUtf8() + '\n');
    QFile current(path);
    QVERIFY(current.open(QIODevice::ReadOnly));
    QCOMPARE(current.readAll(), QByteArray("short\n"));
}

void tst_LogFile::unwritableFolder()
{
    RotatingLogFile log(QStringLiteral("/nonexistent-folder/halvane_bridge.log"));
    QVERIFY(!log.write(QStringLiteral("line")));
    QVERIFY(!log.errorString().isEmpty());
}

QTEST_GUILESS_MAIN(tst_LogFile)
#include "tst_logfile.moc"
