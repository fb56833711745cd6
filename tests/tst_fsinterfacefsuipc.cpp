#include "aircraftcodec.h"
#include "aircraftdata.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"
#include "fuelcodec.h"
#include "payloadcodec.h"
#include "radioscodec.h"
#include "fakefsuipc.h"
#include "fsinterfacefsuipc.h"
#include "fsuipcipc.h"
#include "littleendian.h"
#include "newweather.h"
#include "wind.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace aviation::structs;

namespace {

using fsuipcrequest::qBytes;
using Request = FakeFsuipc::Request;
using Batch = FakeFsuipc::Batch;

template <typename T>
T fromLe(const QByteArray &bytes)
{
    aviation::LittleEndian<T> value;
    std::memcpy(static_cast<void *>(&value), bytes.constData(), sizeof value);
    return value.get();
}

constexpr quint32 kWeatherArea = FakeFsuipc::kWeatherArea;
constexpr quint32 kWeatherCounter = FakeFsuipc::kWeatherCounter;

// The start most tests share: the fake's window up and one interface connected to it.
struct Connected
{
    explicit Connected(quint32 simVersionWord = 0xFADE0008, quint8 build = 3)
        : fake(simVersionWord, build)
    {
    }
    bool up() { return fake.start() && link.Connect() == 0; }

    FakeFsuipc fake;
    FSInterfaceFSUIPC link;
};

bool isSingleRead(const Batch &batch, quint32 offset, quint32 size)
{
    return batch.size() == 1 && !batch[0].write && batch[0].offset == offset && batch[0].bytes.size() == size;
}

int countBatches(const QVector<Batch> &batches, const std::function<bool(const Batch &)> &match)
{
    return int(std::count_if(batches.begin(), batches.end(), match));
}

int weatherRecordBatch(const QVector<Batch> &batches)
{
    for (int i = 0; i < batches.size(); ++i) {
        for (const Request &request : batches[i]) {
            if (request.write && request.offset == kWeatherArea && request.bytes.size() == NewWeather::Size)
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
    FsuipcIpc::setTiming(FakeFsuipc::answeringTiming());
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

    Connected rig(0xFADE0000 | simVersion, quint8(build));
    QSignalSpy lines(&rig.link, &FsInterfaceBase::sigDebugString);
    QVERIFY(rig.up());
    QCOMPARE(lines.count(), 0);
    QCOMPARE(rig.link.connected.load(), 1);
    int type = -1;
    QString name;
    QCOMPARE(rig.link.GetFsType(type, name), 0);
    QCOMPARE(type, fsType);
    QCOMPARE(name, fsName);
    int interfaceType = 0;
    QString interfaceName;
    QCOMPARE(rig.link.GetInterfaceType(interfaceType, interfaceName), 0);
    QCOMPARE(interfaceType, 1);
    QCOMPARE(interfaceName, QStringLiteral("FSUIPC"));
}

void tst_FsInterfaceFsuipc::secondConnectIdentifiesAgainWithoutReopening()
{
    Connected rig(0xFADE000C, 40);
    QVERIFY(rig.up());
    rig.fake.putBytes(0x3124, le<quint8>(45));
    rig.fake.clearBatches();

    QSignalSpy lines(&rig.link, &FsInterfaceBase::sigDebugString);
    QCOMPARE(rig.link.Connect(), 0);
    QCOMPARE(lines.count(), 0);
    int type = 0;
    QString name;
    rig.link.GetFsType(type, name);
    QCOMPARE(name, QStringLiteral("P3D v4.5"));
    // An open writes the client's version; a link kept open does not.
    for (const Batch &batch : rig.fake.batches()) {
        for (const Request &request : batch)
            QVERIFY(!request.write);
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

    Connected rig;
    QVERIFY(rig.up());
    rig.fake.setMode(FakeFsuipc::Mode::Gone);

    FakeFsuipc second(simVersionWord, quint8(build));
    QVERIFY(second.start());
    second.putBytes(0x034E, le<quint16>(0x2345));
    QCOMPARE(rig.link.Connect(), 0);
    int type = 0;
    QString name;
    rig.link.GetFsType(type, name);
    QCOMPARE(type, fsType);
    QCOMPARE(name, fsName);
    AircraftRadios radios;
    QCOMPARE(rig.link.RequestAircraftRadios(radios), 0);
    QCOMPARE(int(radios[AircraftRadios::Comm1Active]), 12345);
}

void tst_FsInterfaceFsuipc::connectFailsWhenTheSimulatorIsGone()
{
    Connected rig;
    QVERIFY(rig.up());
    rig.fake.setMode(FakeFsuipc::Mode::Gone);

    QSignalSpy lines(&rig.link, &FsInterfaceBase::sigDebugString);
    QCOMPARE(rig.link.Connect(), 1);
    QCOMPARE(lines.count(), 1);
    QCOMPARE(lines.at(0).at(0).toString(), QStringLiteral("(Interface FSUIPC) - Connect FAILED, 2 : not connected"));
    QVERIFY(!FsuipcIpc::isOpen());
    QCOMPARE(rig.link.connected.load(), 1);
}

void tst_FsInterfaceFsuipc::connectFailsWhenTheSimulatorStopsAnswering()
{
    Connected rig;
    QVERIFY(rig.up());
    rig.fake.setMode(FakeFsuipc::Mode::Silent);
    FsuipcIpc::Timing shortWaits = FakeFsuipc::answeringTiming();
    shortWaits.sendTimeoutMs = 100;
    shortWaits.tries = 2;
    FsuipcIpc::setTiming(shortWaits);

    QSignalSpy lines(&rig.link, &FsInterfaceBase::sigDebugString);
    const int result = rig.link.Connect();
    FsuipcIpc::setTiming(FakeFsuipc::answeringTiming());
    QCOMPARE(result, 1);
    QCOMPARE(lines.count(), 1);
    QCOMPARE(lines.at(0).at(0).toString(), QStringLiteral("(Interface FSUIPC) - Connect FAILED, 11 : IPC timed out all retries"));

    rig.fake.setMode(FakeFsuipc::Mode::Answer);
    QCOMPARE(rig.link.Connect(), 0);
}

void tst_FsInterfaceFsuipc::loneClientDisconnectClosesTheLink()
{
    Connected rig;
    QVERIFY(rig.up());
    QVERIFY(FsuipcIpc::isOpen());
    QCOMPARE(rig.link.Disconnect(), 0);
    QVERIFY(!FsuipcIpc::isOpen());
    QCOMPARE(rig.link.connected.load(), 0); // the feed must not read a closed link
    int type = 0;
    QString name;
    rig.link.GetFsType(type, name);
    QCOMPARE(type, 3);
    QCOMPARE(name, QStringLiteral("FSX"));
}

void tst_FsInterfaceFsuipc::linkStaysOpenWhileAnotherClientHoldsIt()
{
    Connected rig;
    QVERIFY(rig.up());
    FSInterfaceFSUIPC &first = rig.link;
    FSInterfaceFSUIPC second;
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
    Connected rig;
    QVERIFY(rig.up());
    FSInterfaceFSUIPC &holder = rig.link;
    FSInterfaceFSUIPC bystander;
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
    Connected rig;
    QVERIFY(rig.up());
    rig.fake.putBytes(0x3365, le<quint8>(1));
    rig.fake.putBytes(0x3D00, QByteArray("Cessna"));
    rig.fake.clearBatches();

    AircraftData aircraft;
    aircraft.Name = L"sentinel";
    aircraft.FSTime = 42;
    QCOMPARE(rig.link.RequestAircraft(aircraft), 19);
    QCOMPARE(QString::fromStdWString(aircraft.Name), QStringLiteral("sentinel"));
    QCOMPARE(aircraft.FSTime, 42);
    const QVector<Batch> batches = rig.fake.batches();
    QCOMPARE(batches.size(), 1);
    QVERIFY(isSingleRead(batches[0], 0x3365, 1));
}

void tst_FsInterfaceFsuipc::requestAircraftReadsOneBatch()
{
    Connected rig; // FSX: visibility in metres
    QVERIFY(rig.up());
    rig.fake.putBytes(0x0560, le<qint64>(10001750 * (qint64(1) << 32)));
    rig.fake.putBytes(0x02B4, le<qint32>(33715));
    rig.fake.putBytes(0x2DF0, le<double>(9000.0));
    rig.fake.putBytes(0x0E8A, le<qint16>(100));
    rig.fake.putBytes(0x0366, le<quint16>(1));
    rig.fake.putBytes(0x3D00, QByteArray("Caf\xe9 Cub\0", 9));
    rig.fake.putBytes(0x023A, QByteArray("\x00\x09\x05", 3));
    rig.fake.putBytes(0x023D, le<quint8>(4));
    rig.fake.putBytes(0x0240, le<quint16>(2026));
    rig.fake.putBytes(0x0242, le<quint8>(12));
    rig.fake.clearBatches();

    AircraftData aircraft;
    aircraft.Model = L"kept";
    QCOMPARE(rig.link.RequestAircraft(aircraft), 0);
    QCOMPARE(aircraft.Position.latitude(), 90.0);
    QCOMPARE(aircraft.GS, 1);
    QCOMPARE(aircraft.Vis, 9.0f);
    QVERIFY(aircraft.IsOnGround);
    QCOMPARE(QString::fromStdWString(aircraft.Name), QString::fromLatin1("Caf\xe9 Cub"));
    QCOMPARE(QString::fromStdWString(aircraft.Model), QStringLiteral("kept"));
    QCOMPARE(qint64(aircraft.FSTime), QDateTime(QDate(2026, 12, 4), QTime(9, 5, 0), Qt::LocalTime).toSecsSinceEpoch());

    const QVector<Batch> batches = rig.fake.batches();
    QCOMPARE(batches.size(), 2);
    QVERIFY(isSingleRead(batches[0], 0x3365, 1));
    QCOMPARE(int(batches[1].size()), 32);
    QVERIFY(std::all_of(batches[1].begin(), batches[1].end(), [](const Request &r) { return !r.write; }));
}

void tst_FsInterfaceFsuipc::requestAircraftAfterAFailedBatchKeepsTheRecord()
{
    Connected rig;
    QVERIFY(rig.up());
    rig.fake.putBytes(0x023A, QByteArray("\x00\x09\x05", 3));
    rig.fake.putBytes(0x023D, le<quint8>(4));
    rig.fake.putBytes(0x0240, le<quint16>(2026));
    rig.fake.putBytes(0x0242, le<quint8>(12));
    AircraftData first;
    QCOMPARE(rig.link.RequestAircraft(first), 0);

    rig.fake.setMode(FakeFsuipc::Mode::Bad);
    AircraftData aircraft;
    aircraft.Name = L"sentinel";
    aircraft.GS = 77;
    aircraft.FSTime = 0;
    QCOMPARE(rig.link.RequestAircraft(aircraft), 1);
    QCOMPARE(QString::fromStdWString(aircraft.Name), QStringLiteral("sentinel"));
    QCOMPARE(aircraft.GS, 77);
    // The time still comes from the last read that went through.
    QCOMPARE(aircraft.FSTime, first.FSTime);
    QVERIFY(first.FSTime > 0);
}

void tst_FsInterfaceFsuipc::requestFuelListsTanksWithCapacity()
{
    Connected rig;
    QVERIFY(rig.up());
    rig.fake.putBytes(0x0B8C, le<qint32>(8388608)); // tank 1 full but without capacity
    rig.fake.putBytes(0x0B7C, le<qint32>(4194304)); // tank 3 half of 20 gallons
    rig.fake.putBytes(0x0B80, le<qint32>(20));
    rig.fake.putBytes(0x125C, le<qint32>(8388608)); // tank 11 full of 5 gallons
    rig.fake.putBytes(0x1260, le<qint32>(5));
    rig.fake.putBytes(0x1244, le<qint32>(8388608)); // tank 5 with a negative capacity
    rig.fake.putBytes(0x1248, le<qint32>(-5));
    rig.fake.putBytes(0x0AF4, le<qint16>(1715));
    rig.fake.clearBatches();

    AircraftFuel fuel;
    QCOMPARE(rig.link.RequestAircraftFuel(fuel), 0);
    QCOMPARE(fuel.Tanks.size(), std::size_t(2));
    QCOMPARE(fuel.Tanks[0].StationID, 3);
    QCOMPARE(QString::fromStdWString(fuel.Tanks[0].Name), QStringLiteral("Left Main"));
    QCOMPARE(fuel.Tanks[0].Level, 50.0);
    QCOMPARE(fuel.Tanks[0].Capacity, 20.0);
    QCOMPARE(fuel.Tanks[1].StationID, 11);
    QCOMPARE(fuel.Tanks[1].Level, 100.0);
    QCOMPARE(fuel.Tanks[1].Capacity, 5.0);
    QCOMPARE(fuel.FuelWeight, 1715 / 256.0);
    QCOMPARE(rig.fake.batches().size(), 34);
}

void tst_FsInterfaceFsuipc::requestFuelStopsAtAFailedExchange()
{
    Connected rig;
    QVERIFY(rig.up());
    rig.fake.putBytes(0x0B90, le<qint32>(20));
    rig.fake.setMode(FakeFsuipc::Mode::Bad);
    rig.fake.clearBatches();

    AircraftFuel fuel;
    fuel.FuelWeight = 6.0;
    QCOMPARE(rig.link.RequestAircraftFuel(fuel), 1);
    QVERIFY(fuel.Tanks.empty());
    QCOMPARE(fuel.FuelWeight, 6.0);
    QCOMPARE(rig.fake.batches().size(), 2);
}

void tst_FsInterfaceFsuipc::setFuelWritesLevelsTankByTank()
{
    Connected rig;
    QVERIFY(rig.up());
    rig.fake.clearBatches();

    AircraftFuel fuel;
    fuel.AddTank({L"", 3, 50.0, 20.0});
    fuel.AddTank({L"", 12, 10.0, 20.0}); // no such tank
    fuel.AddTank({L"", 11, 100.0, 5.0});
    fuel.FuelWeight = 6.0;
    QCOMPARE(rig.link.SetAircraftFuel(fuel), 0);
    QCOMPARE(fromLe<qint32>(rig.fake.bytesAt(0x0B7C, 4)), 4194304);
    QCOMPARE(fromLe<qint32>(rig.fake.bytesAt(0x125C, 4)), 8388608);
    const QVector<Batch> batches = rig.fake.batches();
    QCOMPARE(batches.size(), 2);
    for (const Batch &batch : batches) {
        QCOMPARE(int(batch.size()), 1);
        QVERIFY(batch[0].write);
        QCOMPARE(batch[0].bytes.size(), std::size_t(4));
    }

    rig.fake.setMode(FakeFsuipc::Mode::Bad);
    rig.fake.clearBatches();
    QCOMPARE(rig.link.SetAircraftFuel(fuel), 1);
    QCOMPARE(rig.fake.batches().size(), 1);
}

void tst_FsInterfaceFsuipc::requestPayloadReadsEveryStation()
{
    Connected rig;
    QVERIFY(rig.up());
    rig.fake.putBytes(0x13FC, le<quint32>(2));
    rig.fake.putBytes(0x1400, le<double>(170.5));
    rig.fake.putBytes(0x1420, QByteArray("Pilot"));
    rig.fake.putBytes(0x1430, le<double>(80.1));
    rig.fake.putBytes(0x1450, QByteArray("Cargo hold front") + "!!"); // 16 bytes, no zero
    rig.fake.clearBatches();

    AircraftPayload payload;
    QCOMPARE(rig.link.RequestAircraftPayload(payload), 0);
    QCOMPARE(payload.NumOfStation, 2);
    QCOMPARE(QString::fromStdWString(payload.Stations[0].Name), QStringLiteral("Pilot"));
    QCOMPARE(payload.Stations[0].Weight, 170.5f);
    QCOMPARE(QString::fromStdWString(payload.Stations[1].Name), QStringLiteral("Cargo hold front"));
    QCOMPARE(payload.Stations[1].Weight, float(80.1));
    for (const AircraftPayloadStation &station : payload.Stations) {
        QCOMPARE(station.MaxWeight, 0.0f);
        QCOMPARE(station.Type, 0);
    }
    const QVector<Batch> batches = rig.fake.batches();
    QCOMPARE(batches.size(), 3);
    QCOMPARE(int(batches[2].size()), 2);
}

void tst_FsInterfaceFsuipc::setPayloadWritesStationsWithAMaximum()
{
    Connected rig;
    QVERIFY(rig.up());
    rig.fake.clearBatches();

    AircraftPayload readBack;
    readBack.AddStation(AircraftPayloadStation(L"Pilot", 0, 170.0f, 0.0f));
    readBack.AddStation(AircraftPayloadStation(L"Cargo", 0, 80.0f, 0.0f));
    QCOMPARE(rig.link.SetAircraftPayload(readBack), 0);
    QCOMPARE(rig.fake.batches().size(), 0);

    AircraftPayload payload;
    payload.AddStation(AircraftPayloadStation(L"Pilot", 1, 170.0f, 0.0f));
    payload.AddStation(AircraftPayloadStation(L"Cargo", 5, 150.5f, 200.0f));
    QCOMPARE(rig.link.SetAircraftPayload(payload), 0);
    QCOMPARE(fromLe<double>(rig.fake.bytesAt(0x1430, 8)), 150.5);
    QCOMPARE(fromLe<double>(rig.fake.bytesAt(0x1400, 8)), 0.0);
    QCOMPARE(rig.fake.batches().size(), 1);
}

void tst_FsInterfaceFsuipc::radiosBothWays()
{
    Connected rig;
    QVERIFY(rig.up());
    rig.fake.putBytes(0x034E, le<quint16>(0x2345));
    rig.fake.putBytes(0x0354, le<quint16>(0x7000));
    rig.fake.putBytes(0x034C, le<quint16>(0x0384));
    rig.fake.clearBatches();

    AircraftRadios radios;
    radios[AircraftRadios::Spare] = 999;
    QCOMPARE(rig.link.RequestAircraftRadios(radios), 0);
    QCOMPARE(int(radios[AircraftRadios::Comm1Active]), 12345);
    QCOMPARE(int(radios[AircraftRadios::Comm1Standby]), 10000);
    QCOMPARE(int(radios[AircraftRadios::Transponder]), 7000);
    QCOMPARE(int(radios[AircraftRadios::Adf]), 384);
    QCOMPARE(int(radios[AircraftRadios::Spare]), 999);
    QCOMPARE(rig.fake.batches().size(), 1);
    QCOMPARE(int(rig.fake.batches()[0].size()), 10);

    AircraftRadios set;
    set[AircraftRadios::Comm2Active] = 12150;
    set[AircraftRadios::Transponder] = 2000;
    set[AircraftRadios::Adf] = 415;
    rig.fake.clearBatches();
    QCOMPARE(rig.link.SetAircraftRadios(set), 0);
    QCOMPARE(rig.fake.bytesAt(0x3118, 2), le<quint16>(0x2150));
    QCOMPARE(rig.fake.bytesAt(0x0354, 2), le<quint16>(0x2000));
    QCOMPARE(rig.fake.bytesAt(0x034C, 2), le<quint16>(0x0415));
    QCOMPARE(rig.fake.bytesAt(0x0350, 2), le<quint16>(0x0800));
    QCOMPARE(rig.fake.batches().size(), 1);
    QCOMPARE(int(rig.fake.batches()[0].size()), 10);
}

void tst_FsInterfaceFsuipc::setWeatherModeCustom()
{
    Connected rig;
    QVERIFY(rig.up());
    rig.fake.clearBatches();

    QCOMPARE(rig.link.SetWeatherModeCustom(), 0);
    const QVector<Batch> batches = rig.fake.batches();
    QCOMPARE(batches.size(), 1);
    QCOMPARE(int(batches[0].size()), 1);
    QVERIFY(batches[0][0].write);
    QCOMPARE(batches[0][0].offset, kWeatherArea);
    QCOMPARE(qBytes(batches[0][0].bytes), le<quint16>(3));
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

    Connected rig;
    QVERIFY(rig.up());
    rig.fake.clearBatches();

    Wind wind;
    wind.Direction = direction;
    wind.Speed = speed;
    wind.Extra = 5.0f;
    QCOMPARE(rig.link.SetWind(wind), 0);
    const QVector<Batch> batches = rig.fake.batches();
    QCOMPARE(batches.size(), written ? 1 : 0);
    if (written) {
        QCOMPARE(int(batches[0].size()), 2);
        QCOMPARE(batches[0][0].offset, 0x2DE0u);
        QCOMPARE(fromLe<double>(qBytes(batches[0][0].bytes)), double(direction));
        QCOMPARE(batches[0][1].offset, 0x2DE8u);
        QCOMPARE(fromLe<double>(qBytes(batches[0][1].bytes)), double(speed));
    }
}

void tst_FsInterfaceFsuipc::showText()
{
    Connected rig;
    QVERIFY(rig.up());
    rig.fake.clearBatches();

    QCOMPARE(rig.link.ShowText("Hello", 5), 0);
    const QVector<Batch> batches = rig.fake.batches();
    QCOMPARE(batches.size(), 1);
    QCOMPARE(int(batches[0].size()), 2);
    QCOMPARE(batches[0][0].offset, 0x3380u);
    QCOMPARE(qBytes(batches[0][0].bytes), QByteArray("Hello") + QByteArray(123, '\0'));
    QCOMPARE(batches[0][1].offset, 0x32FAu);
    QCOMPARE(qBytes(batches[0][1].bytes), le<quint16>(5));
}

void tst_FsInterfaceFsuipc::requestWeatherObservation()
{
    Connected rig;
    QVERIFY(rig.up());
    const QByteArray text = "EDDF 041050Z 27015KT 9999 FEW030 08/02 Q1013";
    rig.fake.putBytes(0xB800, text + QByteArray(1, '\0') + "left over");

    QString first;
    QCOMPARE(rig.link.RequestWeatherObservation(first, 50.03, 8.57), 0);
    QCOMPARE(first, QString::fromLatin1(text));
    QString second = QStringLiteral("old");
    QCOMPARE(rig.link.RequestWeatherObservation(second, -33.9, 151.2), 0);
    QCOMPARE(second, QString::fromLatin1(text));

    rig.fake.setMode(FakeFsuipc::Mode::Bad);
    QString failed = QStringLiteral("old");
    QCOMPARE(rig.link.RequestWeatherObservation(failed, 0, 0), 1);
    QVERIFY(failed.isEmpty());
}

void tst_FsInterfaceFsuipc::firstWeatherWriteOfTheProcessWaits()
{
    if (g_weatherWritten)
        QSKIP("needs the process's first weather write");
    Connected rig;
    QVERIFY(rig.up());
    rig.fake.setCounterMovesOnPoll(2);
    rig.fake.clearBatches();

    QCOMPARE(rig.link.SetNewWeather(someWeather()), 0);
    g_weatherWritten = true;
    const QVector<Batch> batches = rig.fake.batches();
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

    Connected rig;
    QVERIFY(rig.up());
    alignLastCounter(rig.link, rig.fake);
    if (movedBefore)
        rig.fake.setCounter(rig.fake.counter() + 7);
    rig.fake.setCounterMovesOnPoll(movesOnPoll);

    const NewWeather weather = someWeather();
    QCOMPARE(rig.link.SetNewWeather(weather), result);
    const QVector<Batch> batches = rig.fake.batches();
    QVERIFY(isSingleRead(batches[0], kWeatherCounter, 4));
    QCOMPARE(weatherRecordBatch(batches), 1);
    QCOMPARE(qBytes(batches[1][0].bytes), bytesOf(weather));
    QCOMPARE(countersReadAfterTheRecord(batches), polls);
    QCOMPARE(batches.size(), 2 + polls);
}

void tst_FsInterfaceFsuipc::weatherCounterIsSharedByEveryInterface()
{
    Connected rig;
    QVERIFY(rig.up());
    FSInterfaceFSUIPC &first = rig.link;
    FSInterfaceFSUIPC second;
    QCOMPARE(second.Connect(), 0);
    alignLastCounter(first, rig.fake);

    // The second interface's first write already finds the counter the first one left.
    rig.fake.setCounterMovesOnPoll(-1);
    QCOMPARE(second.SetNewWeather(someWeather()), 1);
    QCOMPARE(countersReadAfterTheRecord(rig.fake.batches()), 11);

    rig.fake.clearBatches();
    rig.fake.setCounter(rig.fake.counter() + 1);
    QCOMPARE(second.SetNewWeather(someWeather()), 0);
    QCOMPARE(countersReadAfterTheRecord(rig.fake.batches()), 0);
    rig.fake.clearBatches();
    QCOMPARE(first.SetNewWeather(someWeather()), 1);
    QCOMPARE(countersReadAfterTheRecord(rig.fake.batches()), 11);
}

void tst_FsInterfaceFsuipc::weatherOnAClosedLinkDoesNotWait()
{
    Connected rig;
    QVERIFY(rig.up());
    alignLastCounter(rig.link, rig.fake);
    QCOMPARE(rig.link.Disconnect(), 0);

    QCOMPARE(rig.link.SetNewWeather(someWeather()), 1);
    QCOMPARE(rig.fake.batches().size(), 0);

    // A FSUIPC that refuses every batch: the counter read and the write both fail.
    QCOMPARE(rig.link.Connect(), 0);
    rig.fake.setMode(FakeFsuipc::Mode::Bad);
    rig.fake.clearBatches();
    QCOMPARE(rig.link.SetNewWeather(someWeather()), 1);
    QCOMPARE(rig.fake.batches().size(), 2);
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
    Connected rig;
    QVERIFY(rig.up());
    FSInterfaceFSUIPC &client = rig.link;
    FSInterfaceFSUIPC feed;
    QCOMPARE(feed.Connect(), 0);
    rig.fake.clearBatches();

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
    const QVector<Batch> batches = rig.fake.batches();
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

    Connected rig;
    QVERIFY(rig.up());
    fillAircraftState(rig.fake);
    FSInterfaceFSUIPC &busy = rig.link;
    std::vector<std::unique_ptr<ReadingClient>> clients;
    for (int i = 0; i < kCallers; ++i) {
        clients.push_back(std::make_unique<ReadingClient>());
        QCOMPARE(clients.back()->link.Connect(), 0);
    }

    // What one caller alone gets, and the exchanges it takes.
    rig.fake.setMode(refused ? FakeFsuipc::Mode::Bad : FakeFsuipc::Mode::Answer);
    rig.fake.clearBatches();
    const ReadOutcome alone = operation(busy);
    const int loneBatches = rig.fake.batches().size();
    QCOMPARE(alone.result, refused ? 1 : 0);
    QVERIFY(loneBatches >= 1);

    // The link is busy with a text while every caller comes.
    rig.fake.setMode(FakeFsuipc::Mode::Answer);
    rig.fake.clearBatches();
    rig.fake.holdMessage(1);
    std::thread text([&busy] { busy.ShowText("busy", 1); });
    QTRY_VERIFY(rig.fake.holding());
    for (const auto &client : clients) {
        ReadingClient *c = client.get();
        c->thread = std::thread([c, operation] { c->outcome = operation(c->link); });
    }
    QTRY_COMPARE(FSInterfaceFSUIPC::sharedReadsWaiting(), std::size_t(kCallers));
    rig.fake.setMode(refused ? FakeFsuipc::Mode::Bad : FakeFsuipc::Mode::Answer);
    rig.fake.release();
    text.join();
    for (const auto &client : clients)
        client->thread.join();

    for (const auto &client : clients) {
        QCOMPARE(client->outcome.result, alone.result);
        QCOMPARE(QString::fromStdString(client->outcome.record), QString::fromStdString(alone.record));
    }
    QCOMPARE(rig.fake.batches().size(), 1 + loneBatches);
    QCOMPARE(FSInterfaceFSUIPC::sharedReadsWaiting(), std::size_t(0));
}

// A caller that comes while a read's exchange is under way waits for a read of its own, so
// it never gets an answer older than its request.
void tst_FsInterfaceFsuipc::aReadUnderWayIsNotJoined()
{
    Connected rig;
    QVERIFY(rig.up());
    fillAircraftState(rig.fake);
    FSInterfaceFSUIPC &first = rig.link;
    FSInterfaceFSUIPC second;
    QCOMPARE(second.Connect(), 0);
    rig.fake.clearBatches();

    // The aircraft batch (after the menu byte) has been read and waits for its answer.
    rig.fake.holdMessage(2);
    AircraftData early;
    std::thread firstRead([&] { QCOMPARE(first.RequestAircraft(early), 0); });
    QTRY_VERIFY(rig.fake.holding());
    rig.fake.putBytes(0x3D00, QByteArray("Beaver\0\0\0", 9));
    AircraftData late;
    std::thread secondRead([&] { QCOMPARE(second.RequestAircraft(late), 0); });
    QTRY_COMPARE(FSInterfaceFSUIPC::sharedReadsWaiting(), std::size_t(2));
    rig.fake.release();
    firstRead.join();
    secondRead.join();

    QCOMPARE(QString::fromStdWString(early.Name), QStringLiteral("Piper Cub"));
    QCOMPARE(QString::fromStdWString(late.Name), QStringLiteral("Beaver"));
    QCOMPARE(rig.fake.batches().size(), 4);
}

QTEST_GUILESS_MAIN(tst_FsInterfaceFsuipc)
#include "tst_fsinterfacefsuipc.moc"
