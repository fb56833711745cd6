#include "aircraftdata.h"
#include "fsinterfacebase.h"
#include "logtext.h"
#include "wind.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Offers only what every link must: the defaults of the contract are what is tested.
class PureOnlyInterface : public FsInterfaceBase
{
protected:
    int doGetFsType(int &fsType, QString &fsName) override { fsType = 0; fsName.clear(); return 0; }
    int doGetInterfaceType(int &type, QString &name) override { type = 0; name.clear(); return 0; }
    int doShowText(const std::string &, int) override { return 0; }
};

// Every do-call it has stops at a gate until the test lets it through, and answers 42.
class GatedInterface : public FsInterfaceBase
{
public:
    QSemaphore entered;
    QSemaphore proceed;
    std::atomic<int> mostInside{0};

    // Seen from another thread than the one inside: whether an operation holds the lock.
    bool operationLocked()
    {
        if (!operationMutex().try_lock())
            return true;
        operationMutex().unlock();
        return false;
    }

protected:
    int doConnect() override { return gate(); }
    int doDisconnect() override { return gate(); }
    int doGetFsType(int &, QString &) override { return gate(); }
    int doGetInterfaceType(int &, QString &) override { return gate(); }
    int doShowText(const std::string &, int) override { return gate(); }
    int doRequestAircraft(aviation::structs::AircraftData &) override { return gate(); }
    int doSetWind(const Wind &) override { return gate(); }
    int doSetWeatherMetar(const QString &) override { return gate(); }
    int doCreateWeatherStation(const char *, const char *, float, float, float) override { return gate(); }

private:
    int gate()
    {
        const int now = ++m_inside;
        mostInside = std::max(mostInside.load(), now);
        entered.release();
        proceed.acquire();
        --m_inside;
        return 42;
    }

    std::atomic<int> m_inside{0};
};

// A link whose simulator the test takes away and brings back; its reads find it gone.
class LosableInterface : public FsInterfaceBase
{
public:
    // silence: how long a read may wait before the link counts as not answering.
    explicit LosableInterface(std::chrono::milliseconds silence = std::chrono::seconds(10))
        : FsInterfaceBase(ReconnectSchedule(std::chrono::milliseconds(10), std::chrono::milliseconds(40)), silence)
    {
    }
    ~LosableInterface() override { stopBackgroundWork(); }

    std::atomic<bool> simulatorUp{true};
    std::atomic<int> connects{0};
    std::atomic<int> reads{0};
    // While set, each read waits for its answer to be released.
    std::atomic<bool> gated{false};
    QSemaphore answer;

protected:
    int doConnect() override
    {
        ++connects;
        if (!simulatorUp)
            return ConnectFailed;
        connected = 1;
        return Done;
    }
    int doDisconnect() override
    {
        connected = 0;
        return Done;
    }
    int doGetFsType(int &, QString &) override { return Done; }
    int doGetInterfaceType(int &, QString &) override { return Done; }
    int doShowText(const std::string &, int) override { return Done; }
    int doRequestAircraft(aviation::structs::AircraftData &) override
    {
        ++reads;
        if (gated)
            answer.acquire();
        if (simulatorUp)
            return Done;
        linkLost();
        return LinkError;
    }
};

QStringList linesOf(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QList<QVariant> &line : spy)
        lines << QStringLiteral("%1 %2").arg(line.at(1).toInt()).arg(line.at(0).toString());
    return lines;
}

using Operation = std::function<int(FsInterfaceBase &)>;

} // namespace

Q_DECLARE_METATYPE(Operation)

class tst_FsInterfaceBase : public QObject
{
    Q_OBJECT

private slots:
    void unimplementedOperationsAnswerNotSupported();
    void operationHoldsTheLockAcrossItsCall_data();
    void operationHoldsTheLockAcrossItsCall();
    void debugStringIsForwardedUnchanged();
    void reconnectPausesDoubleToTheLongest_data();
    void reconnectPausesDoubleToTheLongest();
    void lostLinkComesBackInTheBackground();
    void lostLinkComesBackOnConnect();
    void silenceIsToldOncePerSilence();
    void linkStateIsToldAsItChanges();
    void bcdToInt_data();
    void bcdToInt();
    void intToBcd_data();
    void intToBcd();
    void escapedForLog_data();
    void escapedForLog();
};

void tst_FsInterfaceBase::unimplementedOperationsAnswerNotSupported()
{
    PureOnlyInterface link;
    QString metar = QStringLiteral("untouched");
    QDateTime time(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    const QDateTime timeBefore = time;

    QCOMPARE(link.Connect(), 200);
    QCOMPARE(link.Disconnect(), 200);
    QCOMPARE(link.SetWeatherModeCustom(), 200);
    QCOMPARE(link.RequestSimDateTime(time), 200);
    QCOMPARE(time, timeBefore);
    QCOMPARE(link.SetWeatherMetar(QStringLiteral("EDDF")), 200);
    QCOMPARE(link.SetWeatherTheme("storm"), 200);
    QCOMPARE(link.WriteData14(QByteArray("x")), 200);
    QCOMPARE(link.WriteData15(QByteArray("x")), 200);
    QCOMPARE(link.RequestWeatherObservation(metar, 50.0, 8.6), 200);
    QCOMPARE(metar, QStringLiteral("untouched"));
    QCOMPARE(link.CreateWeatherStation("EDDF", "Frankfurt", 50.0f, 8.6f, 364.0f), 200);
    QCOMPARE(link.LoadFlightPlan(QStringLiteral("plan.pln")), 200);
    QCOMPARE(link.connected.load(), 0);
}

void tst_FsInterfaceBase::operationHoldsTheLockAcrossItsCall_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::newRow("Connect") << Operation([](FsInterfaceBase &link) { return link.Connect(); });
    QTest::newRow("Disconnect") << Operation([](FsInterfaceBase &link) { return link.Disconnect(); });
    QTest::newRow("ShowText") << Operation([](FsInterfaceBase &link) { return link.ShowText("hello", 5); });
    QTest::newRow("RequestAircraft") << Operation([](FsInterfaceBase &link) {
        aviation::structs::AircraftData aircraft;
        return link.RequestAircraft(aircraft);
    });
    QTest::newRow("SetWind") << Operation([](FsInterfaceBase &link) { return link.SetWind(Wind()); });
    QTest::newRow("CreateWeatherStation") << Operation([](FsInterfaceBase &link) {
        return link.CreateWeatherStation("EDDF", "Frankfurt", 50.0f, 8.6f, 364.0f);
    });
}

void tst_FsInterfaceBase::operationHoldsTheLockAcrossItsCall()
{
    QFETCH(Operation, operation);
    GatedInterface link;
    int first = -1;
    int second = -1;
    std::thread firstCaller([&] { first = operation(link); });
    link.entered.acquire();
    const bool lockedInside = link.operationLocked();
    // Another thread's operation on the same object waits until the first one has returned.
    std::thread secondCaller([&] {
        int fsType = 0;
        QString fsName;
        second = link.GetFsType(fsType, fsName);
    });
    const bool secondKeptOut = !link.entered.tryAcquire();
    link.proceed.release(2);
    firstCaller.join();
    secondCaller.join();

    QVERIFY(lockedInside);
    QVERIFY(secondKeptOut);
    QCOMPARE(link.entered.available(), 1);
    QCOMPARE(link.mostInside.load(), 1);
    QCOMPARE(first, 42);
    QCOMPARE(second, 42);
    QVERIFY(!link.operationLocked());
}

void tst_FsInterfaceBase::debugStringIsForwardedUnchanged()
{
    PureOnlyInterface link;
    QSignalSpy spy(&link, &FsInterfaceBase::sigDebugString);
    link.OnDebugString(QStringLiteral("(Interface FSUIPC) - line"), LogLevel::Error);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("(Interface FSUIPC) - line"));
    QCOMPARE(spy.at(0).at(1).toInt(), LogLevel::Error);
}

void tst_FsInterfaceBase::reconnectPausesDoubleToTheLongest_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("longest");
    QTest::addColumn<QList<int>>("pauses");
    QTest::newRow("default") << 1000 << 30000 << QList<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000};
    QTest::newRow("short") << 10 << 40 << QList<int>{10, 20, 40, 40};
    QTest::newRow("first above longest") << 50 << 40 << QList<int>{40, 40};
}

void tst_FsInterfaceBase::reconnectPausesDoubleToTheLongest()
{
    QFETCH(int, first);
    QFETCH(int, longest);
    QFETCH(QList<int>, pauses);
    ReconnectSchedule schedule{std::chrono::milliseconds(first), std::chrono::milliseconds(longest)};
    // Twice: a link lost again starts from the first pause.
    for (int round = 0; round < 2; ++round) {
        QList<int> got;
        for (int i = 0; i < pauses.size(); ++i)
            got << int(schedule.nextPause().count());
        QCOMPARE(got, pauses);
        schedule.reset();
    }
}

void tst_FsInterfaceBase::lostLinkComesBackInTheBackground()
{
    LosableInterface link;
    QSignalSpy lines(&link, &FsInterfaceBase::sigDebugString);
    QCOMPARE(link.Connect(), 0);
    link.simulatorUp = false;
    aviation::structs::AircraftData aircraft;
    QCOMPARE(link.RequestAircraft(aircraft), int(FsInterfaceBase::LinkError));
    QVERIFY(link.isLost());
    QCOMPARE(link.connected.load(), 0);

    // Tries go on in the background; a read meanwhile does not reach the link at all.
    QTRY_VERIFY(link.connects >= 3);
    QCOMPARE(link.RequestAircraft(aircraft), int(FsInterfaceBase::LinkError));
    QCOMPARE(link.reads.load(), 1);

    link.simulatorUp = true;
    QTRY_VERIFY(!link.isLost());
    QCOMPARE(link.connected.load(), 1);
    QCOMPARE(link.RequestAircraft(aircraft), 0);
    // The failed tries are not lines of their own.
    QCOMPARE(linesOf(lines), (QStringList{
        QStringLiteral("2 (Interface) - The simulator is lost; connecting again in the background"),
        QStringLiteral("1 (Interface) - The simulator is back")}));
}

void tst_FsInterfaceBase::lostLinkComesBackOnConnect()
{
    LosableInterface link;
    QSignalSpy lines(&link, &FsInterfaceBase::sigDebugString);
    QCOMPARE(link.Connect(), 0);
    link.simulatorUp = false;
    aviation::structs::AircraftData aircraft;
    link.RequestAircraft(aircraft);
    // A second loss noticed while lost is the same loss.
    QVERIFY(link.isLost());
    link.simulatorUp = true;
    QCOMPARE(link.Connect(), 0);
    QVERIFY(!link.isLost());
    QCOMPARE(link.RequestAircraft(aircraft), 0);
    QCOMPARE(lines.count(), 2);

    // Once let go, a link is not lost, and nothing tries it again.
    link.simulatorUp = false;
    link.RequestAircraft(aircraft);
    QCOMPARE(link.Disconnect(), 0);
    QVERIFY(!link.isLost());
    QCOMPARE(link.RequestAircraft(aircraft), int(FsInterfaceBase::LinkError));
    QCOMPARE(link.reads.load(), 4);
}

void tst_FsInterfaceBase::silenceIsToldOncePerSilence()
{
    std::atomic<int> silences{0};
    LinkWatch watch({[] {}, [&] { ++silences; }}, ReconnectSchedule(), std::chrono::milliseconds(30));
    watch.operationBegun();
    QTRY_COMPARE(silences.load(), 1);
    // An answer ends that silence; the one after it is told again.
    watch.operationBegun();
    watch.operationEnded();
    QTRY_COMPARE(silences.load(), 2);
    watch.operationEnded();
}

void tst_FsInterfaceBase::linkStateIsToldAsItChanges()
{
    using namespace LinkState;
    LosableInterface link(std::chrono::milliseconds(200));
    link.gated = true;
    // Every state told, from whichever thread tells it.
    std::mutex toldMutex;
    std::vector<int> told;
    const auto toldStates = [&] {
        const std::lock_guard<std::mutex> lock(toldMutex);
        return told;
    };
    QObject::connect(&link, &FsInterfaceBase::sigLinkStateChanged, &link, [&](int state) {
        const std::lock_guard<std::mutex> lock(toldMutex);
        told.push_back(state);
    }, Qt::DirectConnection);
    QCOMPARE(link.linkState(), NotConnected);
    QCOMPARE(link.Connect(), 0);
    QCOMPARE(link.linkState(), Connected);

    // A read the simulator leaves unanswered past the silence; its answer ends that.
    std::thread reader([&link] {
        aviation::structs::AircraftData aircraft;
        link.RequestAircraft(aircraft);
    });
    QTRY_COMPARE(toldStates().size(), size_t(2));
    QCOMPARE(link.linkState(), NotAnswering);
    link.answer.release();
    reader.join();
    QCOMPARE(link.linkState(), Connected);

    // Lost, back in the background, let go.
    link.simulatorUp = false;
    link.answer.release();
    aviation::structs::AircraftData aircraft;
    QCOMPARE(link.RequestAircraft(aircraft), int(FsInterfaceBase::LinkError));
    QCOMPARE(link.linkState(), NotConnected);
    link.simulatorUp = true;
    QTRY_COMPARE(link.linkState(), Connected);
    QCOMPARE(link.Disconnect(), 0);
    QCOMPARE(link.linkState(), NotConnected);
    // A call that changes nothing tells nothing.
    QCOMPARE(link.Disconnect(), 0);

    QTRY_COMPARE(toldStates().size(), size_t(6));
    QCOMPARE(toldStates(), (std::vector<int>{Connected, NotAnswering, Connected, NotConnected, Connected, NotConnected}));
}

void tst_FsInterfaceBase::bcdToInt_data()
{
    QTest::addColumn<int>("bcd");
    QTest::addColumn<int>("value");
    QTest::newRow("zero") << 0x0000 << 0;
    QTest::newRow("squawk") << 0x7000 << 7000;
    QTest::newRow("digits") << 0x1234 << 1234;
    QTest::newRow("stops at a letter") << 0x12A4 << 12;
    QTest::newRow("letter first") << 0xA123 << 0;
    QTest::newRow("leading zeros") << 0x0042 << 42;
    QTest::newRow("largest") << 0x9999 << 9999;
}

void tst_FsInterfaceBase::bcdToInt()
{
    QFETCH(int, bcd);
    QFETCH(int, value);
    QCOMPARE(FsInterfaceBase::BcdToInt(static_cast<quint16>(bcd)), value);
}

void tst_FsInterfaceBase::intToBcd_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("bcd");
    QTest::newRow("zero") << 0 << 0x0000;
    QTest::newRow("squawk") << 7000 << 0x7000;
    QTest::newRow("com") << 1800 << 0x1800;
    QTest::newRow("largest") << 9999 << 0x9999;
    QTest::newRow("five digits keep the low four") << 11800 << 0x1800;
}

void tst_FsInterfaceBase::intToBcd()
{
    QFETCH(int, value);
    QFETCH(int, bcd);
    QCOMPARE(int(FsInterfaceBase::IntToBcd(static_cast<quint16>(value))), bcd);
    if (value <= 9999)
        QCOMPARE(FsInterfaceBase::BcdToInt(FsInterfaceBase::IntToBcd(static_cast<quint16>(value))), value);
}

void tst_FsInterfaceBase::escapedForLog_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");
    QTest::newRow("plain") << "3.3" << "3.3";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("line break") << "3.3\r\n12:00:00 3 (Server) - x" << "3.3\\r\\n12:00:00 3 (Server) - x";
    QTest::newRow("tab") << "a\tb" << "a\\tb";
    QTest::newRow("NUL and ESC") << QString::fromLatin1("a\0b\x1b[31m", 8) << "a\\x00b\\x1B[31m";
    QTest::newRow("last control") << "\x1f" << "\\x1F";
    QTest::newRow("DEL") << "x\x7f" << "x\\x7F";
    QTest::newRow("backslash as it is") << "C:\\x41" << "C:\\x41";
    QTest::newRow("blank and beyond ASCII") << QStringLiteral(" EDDF \u00e9\u00a0") << QStringLiteral(" EDDF \u00e9\u00a0");
}

void tst_FsInterfaceBase::escapedForLog()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QCOMPARE(::escapedForLog(text), logged);
}

QTEST_GUILESS_MAIN(tst_FsInterfaceBase)
#include "tst_fsinterfacebase.moc"
