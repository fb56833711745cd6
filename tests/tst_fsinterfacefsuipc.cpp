#include "aircraftcodec.h"
#include "aircraftdata.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"
#include "fuelcodec.h"
#include "payloadcodec.h"
#include "radioscodec.h"
#include "fsinterfacefsuipc.h"
#include "fsuipcexchange.h"
#include "fsuipcipc.h"
#include "littleendian.h"
#include "newweather.h"
#include "winapi.h"
#include "wind.h"
#include "windowhost.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace aviation::structs;

namespace {

struct Request
{
    quint32 kind = 0; // 1 read, 2 write
    quint32 offset = 0;
    quint32 size = 0;
    QByteArray data; // what a write carried
};
using Batch = QVector<Request>;

template <typename T>
QByteArray le(T value)
{
    aviation::LittleEndian<T> bytes;
    bytes.set(value);
    return QByteArray(reinterpret_cast<const char *>(&bytes), int(sizeof bytes));
}

template <typename T>
T fromLe(const QByteArray &bytes)
{
    aviation::LittleEndian<T> value;
    std::memcpy(static_cast<void *>(&value), bytes.constData(), sizeof value);
    return value.get();
}

constexpr quint32 kWeatherArea = 0xC800;
constexpr quint32 kWeatherCounter = 0xC824;

// A FSUIPC of our own on the stand-in window: takes the exchange as the stand-ins do
// (FsuipcExchange, the block let go after each), serves a 64 KiB offset space to the link,
// records every batch, and moves its weather counter as told once a weather record arrives.
class FakeFsuipc
{
public:
    enum class Answer { Normal, Silent, Bad };

    explicit FakeFsuipc(quint32 simVersionWord = 0xFADE0008, quint8 build = 3)
        : m_space(0x10000, '\0')
        , m_simVersionWord(simVersionWord)
    {
        putBytes(0x3124, le<quint8>(build));
    }
    ~FakeFsuipc() { stop(); }

    bool start(const std::wstring &windowClass = L"UIPCMAIN")
    {
        return m_host.create(windowClass, [this](UINT message, WPARAM wParam, LPARAM) {
            return onMessage(message, wParam);
        });
    }
    void stop() { m_host.destroy(); }

    void putBytes(quint32 offset, const QByteArray &bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_space.replace(int(offset), bytes.size(), bytes);
    }
    QByteArray bytesAt(quint32 offset, int size) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_space.mid(int(offset), size);
    }
    void setAnswer(Answer answer) { m_answer = answer; }

    // The nth message from now (1: the next) is served and then left unanswered until release().
    void holdMessage(int nth)
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        m_holdCountdown = nth;
        m_released = false;
    }
    bool holding() const
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        return m_held;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_holdMutex);
            m_released = true;
        }
        m_holdChanged.notify_all();
    }

    quint32 counter() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counter;
    }
    void setCounter(quint32 counter)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_counter = counter;
    }
    // After a weather record arrives the counter moves on the nth read of it; 0 moves it at
    // once, -1 never.
    void setCounterMovesOnPoll(int poll)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_movesOnPoll = poll;
        m_waitingRecord = false;
    }

    QVector<Batch> batches() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_batches;
    }
    void clearBatches()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_batches.clear();
    }

private:
    std::optional<LRESULT> onMessage(UINT message, WPARAM atom)
    {
        if (!m_exchange.isExchange(message))
            return 0;
        const Answer answer = m_answer.load();
        if (answer == Answer::Silent)
            return std::nullopt;
        std::wstring name;
        if (!FsuipcExchange::blockNameOf(static_cast<ATOM>(atom), name))
            return 0;
        unsigned char *block = m_exchange.map(name);
        if (block)
            serve(block, answer == Answer::Normal);
        m_exchange.done();
        holdIfAsked();
        return block && answer == Answer::Normal ? 1 : 0;
    }

    void holdIfAsked()
    {
        std::unique_lock<std::mutex> lock(m_holdMutex);
        if (m_holdCountdown == 0 || --m_holdCountdown != 0)
            return;
        m_held = true;
        m_holdChanged.wait(lock, [this] { return m_released; });
        m_held = false;
    }

    // Records the batch, up to the first request it cannot walk; a refusing FSUIPC leaves the
    // block and its offsets alone.
    void serve(unsigned char *block, bool carryOut)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::uint32_t end = 0;
        FsuipcExchange::walk(block, m_walked, end);
        Batch batch;
        for (const FsuipcExchange::Request &walked : m_walked) {
            Request request;
            request.kind = walked.kind;
            request.offset = walked.offset;
            request.size = walked.size;
            unsigned char *data = block + walked.data;
            if (request.kind == FsuipcExchange::kWriteRequest)
                request.data = QByteArray(reinterpret_cast<char *>(data), int(request.size));
            if (carryOut && request.kind == FsuipcExchange::kReadRequest) {
                onRead(request);
                std::memcpy(data, m_space.constData() + request.offset, request.size);
            } else if (carryOut) {
                m_space.replace(int(request.offset), int(request.size), request.data);
                if (request.offset == kWeatherArea && request.size == NewWeather::Size)
                    onWeatherRecord();
            }
            batch << request;
        }
        m_batches << batch;
    }

    void onWeatherRecord()
    {
        m_pollsSinceRecord = 0;
        m_waitingRecord = true;
        if (m_movesOnPoll == 0)
            takeRecord();
    }

    void onRead(const Request &request)
    {
        if (request.offset == kWeatherCounter && m_waitingRecord && ++m_pollsSinceRecord == m_movesOnPoll)
            takeRecord();
        // Writes land on these words too (the client's version at 0x330A, a record's time
        // stamp on the counter); reads see FSUIPC's own values.
        m_space.replace(0x3304, 4, le<quint32>(0x49300000));
        m_space.replace(0x3308, 4, le<quint32>(m_simVersionWord));
        m_space.replace(int(kWeatherCounter), 4, le<quint32>(m_counter));
    }

    void takeRecord()
    {
        ++m_counter;
        m_waitingRecord = false;
    }

    mutable std::mutex m_mutex;
    QByteArray m_space;
    const quint32 m_simVersionWord;
    QVector<Batch> m_batches;
    std::vector<FsuipcExchange::Request> m_walked;
    quint32 m_counter = 500;
    int m_movesOnPoll = 0;
    int m_pollsSinceRecord = 0;
    bool m_waitingRecord = false;
    std::atomic<Answer> m_answer{Answer::Normal};
    mutable std::mutex m_holdMutex;
    std::condition_variable m_holdChanged;
    int m_holdCountdown = 0;
    bool m_held = false;
    bool m_released = false;
    FsuipcExchange m_exchange{FsuipcExchange::Mapping::PerExchange};
    platform::WindowHost m_host;
};

bool isSingleRead(const Batch &batch, quint32 offset, quint32 size)
{
    return batch.size() == 1 && batch[0].kind == 1 && batch[0].offset == offset && batch[0].size == size;
}

int countBatches(const QVector<Batch> &batches, const std::function<bool(const Batch &)> &match)
{
    return int(std::count_if(batches.begin(), batches.end(), match));
}

int weatherRecordBatch(const QVector<Batch> &batches)
{
    for (int i = 0; i < batches.size(); ++i) {
        for (const Request &request : batches[i]) {
            if (request.kind == 2 && request.offset == kWeatherArea && request.size == NewWeather::Size)
                return i;
        }
    }
    return -1;
}

int countersReadAfterTheRecord(const QVector<Batch> &batches)
{
    const int record = weatherRecordBatch(batches);
    int polls = 0;
    for (int i = record + 1; record >= 0 && i < batches.size(); ++i)
        polls += isSingleRead(batches[i], kWeatherCounter, 4) ? 1 : 0;
    return polls;
}

NewWeather someWeather()
{
    NewWeather weather;
    weather.Icao = {'E', 'D', 'D', 'F'};
    weather.Pressure.set(1013);
    weather.TimeStamp.set(0xDEADBEEF);
    return weather;
}

QByteArray bytesOf(const NewWeather &weather)
{
    const auto bytes = weather.bytes();
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

// Generous, as a loaded machine may be slow to answer; only a silent FSUIPC uses it up.
FsuipcIpc::Timing answeringTiming()
{
    FsuipcIpc::Timing timing;
    timing.sendTimeoutMs = 10000;
    timing.tries = 3;
    timing.retryPauseMs = 1;
    timing.versionPauseMs = 1;
    return timing;
}

// Whether SetNewWeather has run in this process: the first one of a process behaves apart.
bool g_weatherWritten = false;

} // namespace

class tst_FsInterfaceFsuipc : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void connectFailureIsLogged_data();
    void connectFailureIsLogged();
    void connectIdentifiesTheSimulator_data();
    void connectIdentifiesTheSimulator();
    void secondConnectIdentifiesAgainWithoutReopening();
    void connectReopensAfterTheSimulatorRestarted_data();
    void connectReopensAfterTheSimulatorRestarted();
    void connectFailsWhenTheSimulatorIsGone();
    void connectFailsWhenTheSimulatorStopsAnswering();

    void loneClientDisconnectClosesTheLink();
    void linkStaysOpenWhileAnotherClientHoldsIt();
    void disconnectOfAClientThatNeverConnected();
    void destroyingAHolderReleasesIt();

    void requestAircraftInMenuLeavesTheRecord();
    void requestAircraftReadsOneBatch();
    void requestAircraftAfterAFailedBatchKeepsTheRecord();
    void requestFuelListsTanksWithCapacity();
    void requestFuelStopsAtAFailedExchange();
    void setFuelWritesLevelsTankByTank();
    void requestPayloadReadsEveryStation();
    void setPayloadWritesStationsWithAMaximum();
    void radiosBothWays();

    void setWeatherModeCustom();
    void setWind_data();
    void setWind();
    void showText();
    void requestWeatherObservation();

    void firstWeatherWriteOfTheProcessWaits();
    void weatherWaitsForTheCounter_data();
    void weatherWaitsForTheCounter();
    void weatherCounterIsSharedByEveryInterface();
    void weatherOnAClosedLinkDoesNotWait();

    void operationsOnAClosedLinkFail_data();
    void operationsOnAClosedLinkFail();

    void concurrentCallersNeverShareABatch();
    void waitingCallersShareOneRead_data();
    void waitingCallersShareOneRead();
    void aReadUnderWayIsNotJoined();

private:
    // Ends with the process-wide last counter equal to the fake's counter.
    void alignLastCounter(FSInterfaceFSUIPC &link, FakeFsuipc &fake);

    std::unique_ptr<QTemporaryDir> m_session;
};

void tst_FsInterfaceFsuipc::initTestCase()
{
    m_session = std::make_unique<QTemporaryDir>();
    QVERIFY(m_session->isValid());
    qputenv("HALVANE_DESKTOP", QFile::encodeName(m_session->path()));
    FsuipcIpc::setTiming(answeringTiming());
}

void tst_FsInterfaceFsuipc::cleanup()
{
    // Every interface of the test is gone, so no one may hold the link any more.
    QVERIFY(!FsuipcIpc::isOpen());
    std::lock_guard<std::mutex> link(FsuipcIpc::linkMutex());
    FsuipcIpc::close();
}

void tst_FsInterfaceFsuipc::alignLastCounter(FSInterfaceFSUIPC &link, FakeFsuipc &fake)
{
    // A counter that moved since the last write is taken without waiting and becomes the last.
    fake.setCounter(fake.counter() + 1000);
    fake.setCounterMovesOnPoll(-1);
    link.SetNewWeather(someWeather());
    g_weatherWritten = true;
    fake.clearBatches();
}

void tst_FsInterfaceFsuipc::connectFailureIsLogged_data()
{
    QTest::addColumn<QString>("windowClass");
    QTest::addColumn<uint>("simVersionWord");
    QTest::addColumn<QString>("line");
    QTest::newRow("no FSUIPC window") << QString() << 0xFADE0008u
                                     << "(Interface FSUIPC) - Connect FAILED, 2 : not connected";
    QTest::newRow("no check pattern") << "UIPCMAIN" << 0x00000008u
                                      << "(Interface FSUIPC) - Connect FAILED, 7 : Incorrect version of FSUIPC, or not FSUIPC";
    QTest::newRow("relay without its server")
        << "FS98MAIN" << 0x00000008u
        << "(Interface FSUIPC) - Connect FAILED, 14 : Maybe running on WideClient, but FS not running on Server, or wrong FSUIPC";
}

void tst_FsInterfaceFsuipc::connectFailureIsLogged()
{
    QFETCH(QString, windowClass);
    QFETCH(uint, simVersionWord);
    QFETCH(QString, line);

    FakeFsuipc fake(simVersionWord);
    if (!windowClass.isEmpty())
        QVERIFY(fake.start(windowClass.toStdWString()));
    FSInterfaceFSUIPC link;
    QSignalSpy lines(&link, &FsInterfaceBase::sigDebugString);
    QCOMPARE(link.Connect(), 1);
    QCOMPARE(lines.count(), 1);
    QCOMPARE(lines.at(0).at(0).toString(), line);
    QCOMPARE(lines.at(0).at(1).toInt(), LogLevel::Error);
    QCOMPARE(link.connected.load(), 0);
    QVERIFY(!FsuipcIpc::isOpen());
}

void tst_FsInterfaceFsuipc::connectIdentifiesTheSimulator_data()
{
    QTest::addColumn<uint>("simVersion");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("fsType");
    QTest::addColumn<QString>("fsName");
    QTest::newRow("FSX") << 8u << 3 << 3 << "FSX";
    QTest::newRow("P3D v4.5") << 12u << 45 << 6 << "P3D v4.5";
    QTest::newRow("FS2020") << 13u << 110 << 12 << "FS2020";
    QTest::newRow("build byte without meaning") << 10u << 0 << 4 << "P3Dv2";
    QTest::newRow("unknown version keeps the type") << 14u << 3 << 0 << "unknown";
}

void tst_FsInterfaceFsuipc::connectIdentifiesTheSimulator()
{
    QFETCH(uint, simVersion);
    QFETCH(int, build);
    QFETCH(int, fsType);
    QFETCH(QString, fsName);

    FakeFsuipc fake(0xFADE0000 | simVersion, quint8(build));
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QSignalSpy lines(&link, &FsInterfaceBase::sigDebugString);
    QCOMPARE(link.Connect(), 0);
    QCOMPARE(lines.count(), 0);
    QCOMPARE(link.connected.load(), 1);
    int type = -1;
    QString name;
    QCOMPARE(link.GetFsType(type, name), 0);
    QCOMPARE(type, fsType);
    QCOMPARE(name, fsName);
    int interfaceType = 0;
    QString interfaceName;
    QCOMPARE(link.GetInterfaceType(interfaceType, interfaceName), 0);
    QCOMPARE(interfaceType, 1);
    QCOMPARE(interfaceName, QStringLiteral("FSUIPC"));
}

void tst_FsInterfaceFsuipc::secondConnectIdentifiesAgainWithoutReopening()
{
    FakeFsuipc fake(0xFADE000C, 40);
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.putBytes(0x3124, le<quint8>(45));
    fake.clearBatches();

    QSignalSpy lines(&link, &FsInterfaceBase::sigDebugString);
    QCOMPARE(link.Connect(), 0);
    QCOMPARE(lines.count(), 0);
    int type = 0;
    QString name;
    link.GetFsType(type, name);
    QCOMPARE(name, QStringLiteral("P3D v4.5"));
    // An open writes the client's version; a link kept open does not.
    for (const Batch &batch : fake.batches()) {
        for (const Request &request : batch)
            QVERIFY(request.kind == 1);
    }
}

void tst_FsInterfaceFsuipc::connectReopensAfterTheSimulatorRestarted_data()
{
    QTest::addColumn<uint>("simVersionWord");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("fsType");
    QTest::addColumn<QString>("fsName");
    QTest::newRow("the same simulator again") << 0xFADE0008u << 3 << 3 << "FSX";
    QTest::newRow("another simulator") << 0xFADE000Cu << 45 << 6 << "P3D v4.5";
}

void tst_FsInterfaceFsuipc::connectReopensAfterTheSimulatorRestarted()
{
    QFETCH(uint, simVersionWord);
    QFETCH(int, build);
    QFETCH(int, fsType);
    QFETCH(QString, fsName);

    auto first = std::make_unique<FakeFsuipc>(0xFADE0008, 3);
    QVERIFY(first->start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    first.reset();

    FakeFsuipc second(simVersionWord, quint8(build));
    QVERIFY(second.start());
    second.putBytes(0x034E, le<quint16>(0x2345));
    QCOMPARE(link.Connect(), 0);
    int type = 0;
    QString name;
    link.GetFsType(type, name);
    QCOMPARE(type, fsType);
    QCOMPARE(name, fsName);
    AircraftRadios radios;
    QCOMPARE(link.RequestAircraftRadios(radios), 0);
    QCOMPARE(int(radios[AircraftRadios::Comm1Active]), 12345);
}

void tst_FsInterfaceFsuipc::connectFailsWhenTheSimulatorIsGone()
{
    auto fake = std::make_unique<FakeFsuipc>();
    QVERIFY(fake->start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.reset();

    QSignalSpy lines(&link, &FsInterfaceBase::sigDebugString);
    QCOMPARE(link.Connect(), 1);
    QCOMPARE(lines.count(), 1);
    QCOMPARE(lines.at(0).at(0).toString(), QStringLiteral("(Interface FSUIPC) - Connect FAILED, 2 : not connected"));
    QVERIFY(!FsuipcIpc::isOpen());
    QCOMPARE(link.connected.load(), 1);
}

void tst_FsInterfaceFsuipc::connectFailsWhenTheSimulatorStopsAnswering()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.setAnswer(FakeFsuipc::Answer::Silent);
    FsuipcIpc::Timing shortWaits = answeringTiming();
    shortWaits.sendTimeoutMs = 100;
    shortWaits.tries = 2;
    FsuipcIpc::setTiming(shortWaits);

    QSignalSpy lines(&link, &FsInterfaceBase::sigDebugString);
    const int result = link.Connect();
    FsuipcIpc::setTiming(answeringTiming());
    QCOMPARE(result, 1);
    QCOMPARE(lines.count(), 1);
    QCOMPARE(lines.at(0).at(0).toString(), QStringLiteral("(Interface FSUIPC) - Connect FAILED, 11 : IPC timed out all retries"));

    fake.setAnswer(FakeFsuipc::Answer::Normal);
    QCOMPARE(link.Connect(), 0);
}

void tst_FsInterfaceFsuipc::loneClientDisconnectClosesTheLink()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    QVERIFY(FsuipcIpc::isOpen());
    QCOMPARE(link.Disconnect(), 0);
    QVERIFY(!FsuipcIpc::isOpen());
    QCOMPARE(link.connected.load(), 0); // the feed must not read a closed link
    int type = 0;
    QString name;
    link.GetFsType(type, name);
    QCOMPARE(type, 3);
    QCOMPARE(name, QStringLiteral("FSX"));
}

void tst_FsInterfaceFsuipc::linkStaysOpenWhileAnotherClientHoldsIt()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC first;
    FSInterfaceFSUIPC second;
    QCOMPARE(first.Connect(), 0);
    QCOMPARE(second.Connect(), 0);
    QCOMPARE(first.Connect(), 0); // connecting again holds no more

    QCOMPARE(first.Disconnect(), 0);
    QVERIFY(FsuipcIpc::isOpen());
    AircraftRadios radios;
    QCOMPARE(second.RequestAircraftRadios(radios), 0);
    QCOMPARE(first.Disconnect(), 0); // lets go only once
    QVERIFY(FsuipcIpc::isOpen());

    QCOMPARE(second.Disconnect(), 0);
    QVERIFY(!FsuipcIpc::isOpen());
    QCOMPARE(second.RequestAircraftRadios(radios), 1);
}

void tst_FsInterfaceFsuipc::disconnectOfAClientThatNeverConnected()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC holder;
    FSInterfaceFSUIPC bystander;
    QCOMPARE(holder.Connect(), 0);
    QCOMPARE(bystander.Disconnect(), 0);
    QVERIFY(FsuipcIpc::isOpen());

    // It has nothing to let go, so an exchange under way (the link's lock, held here) keeps
    // neither its Disconnect nor its destruction waiting: a connection that never used the
    // link ends at once.
    std::atomic<bool> ended{false};
    std::unique_lock<std::mutex> exchangeUnderWay(FsuipcIpc::linkMutex());
    std::thread ending([&] {
        bystander.Disconnect();
        auto neverConnected = std::make_unique<FSInterfaceFSUIPC>();
        neverConnected.reset();
        ended = true;
    });
    const bool endedWhileBusy = QTest::qWaitFor([&] { return ended.load(); }, 5000);
    exchangeUnderWay.unlock();
    ending.join();
    QVERIFY(endedWhileBusy);

    QCOMPARE(holder.Disconnect(), 0);
    QVERIFY(!FsuipcIpc::isOpen());
    QCOMPARE(bystander.Disconnect(), 0);
}

void tst_FsInterfaceFsuipc::destroyingAHolderReleasesIt()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    auto first = std::make_unique<FSInterfaceFSUIPC>();
    auto second = std::make_unique<FSInterfaceFSUIPC>();
    QCOMPARE(first->Connect(), 0);
    QCOMPARE(second->Connect(), 0);
    first.reset();
    QVERIFY(FsuipcIpc::isOpen());
    QCOMPARE(second->Disconnect(), 0);
    QVERIFY(!FsuipcIpc::isOpen());

    QCOMPARE(second->Connect(), 0);
    second.reset();
    QVERIFY(!FsuipcIpc::isOpen());
}

void tst_FsInterfaceFsuipc::requestAircraftInMenuLeavesTheRecord()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.putBytes(0x3365, le<quint8>(1));
    fake.putBytes(0x3D00, QByteArray("Cessna"));
    fake.clearBatches();

    AircraftData aircraft;
    aircraft.Name = L"sentinel";
    aircraft.FSTime = 42;
    QCOMPARE(link.RequestAircraft(aircraft), 19);
    QCOMPARE(QString::fromStdWString(aircraft.Name), QStringLiteral("sentinel"));
    QCOMPARE(aircraft.FSTime, 42);
    const QVector<Batch> batches = fake.batches();
    QCOMPARE(batches.size(), 1);
    QVERIFY(isSingleRead(batches[0], 0x3365, 1));
}

void tst_FsInterfaceFsuipc::requestAircraftReadsOneBatch()
{
    FakeFsuipc fake; // FSX: visibility in metres
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.putBytes(0x0560, le<qint64>(10001750 * (qint64(1) << 32)));
    fake.putBytes(0x02B4, le<qint32>(33715));
    fake.putBytes(0x2DF0, le<double>(9000.0));
    fake.putBytes(0x0E8A, le<qint16>(100));
    fake.putBytes(0x0366, le<quint16>(1));
    fake.putBytes(0x3D00, QByteArray("Caf\xe9 Cub\0", 9));
    fake.putBytes(0x023A, QByteArray("\x00\x09\x05", 3));
    fake.putBytes(0x023D, le<quint8>(4));
    fake.putBytes(0x0240, le<quint16>(2026));
    fake.putBytes(0x0242, le<quint8>(12));
    fake.clearBatches();

    AircraftData aircraft;
    aircraft.Model = L"kept";
    QCOMPARE(link.RequestAircraft(aircraft), 0);
    QCOMPARE(aircraft.Position.latitude(), 90.0);
    QCOMPARE(aircraft.GS, 1);
    QCOMPARE(aircraft.Vis, 9.0f);
    QVERIFY(aircraft.IsOnGround);
    QCOMPARE(QString::fromStdWString(aircraft.Name), QString::fromLatin1("Caf\xe9 Cub"));
    QCOMPARE(QString::fromStdWString(aircraft.Model), QStringLiteral("kept"));
    QCOMPARE(qint64(aircraft.FSTime), QDateTime(QDate(2026, 12, 4), QTime(9, 5, 0), Qt::LocalTime).toSecsSinceEpoch());

    const QVector<Batch> batches = fake.batches();
    QCOMPARE(batches.size(), 2);
    QVERIFY(isSingleRead(batches[0], 0x3365, 1));
    QCOMPARE(batches[1].size(), 32);
    QVERIFY(std::all_of(batches[1].begin(), batches[1].end(), [](const Request &r) { return r.kind == 1; }));
}

void tst_FsInterfaceFsuipc::requestAircraftAfterAFailedBatchKeepsTheRecord()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.putBytes(0x023A, QByteArray("\x00\x09\x05", 3));
    fake.putBytes(0x023D, le<quint8>(4));
    fake.putBytes(0x0240, le<quint16>(2026));
    fake.putBytes(0x0242, le<quint8>(12));
    AircraftData first;
    QCOMPARE(link.RequestAircraft(first), 0);

    fake.setAnswer(FakeFsuipc::Answer::Bad);
    AircraftData aircraft;
    aircraft.Name = L"sentinel";
    aircraft.GS = 77;
    aircraft.FSTime = 0;
    QCOMPARE(link.RequestAircraft(aircraft), 1);
    QCOMPARE(QString::fromStdWString(aircraft.Name), QStringLiteral("sentinel"));
    QCOMPARE(aircraft.GS, 77);
    // The time still comes from the last read that went through.
    QCOMPARE(aircraft.FSTime, first.FSTime);
    QVERIFY(first.FSTime > 0);
}

void tst_FsInterfaceFsuipc::requestFuelListsTanksWithCapacity()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.putBytes(0x0B8C, le<qint32>(8388608)); // tank 1 full but without capacity
    fake.putBytes(0x0B7C, le<qint32>(4194304)); // tank 3 half of 20 gallons
    fake.putBytes(0x0B80, le<qint32>(20));
    fake.putBytes(0x125C, le<qint32>(8388608)); // tank 11 full of 5 gallons
    fake.putBytes(0x1260, le<qint32>(5));
    fake.putBytes(0x1244, le<qint32>(8388608)); // tank 5 with a negative capacity
    fake.putBytes(0x1248, le<qint32>(-5));
    fake.putBytes(0x0AF4, le<qint16>(1715));
    fake.clearBatches();

    AircraftFuel fuel;
    QCOMPARE(link.RequestAircraftFuel(fuel), 0);
    QCOMPARE(fuel.Tanks.size(), std::size_t(2));
    QCOMPARE(fuel.Tanks[0].StationID, 3);
    QCOMPARE(QString::fromStdWString(fuel.Tanks[0].Name), QStringLiteral("Left Main"));
    QCOMPARE(fuel.Tanks[0].Level, 50.0);
    QCOMPARE(fuel.Tanks[0].Capacity, 20.0);
    QCOMPARE(fuel.Tanks[1].StationID, 11);
    QCOMPARE(fuel.Tanks[1].Level, 100.0);
    QCOMPARE(fuel.Tanks[1].Capacity, 5.0);
    QCOMPARE(fuel.FuelWeight, 1715 / 256.0);
    QCOMPARE(fake.batches().size(), 34);
}

void tst_FsInterfaceFsuipc::requestFuelStopsAtAFailedExchange()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.putBytes(0x0B90, le<qint32>(20));
    fake.setAnswer(FakeFsuipc::Answer::Bad);
    fake.clearBatches();

    AircraftFuel fuel;
    fuel.FuelWeight = 6.0;
    QCOMPARE(link.RequestAircraftFuel(fuel), 1);
    QVERIFY(fuel.Tanks.empty());
    QCOMPARE(fuel.FuelWeight, 6.0);
    QCOMPARE(fake.batches().size(), 2);
}

void tst_FsInterfaceFsuipc::setFuelWritesLevelsTankByTank()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.clearBatches();

    AircraftFuel fuel;
    fuel.AddTank({L"", 3, 50.0, 20.0});
    fuel.AddTank({L"", 12, 10.0, 20.0}); // no such tank
    fuel.AddTank({L"", 11, 100.0, 5.0});
    fuel.FuelWeight = 6.0;
    QCOMPARE(link.SetAircraftFuel(fuel), 0);
    QCOMPARE(fromLe<qint32>(fake.bytesAt(0x0B7C, 4)), 4194304);
    QCOMPARE(fromLe<qint32>(fake.bytesAt(0x125C, 4)), 8388608);
    const QVector<Batch> batches = fake.batches();
    QCOMPARE(batches.size(), 2);
    for (const Batch &batch : batches) {
        QCOMPARE(batch.size(), 1);
        QCOMPARE(batch[0].kind, 2u);
        QCOMPARE(batch[0].size, 4u);
    }

    fake.setAnswer(FakeFsuipc::Answer::Bad);
    fake.clearBatches();
    QCOMPARE(link.SetAircraftFuel(fuel), 1);
    QCOMPARE(fake.batches().size(), 1);
}

void tst_FsInterfaceFsuipc::requestPayloadReadsEveryStation()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.putBytes(0x13FC, le<quint32>(2));
    fake.putBytes(0x1400, le<double>(170.5));
    fake.putBytes(0x1420, QByteArray("Pilot"));
    fake.putBytes(0x1430, le<double>(80.1));
    fake.putBytes(0x1450, QByteArray("Cargo hold front") + "!!"); // 16 bytes, no zero
    fake.clearBatches();

    AircraftPayload payload;
    QCOMPARE(link.RequestAircraftPayload(payload), 0);
    QCOMPARE(payload.NumOfStation, 2);
    QCOMPARE(QString::fromStdWString(payload.Stations[0].Name), QStringLiteral("Pilot"));
    QCOMPARE(payload.Stations[0].Weight, 170.5f);
    QCOMPARE(QString::fromStdWString(payload.Stations[1].Name), QStringLiteral("Cargo hold front"));
    QCOMPARE(payload.Stations[1].Weight, float(80.1));
    for (const AircraftPayloadStation &station : payload.Stations) {
        QCOMPARE(station.MaxWeight, 0.0f);
        QCOMPARE(station.Type, 0);
    }
    const QVector<Batch> batches = fake.batches();
    QCOMPARE(batches.size(), 3);
    QCOMPARE(batches[2].size(), 2);
}

void tst_FsInterfaceFsuipc::setPayloadWritesStationsWithAMaximum()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.clearBatches();

    AircraftPayload readBack;
    readBack.AddStation(AircraftPayloadStation(L"Pilot", 0, 170.0f, 0.0f));
    readBack.AddStation(AircraftPayloadStation(L"Cargo", 0, 80.0f, 0.0f));
    QCOMPARE(link.SetAircraftPayload(readBack), 0);
    QCOMPARE(fake.batches().size(), 0);

    AircraftPayload payload;
    payload.AddStation(AircraftPayloadStation(L"Pilot", 1, 170.0f, 0.0f));
    payload.AddStation(AircraftPayloadStation(L"Cargo", 5, 150.5f, 200.0f));
    QCOMPARE(link.SetAircraftPayload(payload), 0);
    QCOMPARE(fromLe<double>(fake.bytesAt(0x1430, 8)), 150.5);
    QCOMPARE(fromLe<double>(fake.bytesAt(0x1400, 8)), 0.0);
    QCOMPARE(fake.batches().size(), 1);
}

void tst_FsInterfaceFsuipc::radiosBothWays()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.putBytes(0x034E, le<quint16>(0x2345));
    fake.putBytes(0x0354, le<quint16>(0x7000));
    fake.putBytes(0x034C, le<quint16>(0x0384));
    fake.clearBatches();

    AircraftRadios radios;
    radios[AircraftRadios::Spare] = 999;
    QCOMPARE(link.RequestAircraftRadios(radios), 0);
    QCOMPARE(int(radios[AircraftRadios::Comm1Active]), 12345);
    QCOMPARE(int(radios[AircraftRadios::Comm1Standby]), 10000);
    QCOMPARE(int(radios[AircraftRadios::Transponder]), 7000);
    QCOMPARE(int(radios[AircraftRadios::Adf]), 384);
    QCOMPARE(int(radios[AircraftRadios::Spare]), 999);
    QCOMPARE(fake.batches().size(), 1);
    QCOMPARE(fake.batches()[0].size(), 10);

    AircraftRadios set;
    set[AircraftRadios::Comm2Active] = 12150;
    set[AircraftRadios::Transponder] = 2000;
    set[AircraftRadios::Adf] = 415;
    fake.clearBatches();
    QCOMPARE(link.SetAircraftRadios(set), 0);
    QCOMPARE(fake.bytesAt(0x3118, 2), le<quint16>(0x2150));
    QCOMPARE(fake.bytesAt(0x0354, 2), le<quint16>(0x2000));
    QCOMPARE(fake.bytesAt(0x034C, 2), le<quint16>(0x0415));
    QCOMPARE(fake.bytesAt(0x0350, 2), le<quint16>(0x0800));
    QCOMPARE(fake.batches().size(), 1);
    QCOMPARE(fake.batches()[0].size(), 10);
}

void tst_FsInterfaceFsuipc::setWeatherModeCustom()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.clearBatches();

    QCOMPARE(link.SetWeatherModeCustom(), 0);
    const QVector<Batch> batches = fake.batches();
    QCOMPARE(batches.size(), 1);
    QCOMPARE(batches[0].size(), 1);
    QCOMPARE(batches[0][0].kind, 2u);
    QCOMPARE(batches[0][0].offset, kWeatherArea);
    QCOMPARE(batches[0][0].data, le<quint16>(3));
}

void tst_FsInterfaceFsuipc::setWind_data()
{
    QTest::addColumn<float>("direction");
    QTest::addColumn<float>("speed");
    QTest::addColumn<bool>("written");
    QTest::newRow("a plain wind") << 270.5f << 15.25f << true;
    QTest::newRow("speed 0") << 90.0f << 0.0f << true;
    QTest::newRow("speed 200") << 90.0f << 200.0f << true;
    QTest::newRow("direction -1") << -1.0f << 15.0f << false;
    QTest::newRow("speed -1") << 90.0f << -1.0f << false;
    QTest::newRow("speed 200.5") << 90.0f << 200.5f << false;
    QTest::newRow("speed -0.5") << 90.0f << -0.5f << false;
    QTest::newRow("direction NaN") << std::nanf("") << 15.0f << false;
    QTest::newRow("speed NaN") << 90.0f << std::nanf("") << false;
}

void tst_FsInterfaceFsuipc::setWind()
{
    QFETCH(float, direction);
    QFETCH(float, speed);
    QFETCH(bool, written);

    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.clearBatches();

    Wind wind;
    wind.Direction = direction;
    wind.Speed = speed;
    wind.Extra = 5.0f;
    QCOMPARE(link.SetWind(wind), 0);
    const QVector<Batch> batches = fake.batches();
    QCOMPARE(batches.size(), written ? 1 : 0);
    if (written) {
        QCOMPARE(batches[0].size(), 2);
        QCOMPARE(batches[0][0].offset, 0x2DE0u);
        QCOMPARE(fromLe<double>(batches[0][0].data), double(direction));
        QCOMPARE(batches[0][1].offset, 0x2DE8u);
        QCOMPARE(fromLe<double>(batches[0][1].data), double(speed));
    }
}

void tst_FsInterfaceFsuipc::showText()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.clearBatches();

    QCOMPARE(link.ShowText("Hello", 5), 0);
    const QVector<Batch> batches = fake.batches();
    QCOMPARE(batches.size(), 1);
    QCOMPARE(batches[0].size(), 2);
    QCOMPARE(batches[0][0].offset, 0x3380u);
    QCOMPARE(batches[0][0].data, QByteArray("Hello") + QByteArray(123, '\0'));
    QCOMPARE(batches[0][1].offset, 0x32FAu);
    QCOMPARE(batches[0][1].data, le<quint16>(5));
}

void tst_FsInterfaceFsuipc::requestWeatherObservation()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    const QByteArray text = "EDDF 041050Z 27015KT 9999 FEW030 08/02 Q1013";
    fake.putBytes(0xB800, text + QByteArray(1, '\0') + "left over");

    QString first;
    QCOMPARE(link.RequestWeatherObservation(first, 50.03, 8.57), 0);
    QCOMPARE(first, QString::fromLatin1(text));
    QString second = QStringLiteral("old");
    QCOMPARE(link.RequestWeatherObservation(second, -33.9, 151.2), 0);
    QCOMPARE(second, QString::fromLatin1(text));

    fake.setAnswer(FakeFsuipc::Answer::Bad);
    QString failed = QStringLiteral("old");
    QCOMPARE(link.RequestWeatherObservation(failed, 0, 0), 1);
    QVERIFY(failed.isEmpty());
}

void tst_FsInterfaceFsuipc::firstWeatherWriteOfTheProcessWaits()
{
    if (g_weatherWritten)
        QSKIP("needs the process's first weather write");
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    fake.setCounterMovesOnPoll(2);
    fake.clearBatches();

    QCOMPARE(link.SetNewWeather(someWeather()), 0);
    g_weatherWritten = true;
    const QVector<Batch> batches = fake.batches();
    QVERIFY(isSingleRead(batches[0], kWeatherCounter, 4));
    QCOMPARE(weatherRecordBatch(batches), 1);
    QCOMPARE(countersReadAfterTheRecord(batches), 2);
}

void tst_FsInterfaceFsuipc::weatherWaitsForTheCounter_data()
{
    QTest::addColumn<bool>("movedBefore");
    QTest::addColumn<int>("movesOnPoll");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("polls");
    QTest::newRow("moves once the record is taken") << false << 0 << 0 << 1;
    QTest::newRow("moves on the third poll") << false << 3 << 0 << 3;
    QTest::newRow("moves on the last poll") << false << 11 << 0 << 11;
    QTest::newRow("never moves") << false << -1 << 1 << 11;
    QTest::newRow("moved since the last write") << true << -1 << 0 << 0;
}

void tst_FsInterfaceFsuipc::weatherWaitsForTheCounter()
{
    QFETCH(bool, movedBefore);
    QFETCH(int, movesOnPoll);
    QFETCH(int, result);
    QFETCH(int, polls);

    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    alignLastCounter(link, fake);
    if (movedBefore)
        fake.setCounter(fake.counter() + 7);
    fake.setCounterMovesOnPoll(movesOnPoll);

    const NewWeather weather = someWeather();
    QCOMPARE(link.SetNewWeather(weather), result);
    const QVector<Batch> batches = fake.batches();
    QVERIFY(isSingleRead(batches[0], kWeatherCounter, 4));
    QCOMPARE(weatherRecordBatch(batches), 1);
    QCOMPARE(batches[1][0].data, bytesOf(weather));
    QCOMPARE(countersReadAfterTheRecord(batches), polls);
    QCOMPARE(batches.size(), 2 + polls);
}

void tst_FsInterfaceFsuipc::weatherCounterIsSharedByEveryInterface()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC first;
    FSInterfaceFSUIPC second;
    QCOMPARE(first.Connect(), 0);
    QCOMPARE(second.Connect(), 0);
    alignLastCounter(first, fake);

    // The second interface's first write already finds the counter the first one left.
    fake.setCounterMovesOnPoll(-1);
    QCOMPARE(second.SetNewWeather(someWeather()), 1);
    QCOMPARE(countersReadAfterTheRecord(fake.batches()), 11);

    fake.clearBatches();
    fake.setCounter(fake.counter() + 1);
    QCOMPARE(second.SetNewWeather(someWeather()), 0);
    QCOMPARE(countersReadAfterTheRecord(fake.batches()), 0);
    fake.clearBatches();
    QCOMPARE(first.SetNewWeather(someWeather()), 1);
    QCOMPARE(countersReadAfterTheRecord(fake.batches()), 11);
}

void tst_FsInterfaceFsuipc::weatherOnAClosedLinkDoesNotWait()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC link;
    QCOMPARE(link.Connect(), 0);
    alignLastCounter(link, fake);
    QCOMPARE(link.Disconnect(), 0);

    QCOMPARE(link.SetNewWeather(someWeather()), 1);
    QCOMPARE(fake.batches().size(), 0);

    // A FSUIPC that refuses every batch: the counter read and the write both fail.
    QCOMPARE(link.Connect(), 0);
    fake.setAnswer(FakeFsuipc::Answer::Bad);
    fake.clearBatches();
    QCOMPARE(link.SetNewWeather(someWeather()), 1);
    QCOMPARE(fake.batches().size(), 2);
}

void tst_FsInterfaceFsuipc::operationsOnAClosedLinkFail_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("result");
    QTest::newRow("RequestAircraft") << "RequestAircraft" << 1;
    QTest::newRow("RequestAircraftFuel") << "RequestAircraftFuel" << 1;
    QTest::newRow("SetAircraftFuel") << "SetAircraftFuel" << 1;
    QTest::newRow("RequestAircraftPayload") << "RequestAircraftPayload" << 1;
    QTest::newRow("SetAircraftPayload") << "SetAircraftPayload" << 1;
    QTest::newRow("RequestAircraftRadios") << "RequestAircraftRadios" << 1;
    QTest::newRow("SetAircraftRadios") << "SetAircraftRadios" << 1;
    QTest::newRow("SetWeatherModeCustom") << "SetWeatherModeCustom" << 1;
    QTest::newRow("SetWind") << "SetWind" << 1;
    QTest::newRow("SetWind with no wind") << "SetWind none" << 0;
    QTest::newRow("ShowText") << "ShowText" << 1;
    QTest::newRow("RequestWeatherObservation") << "RequestWeatherObservation" << 1;
}

void tst_FsInterfaceFsuipc::operationsOnAClosedLinkFail()
{
    QFETCH(QString, operation);
    QFETCH(int, result);

    FSInterfaceFSUIPC link;
    QSignalSpy lines(&link, &FsInterfaceBase::sigDebugString);
    AircraftData aircraft;
    AircraftFuel fuel;
    fuel.AddTank({L"", 1, 50.0, 10.0});
    AircraftPayload payload;
    payload.AddStation(AircraftPayloadStation(L"Pilot", 1, 170.0f, 300.0f));
    AircraftRadios radios;
    Wind wind;
    wind.Direction = 270.0f;
    wind.Speed = 10.0f;
    QString metar = QStringLiteral("old");

    const QHash<QString, std::function<int()>> operations = {
        {"RequestAircraft", [&] { return link.RequestAircraft(aircraft); }},
        {"RequestAircraftFuel", [&] { return link.RequestAircraftFuel(fuel); }},
        {"SetAircraftFuel", [&] { return link.SetAircraftFuel(fuel); }},
        {"RequestAircraftPayload", [&] { return link.RequestAircraftPayload(payload); }},
        {"SetAircraftPayload", [&] { return link.SetAircraftPayload(payload); }},
        {"RequestAircraftRadios", [&] { return link.RequestAircraftRadios(radios); }},
        {"SetAircraftRadios", [&] { return link.SetAircraftRadios(radios); }},
        {"SetWeatherModeCustom", [&] { return link.SetWeatherModeCustom(); }},
        {"SetWind", [&] { return link.SetWind(wind); }},
        {"SetWind none", [&] { wind.Direction = -1.0f; return link.SetWind(wind); }},
        {"ShowText", [&] { return link.ShowText("Hello", 5); }},
        {"RequestWeatherObservation", [&] { return link.RequestWeatherObservation(metar, 0, 0); }},
    };
    QVERIFY(operations.contains(operation));
    QCOMPARE(operations.value(operation)(), result);
    QCOMPARE(lines.count(), 0);
}

void tst_FsInterfaceFsuipc::concurrentCallersNeverShareABatch()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    FSInterfaceFSUIPC client;
    FSInterfaceFSUIPC feed;
    QCOMPARE(client.Connect(), 0);
    QCOMPARE(feed.Connect(), 0);
    fake.clearBatches();

    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    auto repeat = [&](std::function<int()> operation) {
        return std::thread([&failures, operation] {
            for (int i = 0; i < kRounds; ++i)
                failures += operation() != 0 ? 1 : 0;
        });
    };
    AircraftData feedAircraft;
    AircraftData clientAircraft;
    AircraftRadios radios;
    std::thread threads[] = {
        repeat([&] { return feed.RequestAircraft(feedAircraft); }),
        repeat([&] { return client.RequestAircraft(clientAircraft); }),
        repeat([&] { return client.ShowText("Hello", 5); }),
        repeat([&] { return feed.RequestAircraftRadios(radios); }),
    };
    for (std::thread &thread : threads)
        thread.join();

    QCOMPARE(failures.load(), 0);
    const QVector<Batch> batches = fake.batches();
    const int menus = countBatches(batches, [](const Batch &b) { return isSingleRead(b, 0x3365, 1); });
    const int aircraft = countBatches(batches, [](const Batch &b) {
        return b.size() == 32 && b[0].offset == 0x0560 && b[31].offset == 0x0242;
    });
    const int texts = countBatches(batches, [](const Batch &b) {
        return b.size() == 2 && b[0].offset == 0x3380 && b[1].offset == 0x32FA;
    });
    const int radioBatches = countBatches(batches, [](const Batch &b) {
        return b.size() == 10 && b[0].offset == 0x034E && b[9].offset == 0x034C;
    });
    // The two aircraft readers may share a read when both wait at once; every batch is whole.
    QVERIFY(menus >= kRounds && menus <= 2 * kRounds);
    QCOMPARE(aircraft, menus);
    QCOMPARE(texts, kRounds);
    QCOMPARE(radioBatches, kRounds);
    QCOMPARE(batches.size(), menus + aircraft + texts + radioBatches);
}

namespace {

// One shared read of an interface, its record as the wire text, and its result.
struct ReadOutcome
{
    int result = -1;
    std::string record;
};
using ReadOperation = std::function<ReadOutcome(FSInterfaceFSUIPC &)>;

ReadOperation readOperation(const QString &name)
{
    if (name == QLatin1String("aircraft")) {
        return [](FSInterfaceFSUIPC &link) {
            AircraftData aircraft;
            aircraft.Name = L"sentinel";
            const int result = link.RequestAircraft(aircraft);
            return ReadOutcome{result, aviation::FromAircraft(aircraft)};
        };
    }
    if (name == QLatin1String("fuel")) {
        return [](FSInterfaceFSUIPC &link) {
            AircraftFuel fuel;
            fuel.FuelWeight = 6.0;
            const int result = link.RequestAircraftFuel(fuel);
            return ReadOutcome{result, aviation::FromAircraftFuel(fuel)};
        };
    }
    if (name == QLatin1String("payload")) {
        return [](FSInterfaceFSUIPC &link) {
            AircraftPayload payload;
            const int result = link.RequestAircraftPayload(payload);
            return ReadOutcome{result, aviation::FromAircraftPayload(payload)};
        };
    }
    return [](FSInterfaceFSUIPC &link) {
        AircraftRadios radios;
        const int result = link.RequestAircraftRadios(radios);
        return ReadOutcome{result, aviation::FromAircraftRadios(radios)};
    };
}

void fillAircraftState(FakeFsuipc &fake)
{
    fake.putBytes(0x0560, le<qint64>(4000000 * (qint64(1) << 32)));
    fake.putBytes(0x02B4, le<qint32>(33715));
    fake.putBytes(0x3D00, QByteArray("Piper Cub"));
    fake.putBytes(0x023A, QByteArray("\x00\x09\x05", 3));
    fake.putBytes(0x023D, le<quint8>(4));
    fake.putBytes(0x0240, le<quint16>(2026));
    fake.putBytes(0x0242, le<quint8>(12));
    fake.putBytes(0x0B7C, le<qint32>(4194304)); // tank 3 half of 20 gallons
    fake.putBytes(0x0B80, le<qint32>(20));
    fake.putBytes(0x0AF4, le<qint16>(1715));
    fake.putBytes(0x13FC, le<quint32>(2));
    fake.putBytes(0x1400, le<double>(170.5));
    fake.putBytes(0x1420, QByteArray("Pilot"));
    fake.putBytes(0x1430, le<double>(20.25));
    fake.putBytes(0x1450, QByteArray("Bags"));
    fake.putBytes(0x034E, le<quint16>(0x2345));
    fake.putBytes(0x0354, le<quint16>(0x7000));
}

// Runs op on its own instance in a thread of its own.
struct ReadingClient
{
    FSInterfaceFSUIPC link;
    ReadOutcome outcome;
    std::thread thread;
};

} // namespace

// Callers that wait for the same read while the link is busy get one exchange between them,
// and each its own right record and result; a read that fails fails every one of them.
void tst_FsInterfaceFsuipc::waitingCallersShareOneRead_data()
{
    QTest::addColumn<QString>("read");
    QTest::addColumn<bool>("refused");
    for (const char *read : {"aircraft", "fuel", "payload", "radios"}) {
        QTest::addRow("%s", read) << QString::fromLatin1(read) << false;
        QTest::addRow("%s refused", read) << QString::fromLatin1(read) << true;
    }
}

void tst_FsInterfaceFsuipc::waitingCallersShareOneRead()
{
    QFETCH(QString, read);
    QFETCH(bool, refused);
    const ReadOperation operation = readOperation(read);
    constexpr int kCallers = 5;

    FakeFsuipc fake;
    QVERIFY(fake.start());
    fillAircraftState(fake);
    FSInterfaceFSUIPC busy;
    QCOMPARE(busy.Connect(), 0);
    std::vector<std::unique_ptr<ReadingClient>> clients;
    for (int i = 0; i < kCallers; ++i) {
        clients.push_back(std::make_unique<ReadingClient>());
        QCOMPARE(clients.back()->link.Connect(), 0);
    }

    // What one caller alone gets, and the exchanges it takes.
    fake.setAnswer(refused ? FakeFsuipc::Answer::Bad : FakeFsuipc::Answer::Normal);
    fake.clearBatches();
    const ReadOutcome alone = operation(busy);
    const int loneBatches = fake.batches().size();
    QCOMPARE(alone.result, refused ? 1 : 0);
    QVERIFY(loneBatches >= 1);

    // The link is busy with a text while every caller comes.
    fake.setAnswer(FakeFsuipc::Answer::Normal);
    fake.clearBatches();
    fake.holdMessage(1);
    std::thread text([&busy] { busy.ShowText("busy", 1); });
    QTRY_VERIFY(fake.holding());
    for (const auto &client : clients) {
        ReadingClient *c = client.get();
        c->thread = std::thread([c, operation] { c->outcome = operation(c->link); });
    }
    QTRY_COMPARE(FSInterfaceFSUIPC::sharedReadsWaiting(), std::size_t(kCallers));
    fake.setAnswer(refused ? FakeFsuipc::Answer::Bad : FakeFsuipc::Answer::Normal);
    fake.release();
    text.join();
    for (const auto &client : clients)
        client->thread.join();

    for (const auto &client : clients) {
        QCOMPARE(client->outcome.result, alone.result);
        QCOMPARE(QString::fromStdString(client->outcome.record), QString::fromStdString(alone.record));
    }
    QCOMPARE(fake.batches().size(), 1 + loneBatches);
    QCOMPARE(FSInterfaceFSUIPC::sharedReadsWaiting(), std::size_t(0));
}

// A caller that comes while a read's exchange is under way waits for a read of its own, so
// it never gets an answer older than its request.
void tst_FsInterfaceFsuipc::aReadUnderWayIsNotJoined()
{
    FakeFsuipc fake;
    QVERIFY(fake.start());
    fillAircraftState(fake);
    FSInterfaceFSUIPC first;
    FSInterfaceFSUIPC second;
    QCOMPARE(first.Connect(), 0);
    QCOMPARE(second.Connect(), 0);
    fake.clearBatches();

    // The aircraft batch (after the menu byte) has been read and waits for its answer.
    fake.holdMessage(2);
    AircraftData early;
    std::thread firstRead([&] { QCOMPARE(first.RequestAircraft(early), 0); });
    QTRY_VERIFY(fake.holding());
    fake.putBytes(0x3D00, QByteArray("Beaver\0\0\0", 9));
    AircraftData late;
    std::thread secondRead([&] { QCOMPARE(second.RequestAircraft(late), 0); });
    QTRY_COMPARE(FSInterfaceFSUIPC::sharedReadsWaiting(), std::size_t(2));
    fake.release();
    firstRead.join();
    secondRead.join();

    QCOMPARE(QString::fromStdWString(early.Name), QStringLiteral("Piper Cub"));
    QCOMPARE(QString::fromStdWString(late.Name), QStringLiteral("Beaver"));
    QCOMPARE(fake.batches().size(), 4);
}

QTEST_GUILESS_MAIN(tst_FsInterfaceFsuipc)
#include "tst_fsinterfacefsuipc.moc"
