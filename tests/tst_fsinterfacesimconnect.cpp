/*
 * Tests FsInterfaceSimConnect against a scripted fake of the SimConnect library. Each test builds
 * a Rig (the fake plus the interface, connected first unless given false) and queues raw receive
 * records into the fake. It then calls one interface method and checks the return code, the
 * requests, dispatches, waits and sets the fake recorded, and the debug lines a QSignalSpy on
 * sigDebugString caught. Data-driven tests pair a _data function with a body that QFETCHes the
 * same columns by name. The suite scope lives from initTestCase to cleanupTestCase, spanning every
 * test.
 */
#include "fakesimconnect.h"

#include <QSignalSpy>
#include <QtTest>

#include <array>
#include <cstring>
#include <optional>

// FsInterfaceSimConnect over a scripted library: connecting, pumping for answers, writes and
// their results.

class tst_FsInterfaceSimConnect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void pumpPasses_data();
    void pumpPasses();
    void requestAircraftChecksSimStateEveryEleventhCall();
    void requestAircraftWhenSimNotRunning();
    void requestFuelAndPayloadPumpFiveTimes();
    void setAircraftFuelWritesOneArray();
    void setAircraftPayloadStopsAtAFailure();
    void connectAndReconnect();
    void connectWaitsForTheOpenMessage_data();
    void connectWaitsForTheOpenMessage();
    void secondConnect_data();
    void secondConnect();
    void connectFailures_data();
    void connectFailures();
    void operationsBeforeConnect();
    void setWeatherMetar();
    void refusalMatchedBySendId_data();
    void refusalMatchedBySendId();
    void weatherAndFlightPlanResults_data();
    void weatherAndFlightPlanResults();
    void requestWeatherObservation();
    void showText();
    void weatherOnlyWhereTheSimulatorTakesIt_data();
    void weatherOnlyWhereTheSimulatorTakesIt();

private:
    // Held in an optional so it is built in initTestCase and destroyed in cleanupTestCase,
    // bracketing all tests rather than following the test object's own lifetime.
    std::optional<SimConnectSuiteScope> m_scope;
};

void tst_FsInterfaceSimConnect::initTestCase()
{
    // Constructed once, before the first test function runs.
    m_scope.emplace();
}

void tst_FsInterfaceSimConnect::cleanupTestCase()
{
    // Destroyed once, after the last test function has run.
    m_scope.reset();
}

// Each row queues records for one radios request and gives the expected return, dispatch count,
// wait count and log. The rows bound the pump at ten dispatches with one fewer wait: "answer on
// the tenth pass" (nine events, then the radio answer) gives 0, 10 and 9, while "answer too late"
// (ten events first) still stops at 10 and 9 with 200.
void tst_FsInterfaceSimConnect::pumpPasses_data()
{
    QTest::addColumn<QVector<QByteArray>>("records");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("dispatches");
    QTest::addColumn<int>("waits");
    QTest::addColumn<QStringList>("log");

    // An object record on request 9, the one the radios call sends ("data 9 7 0 1"). The block
    // built from 0x1200 is expected to read back as transponder 1200.
    const QByteArray radio = objectRecord(9, blockBytes(radioBlock(0x1200)));
    const QByteArray event = eventRecord(5);
    QTest::newRow("silence") << QVector<QByteArray>{} << 200 << 10 << 9 << QStringList{};
    QTest::newRow("events only") << QVector<QByteArray>(12, event) << 200 << 10 << 9 << QStringList{};
    QTest::newRow("answer on the first pass") << QVector<QByteArray>{radio} << 0 << 1 << 0 << QStringList{};
    QTest::newRow("answer after three events")
        << QVector<QByteArray>{event, event, event, radio} << 0 << 4 << 3 << QStringList{};
    QTest::newRow("answer on the tenth pass")
        << (QVector<QByteArray>(9, event) << radio) << 0 << 10 << 9 << QStringList{};
    QTest::newRow("answer too late") << (QVector<QByteArray>(10, event) << radio) << 200 << 10 << 9 << QStringList{};
    // An exception is logged at level 3 and pumping continues, so the radio answer on the second
    // pass still succeeds with 2 dispatches and 1 wait. The SendID, Index and cbData in the line
    // are exceptionRecord's defaults.
    QTest::newRow("exception logged, pump goes on")
        << QVector<QByteArray>{exceptionRecord(7), radio} << 0 << 2 << 1
        << QStringList{"3 (Interface SimConnect) -***** SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED EXCEPTION=7  SendID=12  Index=3  cbData=28"};
    QTest::newRow("exceptions to everything")
        << QVector<QByteArray>(10, exceptionRecord(1)) << 200 << 10 << 9
        << QStringList(QVector<QString>(10, "3 (Interface SimConnect) -***** SIMCONNECT_EXCEPTION_ERROR EXCEPTION=1  "
                                            "SendID=12  Index=3  cbData=28").toList());
    // A fuel answer (request 1) arriving first ends the pump after one dispatch with 200, so the
    // radio answer queued behind it is not read by this call.
    QTest::newRow("another answer ends it")
        << QVector<QByteArray>{objectRecord(1, blockBytes(FuelBlock())), radio} << 200 << 1 << 0 << QStringList{};
    // A stopped sim state ends the pump at once with 200, again leaving the radio answer unread.
    QTest::newRow("sim not running ends it") << QVector<QByteArray>{stateRecord(10, 0), radio} << 200 << 1 << 0
                                             << QStringList{};
    QTest::newRow("open message logged")
        << QVector<QByteArray>{openRecord("Halvane Sim", 10)} << 200 << 1 << 0
        << QStringList{"1 (Interface SimConnect) - Open: AppName=\"Halvane Sim\"  AppVersion=10.0.61472.0  SimConnectVersion=10.0.61259.0"};
    // The CR LF in the app name must be logged as the escaped text \r\n, so the debug entry stays
    // on a single line.
    QTest::newRow("open message with a line break in the name, one line")
        << QVector<QByteArray>{openRecord("Halvane\r\nSim", 10)} << 200 << 1 << 0
        << QStringList{"1 (Interface SimConnect) - Open: AppName=\"Halvane\\r\\nSim\"  AppVersion=10.0.61472.0  SimConnectVersion=10.0.61259.0"};
}

void tst_FsInterfaceSimConnect::pumpPasses()
{
    QFETCH(QVector<QByteArray>, records);
    QFETCH(int, result);
    QFETCH(int, dispatches);
    QFETCH(int, waits);
    QFETCH(QStringList, log);

    Rig rig;
    for (const QByteArray &record : records)
        rig.fake->queue(record);
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);

    AircraftRadios radios;
    // Preset to 1 so a failed request can be seen leaving the caller's struct unchanged.
    radios[AircraftRadios::Comm1Active] = 1;
    QCOMPARE(rig.sim->RequestAircraftRadios(radios), result);
    // Exactly one request goes out whatever the pump meets; it is never resent.
    QCOMPARE(rig.fake->requests, QStringList{"data 9 7 0 1"});
    QCOMPARE(rig.fake->dispatches, dispatches);
    QCOMPARE(rig.fake->waits, waits);
    // Every wait between passes is expected to be 50 ms.
    if (waits > 0)
        QCOMPARE(rig.fake->lastWait, DWORD(50));
    QCOMPARE(logLines(spy), log);
    // On success both fields come from the radio block; on any failure the preset 1 must survive.
    if (result == 0) {
        QCOMPARE(radios[AircraftRadios::Comm1Active], std::uint16_t(11805));
        QCOMPARE(radios[AircraftRadios::Transponder], std::uint16_t(1200));
    } else {
        QCOMPARE(radios[AircraftRadios::Comm1Active], std::uint16_t(1));
    }
}

// Over 23 calls, a state request should accompany only calls 1, 12 and 23, that is every eleventh
// call starting with the first.
void tst_FsInterfaceSimConnect::requestAircraftChecksSimStateEveryEleventhCall()
{
    Rig rig;
    QList<int> checkedCalls;
    for (int call = 1; call <= 23; ++call) {
        // Altitude is set to the call number, so each result can be matched to the answer queued
        // for that call.
        AircraftBlock block = groundBlock();
        block.altitude.set(call);
        rig.fake->queue(objectRecord(0, blockBytes(block)));
        // The simulator answers a state request only when it gets one.
        if (call % 11 == 1)
            rig.fake->queue(stateRecord(10, 1));
        // Cleared per call so the checks below see only this call's traffic.
        rig.fake->requests.clear();
        rig.fake->waits = 0;

        AircraftData aircraft;
        QCOMPARE(rig.sim->RequestAircraft(aircraft), 0);
        QCOMPARE(aircraft.Alt, call);
        // The "running" answer ends the check; it never waits out the pump's passes.
        QCOMPARE(rig.fake->waits, 0);
        if (rig.fake->requests.contains("state 10 Sim"))
            checkedCalls << call;
    }
    QCOMPARE(checkedCalls, (QList<int>{1, 12, 23}));
}

void tst_FsInterfaceSimConnect::requestAircraftWhenSimNotRunning()
{
    Rig rig;
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);
    AircraftData aircraft;
    // -1 is a sentinel distinguishing an untouched record from one filled from the ground block,
    // whose altitude reads 0.
    aircraft.Alt = -1;

    // The check call: aircraft data, then the state says stopped; the record is already filled.
    rig.fake->queue(objectRecord(0, blockBytes(groundBlock())));
    rig.fake->queue(stateRecord(10, 0));
    // A check call reads the aircraft data first, then learns the sim is stopped; it returns 19
    // even though Alt was already overwritten with 0.
    QCOMPARE(rig.sim->RequestAircraft(aircraft), 19);
    QCOMPARE(aircraft.Alt, 0);

    // The counter stayed at 0, so the next call checks again.
    rig.fake->requests.clear();
    rig.fake->queue(objectRecord(0, blockBytes(groundBlock())));
    rig.fake->queue(stateRecord(10, 1));
    QCOMPARE(rig.sim->RequestAircraft(aircraft), 0);
    // Order matters: the data request goes out before the state request.
    QCOMPARE(rig.fake->requests, (QStringList{"data 0 0 0 1", "state 10 Sim"}));

    // A stopped state met while pumping for the aircraft answers 19 at once.
    rig.fake->queue(stateRecord(10, 0));
    aircraft.Alt = -1;
    QCOMPARE(rig.sim->RequestAircraft(aircraft), 19);
    QCOMPARE(aircraft.Alt, -1);
    QVERIFY(spy.isEmpty());

    // No answer at all: 8 with its log line, record untouched.
    QCOMPARE(rig.sim->RequestAircraft(aircraft), 8);
    QCOMPARE(aircraft.Alt, -1);
    QCOMPARE(logLines(spy), QStringList{"3 (Interface SimConnect) - Get Aircraft Data failed"});
}

void tst_FsInterfaceSimConnect::requestFuelAndPayloadPumpFiveTimes()
{
    Rig rig;
    AircraftFuel fuel;
    fuel.FuelWeight = 1;
    // With nothing queued the call still returns 0 and leaves FuelWeight alone. The 50 dispatches
    // are five pumps of ten passes each.
    QCOMPARE(rig.sim->RequestAircraftFuel(fuel), 0);
    QCOMPARE(fuel.FuelWeight, 1.0);
    QCOMPARE(rig.fake->dispatches, 50);

    AircraftPayload payload;
    payload.NumOfStation = 7;
    QCOMPARE(rig.sim->RequestAircraftPayload(payload), 0);
    QCOMPARE(payload.NumOfStation, 7);
    // The dispatch counter is cumulative: another five pumps of ten bring it to 100.
    QCOMPARE(rig.fake->dispatches, 100);

    // An answer in the third pump: the first two ended at other kinds' answers.
    FuelBlock block;
    block.tanks[3].capacity.set(10.0);
    block.weightPerGallon.set(6.0);
    // Radio, payload and fuel answers are queued in that order. The first pump ends at the radio
    // answer, the second at the payload answer, and the third reads the fuel, which is still
    // within the five pumps.
    rig.fake->queue(objectRecord(9, blockBytes(radioBlock(0))));
    rig.fake->queue(objectRecord(2, payloadBytes(0, 0)));
    rig.fake->queue(objectRecord(1, blockBytes(block)));
    QCOMPARE(rig.sim->RequestAircraftFuel(fuel), 0);
    // FuelWeight comes from weightPerGallon (6.0), and only tank 3 was given a capacity; the
    // result holds one tank.
    QCOMPARE(fuel.FuelWeight, 6.0);
    QCOMPARE(int(fuel.Tanks.size()), 1);

    rig.fake->queue(objectRecord(2, payloadBytes(3, 3)));
    QCOMPARE(rig.sim->RequestAircraftPayload(payload), 0);
    QCOMPARE(payload.NumOfStation, 3);
    // Four calls, four requests: each call sends its request once no matter how many pumps it
    // runs.
    QCOMPARE(rig.fake->requests, (QStringList{"data 1 1 0 1", "data 2 3 0 1", "data 1 1 0 1", "data 2 3 0 1"}));
}

void tst_FsInterfaceSimConnect::setAircraftFuelWritesOneArray()
{
    Rig rig;
    AircraftFuel fuel;
    AircraftFuelTank tank;
    tank.StationID = 3;
    tank.Level = 50;
    tank.Capacity = 100;
    // One tank at station 3, half full (50 of 100).
    fuel.Tanks.push_back(tank);

    QCOMPARE(rig.sim->SetAircraftFuel(fuel), 0);
    QCOMPARE(rig.fake->sets.size(), 1);
    const FakeSimConnect::SetData &set = rig.fake->sets[0];
    // All tanks go out in one set on definition 2 as 11 doubles (88 bytes). Slot 3 carries 50 /
    // 100 = 0.5, and every other slot stays 0.
    QCOMPARE(set.definition, DWORD(2));
    QCOMPARE(set.arrayCount, DWORD(0));
    QCOMPARE(set.unitSize, DWORD(88));
    std::array<double, 11> levels{};
    std::memcpy(levels.data(), set.bytes.constData(), 88);
    QCOMPARE(levels, (std::array<double, 11>{0, 0, 0, 0.5, 0, 0, 0, 0, 0, 0, 0}));
}

void tst_FsInterfaceSimConnect::setAircraftPayloadStopsAtAFailure()
{
    Rig rig;
    AircraftPayload payload;
    for (int i = 0; i < 3; ++i)
        payload.AddStation(AircraftPayloadStation(L"seat", 2, 150.5f + i, 300));
    // The first set succeeds and the second fails; a third station is never reached.
    rig.fake->setResults = {S_OK, E_FAIL};

    // The call still answers 0 after the failed set.
    QCOMPARE(rig.sim->SetAircraftPayload(payload), 0);
    QStringList added;
    // mid(size - 2) takes only the last two datums added, which belong to this payload write.
    for (const FakeSimConnect::Datum &datum : rig.fake->data.mid(rig.fake->data.size() - 2))
        added << QString("%1 %2 %3 %4").arg(datum.definition).arg(QString(datum.name)).arg(QString(datum.unit)).arg(datum.type);
    // Stations 1 and 2 are defined on definition 5 in Pounds. Station 3 never gets a definition
    // because the loop stopped at the failed set.
    QCOMPARE(added, (QStringList{"5 PAYLOAD STATION WEIGHT:1 Pounds 4", "5 PAYLOAD STATION WEIGHT:2 Pounds 4"}));
    QCOMPARE(rig.fake->sets.size(), 2);
    double weight = 0;
    std::memcpy(&weight, rig.fake->sets[1].bytes.constData(), sizeof weight);
    // The failing second set carried 151.5, the weight of the station at index 1 (150.5 + 1), as
    // one 8-byte double.
    QCOMPARE(weight, 151.5);
    QCOMPARE(rig.fake->sets[1].unitSize, DWORD(8));
    // Definition 5 is cleared exactly once.
    QCOMPARE(rig.fake->clears, QVector<DWORD>{5});
}

void tst_FsInterfaceSimConnect::connectAndReconnect()
{
    // false leaves the Rig unconnected, so Connect is exercised here.
    Rig rig(false);
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);
    rig.fake->queue(openRecord("Halvane Sim", 10));

    // The open uses the name "FSInterface" and config index 0. The only debug line is the open
    // message.
    QCOMPARE(rig.sim->Connect(), 0);
    QCOMPARE(rig.sim->connected.load(), 1);
    QCOMPARE(rig.fake->openName, QByteArray("FSInterface"));
    QCOMPARE(rig.fake->openConfigIndex, DWORD(0));
    QCOMPARE(rig.fake->closes, 0);
    QCOMPARE(spy.size(), 1);

    int fsType = 99;
    QString fsName;
    QCOMPARE(rig.sim->GetFsType(fsType, fsName), 0);
    // With major 10 in the open record the type reads 3, and the name is the app name from that
    // record.
    QCOMPARE(fsType, 3);
    QCOMPARE(fsName, QString("Halvane Sim"));
    int interfaceType = 0;
    QString interfaceName;
    QCOMPARE(rig.sim->GetInterfaceType(interfaceType, interfaceName), 0);
    QCOMPARE(interfaceType, 2);
    QCOMPARE(interfaceName, QString("SimConnect"));

    // Disconnect closes the link once and clears connected.
    QCOMPARE(rig.sim->Disconnect(), 0);
    QCOMPARE(rig.fake->closes, 1);
    QCOMPARE(rig.sim->connected.load(), 0); // the feed must not read a closed link
    // A second Disconnect still answers 0 but must not close again.
    QCOMPARE(rig.sim->Disconnect(), 0);
    QCOMPARE(rig.fake->closes, 1);
}

void tst_FsInterfaceSimConnect::connectWaitsForTheOpenMessage_data()
{
    QTest::addColumn<QVector<QByteArray>>("waiting");
    // "waiting" records are queued before Connect; "later" ones are handed out one per wait.
    QTest::addColumn<QVector<QByteArray>>("later"); // one arrives during each wait
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("log");

    const QByteArray open = openRecord("Halvane Sim", 10);
    const QString opened = "1 (Interface SimConnect) - Open: AppName=\"Halvane Sim\"  AppVersion=10.0.61472.0  "
                           "SimConnectVersion=10.0.61259.0";
    QTest::newRow("waiting already") << QVector<QByteArray>{open} << QVector<QByteArray>{} << "Halvane Sim"
                                     << QStringList{opened};
    QTest::newRow("arrives while waiting") << QVector<QByteArray>{} << QVector<QByteArray>{open} << "Halvane Sim"
                                           << QStringList{opened};
    QTest::newRow("after an event and an exception")
        << QVector<QByteArray>{eventRecord(5)} << QVector<QByteArray>{exceptionRecord(7), open} << "Halvane Sim"
        << QStringList{"3 (Interface SimConnect) -***** SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED EXCEPTION=7  SendID=12  "
                       "Index=3  cbData=28",
                       opened};
    // If no open message ever comes, Connect still succeeds. It logs a level-2 line naming the
    // 3000 ms bound, and the fs name stays empty.
    QTest::newRow("never") << QVector<QByteArray>{} << QVector<QByteArray>{} << ""
                           << QStringList{"2 (Interface SimConnect) - the simulator sent no open message within "
                                          "3000 ms; going on without it"};
}

// Registration follows the simulator's open message, read as soon as it comes; a simulator
// that never sends it is connected all the same once the bound has passed.
void tst_FsInterfaceSimConnect::connectWaitsForTheOpenMessage()
{
    QFETCH(QVector<QByteArray>, waiting);
    QFETCH(QVector<QByteArray>, later);
    QFETCH(QString, name);
    QFETCH(QStringList, log);

    Rig rig(false);
    for (const QByteArray &record : waiting)
        rig.fake->queue(record);
    for (const QByteArray &record : later)
        rig.fake->queueLater(record);
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);

    QCOMPARE(rig.sim->Connect(), 0);
    QCOMPARE(rig.sim->connected.load(), 1);
    QCOMPARE(logLines(spy), log);
    // Four subscriptions are made per successful open.
    QCOMPARE(rig.fake->subscriptions.size(), 4);
    // The fake's count is expected at 0 when an open message arrived and at -1 when none did.
    QCOMPARE(rig.fake->definitionsBeforeOpen, name.isEmpty() ? -1 : 0);
    // Waits happen only when the open message was not already queued.
    if (rig.fake->waits > 0) {
        // On the library's event, for no longer than the bound.
        QCOMPARE(rig.fake->waitedOn, rig.fake->openEvent);
        QVERIFY(rig.fake->lastWait > 0 && rig.fake->lastWait <= 3000);
    }
    int fsType = 0;
    QString fsName = "unchanged";
    QCOMPARE(rig.sim->GetFsType(fsType, fsName), 0);
    QCOMPARE(fsName, name);
}

void tst_FsInterfaceSimConnect::secondConnect_data()
{
    QTest::addColumn<QVector<QByteArray>>("meanwhile"); // what waits at the second connect
    QTest::addColumn<bool>("disconnected");
    QTest::addColumn<int>("opens");
    QTest::addColumn<int>("closes");
    QTest::addColumn<QString>("name");

    // A quit record queued before the second Connect makes it reopen.
    const QByteArray quit = recordBytes(SIMCONNECT_RECV_QUIT{}, SIMCONNECT_RECV_ID_QUIT);
    const QByteArray reopened = openRecord("Halvane Sim 2", 10);
    // A link still open answers from its stored open message: one open and no close.
    QTest::newRow("open link") << QVector<QByteArray>{} << false << 1 << 0 << "Halvane Sim";
    QTest::newRow("open link, late messages waiting")
        << QVector<QByteArray>{eventRecord(5), objectRecord(9, blockBytes(radioBlock(0x1200)))} << false << 1 << 0
        << "Halvane Sim";
    // After a quit the link is closed once and opened again, and the new open message's name
    // replaces the old one.
    QTest::newRow("the simulator quit meanwhile") << QVector<QByteArray>{quit, reopened} << false << 2 << 1
                                                  << "Halvane Sim 2";
    QTest::newRow("after a disconnect") << QVector<QByteArray>{reopened} << true << 2 << 1 << "Halvane Sim 2";
}

// A status command on a link already open answers from it: no second open, no wait.
void tst_FsInterfaceSimConnect::secondConnect()
{
    QFETCH(QVector<QByteArray>, meanwhile);
    QFETCH(bool, disconnected);
    QFETCH(int, opens);
    QFETCH(int, closes);
    QFETCH(QString, name);

    Rig rig(false);
    rig.fake->queue(openRecord("Halvane Sim", 10));
    QCOMPARE(rig.sim->Connect(), 0);
    if (disconnected)
        rig.sim->Disconnect();
    for (const QByteArray &record : meanwhile)
        rig.fake->queue(record);
    // Reset so the assertions below see only the second Connect.
    rig.fake->waits = 0;

    QCOMPARE(rig.sim->Connect(), 0);
    QCOMPARE(rig.sim->connected.load(), 1);
    QCOMPARE(rig.fake->opens, opens);
    QCOMPARE(rig.fake->closes, closes);
    // Four subscriptions per open, so 8 after a reopen.
    QCOMPARE(rig.fake->subscriptions.size(), 4 * opens);
    if (opens == 1)
        QCOMPARE(rig.fake->lastWait, DWORD(0)); // looked, never waited
    int fsType = 0;
    QString fsName;
    QCOMPARE(rig.sim->GetFsType(fsType, fsName), 0);
    QCOMPARE(fsName, name);
}

void tst_FsInterfaceSimConnect::connectFailures_data()
{
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("dispatches");
    QTest::addColumn<int>("closes");

    // An open that fails reads nothing; registration follows the open message.
    QTest::newRow("open") << true << QStringList{"3 (Interface SimConnect) - Connect HRESULT FAILED"} << 0 << 0;
    // Subscribing fails after the open message was read: one dispatch, one close, then the open
    // and Init lines are logged.
    QTest::newRow("init") << false
                          << QStringList{"1 (Interface SimConnect) - Open: AppName=\"Halvane Sim\"  "
                                         "AppVersion=10.0.61472.0  SimConnectVersion=10.0.61259.0",
                                         "3 (Interface SimConnect) - Init HRESULT FAILED"}
                          << 1 << 1;
}

void tst_FsInterfaceSimConnect::connectFailures()
{
    QFETCH(bool, openFails);
    QFETCH(QStringList, log);
    QFETCH(int, dispatches);
    QFETCH(int, closes);

    Rig rig(false);
    rig.fake->queue(openRecord("Halvane Sim", 10));
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);
    if (openFails)
        rig.fake->openResult = E_FAIL;
    else
        rig.fake->subscribeResult = E_FAIL;

    // Either failure makes Connect return 1 and leaves connected at 0.
    QCOMPARE(rig.sim->Connect(), 1);
    QCOMPARE(rig.sim->connected.load(), 0);
    QCOMPARE(logLines(spy), log);
    QCOMPARE(rig.fake->dispatches, dispatches);
    QCOMPARE(rig.fake->closes, closes);
    // A failed open reaches no other library call.
    if (openFails)
        QCOMPARE(rig.fake->calls, 0);

    // Nothing was left behind: the next attempt connects.
    rig.fake->openResult = S_OK;
    rig.fake->subscribeResult = S_OK;
    QCOMPARE(rig.sim->Connect(), 0);
}

void tst_FsInterfaceSimConnect::operationsBeforeConnect()
{
    // Run twice, never connected and connected then disconnected, since both must behave alike.
    for (const bool connectedBefore : {false, true}) {
        Rig rig(connectedBefore);
        if (connectedBefore)
            rig.sim->Disconnect();
        // Reset so the final check counts only calls made by the operations below.
        rig.fake->calls = 0;

        AircraftData aircraft;
        aircraft.Alt = 5;
        AircraftFuel fuel;
        fuel.FuelWeight = 5;
        AircraftPayload payload;
        payload.NumOfStation = 5;
        AircraftRadios radios;
        radios[0] = 5;
        QString metar = "unchanged";

        // Each operation's expected code: aircraft 8, fuel and payload 0 with the caller's values
        // kept, radios 200, both sets 0, weather 8, station 6, flight plan 9, text 8. calls
        // staying 0 proves none reached the library.
        QCOMPARE(rig.sim->RequestAircraft(aircraft), 8);
        QCOMPARE(aircraft.Alt, 5);
        QCOMPARE(rig.sim->RequestAircraftFuel(fuel), 0);
        QCOMPARE(fuel.FuelWeight, 5.0);
        QCOMPARE(rig.sim->RequestAircraftPayload(payload), 0);
        QCOMPARE(payload.NumOfStation, 5);
        QCOMPARE(rig.sim->RequestAircraftRadios(radios), 200);
        QCOMPARE(radios[0], std::uint16_t(5));
        QCOMPARE(rig.sim->SetAircraftFuel(fuel), 0);
        payload.AddStation(AircraftPayloadStation());
        QCOMPARE(rig.sim->SetAircraftPayload(payload), 0);
        QCOMPARE(rig.sim->SetWeatherModeCustom(), 8);
        QCOMPARE(rig.sim->SetWeatherMetar("EDDF 9999"), 8);
        QCOMPARE(rig.sim->SetWeatherTheme("Fair"), 8);
        QCOMPARE(rig.sim->RequestWeatherObservation(metar, 50, 8), 8);
        QCOMPARE(metar, QString("unchanged"));
        QCOMPARE(rig.sim->CreateWeatherStation("EDDF", "Frankfurt", 50, 8, 364), 6);
        QCOMPARE(rig.sim->LoadFlightPlan("/tmp/plan.pln"), 9);
        QCOMPARE(rig.sim->ShowText("hello", 5), 8);
        QCOMPARE(rig.fake->calls, 0);
    }
}

void tst_FsInterfaceSimConnect::setWeatherMetar()
{
    Rig rig;
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);
    const QByteArray metar = "EDDF 121220Z 25012KT 9999 FEW030 08/02 Q1015";
    // Pins the length so the sent bytes can be compared exactly, terminating NUL included.
    QCOMPARE(metar.size(), 44);

    QCOMPARE(rig.sim->SetWeatherMetar(QString::fromLatin1(metar)), 0);
    QCOMPARE(rig.fake->metarSent, metar + '\0');
    QCOMPARE(rig.fake->observationSeconds, DWORD(0));
    // Taken: the barrier behind it was answered, and nothing came before that answer.
    QCOMPARE(rig.fake->requests, QStringList{"state 4096 Sim"});
    QCOMPARE(rig.fake->dispatches, 1);
    QVERIFY(spy.isEmpty());

    // The simulator refuses it: the exception is logged and the client hears of the failure.
    rig.fake->queue(exceptionRecord(SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR, 17, 1, 24));
    QCOMPARE(rig.sim->SetWeatherMetar("XXXX"), 8);
    QCOMPARE(logLines(spy), QStringList{"3 (Interface SimConnect) - error: ***** SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR "
                                        "EXCEPTION=14  SendID=17  Index=1  cbData=24"});

    // The library refuses the call: 8, and no message is read.
    rig.fake->result = E_FAIL;
    rig.fake->dispatches = 0;
    QCOMPARE(rig.sim->SetWeatherMetar("EDDF"), 8);
    QCOMPARE(rig.fake->dispatches, 0);

    // Too long for the buffer: nothing is sent.
    rig.fake->result = S_OK;
    rig.fake->calls = 0;
    // A 1024-character METAR returns 8 before any library call.
    QCOMPARE(rig.sim->SetWeatherMetar(QString(1024, 'M')), 8);
    QCOMPARE(rig.fake->calls, 0);
}

void tst_FsInterfaceSimConnect::refusalMatchedBySendId_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QVector<QByteArray>>("records");
    QTest::addColumn<bool>("barrierAnswered");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("log");

    // The call goes out as packet 17 (the fake's last sent id).
    const QByteArray own = exceptionRecord(SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR, 17, 1, 24);
    const QByteArray earlier = exceptionRecord(SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE, 15, 6, 24);
    const QString ownError = "3 (Interface SimConnect) - error: ***** SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR "
                             "EXCEPTION=14  SendID=17  Index=1  cbData=24";
    const QString earlierLine = "3 (Interface SimConnect) -***** SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE "
                                "EXCEPTION=19  SendID=15  Index=6  cbData=24";
    const QByteArray event = eventRecord(5);
    // The answer to a barrier of an earlier call that gave up on it.
    const QByteArray staleBarrier = stateRecord(SimConnectClient::FirstBarrierRequest + 9, 1);
    // %1 is filled with "METAR" or "theme" to match the line each call logs when its barrier goes
    // unanswered.
    const QString unanswered = "2 (Interface SimConnect) - the simulator answered nothing within 2000 ms of the %1; "
                               "it may have refused it";
    QTest::newRow("metar: its own refusal") << "metar" << QVector<QByteArray>{own} << true << 8 << QStringList{ownError};
    // An earlier call's refusal is logged in the plain exception format, and the current call
    // still succeeds.
    QTest::newRow("metar: an earlier call's refusal is not its own")
        << "metar" << QVector<QByteArray>{earlier} << true << 0 << QStringList{earlierLine};
    QTest::newRow("metar: its own behind an earlier one and an event")
        << "metar" << QVector<QByteArray>{earlier, event, own} << true << 8 << QStringList{earlierLine, ownError};
    QTest::newRow("metar: an earlier barrier's answer does not end the wait")
        << "metar" << QVector<QByteArray>{staleBarrier, own} << true << 8 << QStringList{ownError};
    QTest::newRow("metar: nothing answers within the bound")
        << "metar" << QVector<QByteArray>{} << false << 8 << QStringList{unanswered.arg("METAR")};
    // A theme refusal returns 8 but, unlike the METAR one, logs no line.
    QTest::newRow("theme: its own refusal") << "theme" << QVector<QByteArray>{own} << true << 8 << QStringList{};
    QTest::newRow("theme: an earlier call's refusal is not its own")
        << "theme" << QVector<QByteArray>{earlier} << true << 0 << QStringList{earlierLine};
    QTest::newRow("theme: nothing answers within the bound")
        << "theme" << QVector<QByteArray>{} << false << 8 << QStringList{unanswered.arg("theme")};
}

void tst_FsInterfaceSimConnect::refusalMatchedBySendId()
{
    QFETCH(QString, call);
    QFETCH(QVector<QByteArray>, records);
    QFETCH(bool, barrierAnswered);
    QFETCH(int, expected);
    QFETCH(QStringList, log);

    Rig rig;
    // With barriers unanswered, the call waits out the 2000 ms bound and returns 8 with a level-2
    // line.
    rig.fake->answerBarriers = barrierAnswered;
    for (const QByteArray &record : records)
        rig.fake->queue(record);
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);
    const int result = call == "metar" ? rig.sim->SetWeatherMetar("EDDF 121220Z 25012KT 9999 08/02 Q1015")
                                       : rig.sim->SetWeatherTheme("Fair Weather");
    QCOMPARE(result, expected);
    QCOMPARE(logLines(spy), log);
    // The wait is on the event given to the library at the open.
    QVERIFY(rig.fake->openEvent != nullptr);
    QCOMPARE(rig.fake->waitedOn, rig.fake->openEvent);
}

void tst_FsInterfaceSimConnect::weatherAndFlightPlanResults_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("hresult");
    QTest::addColumn<int>("expected");

    // A positive HRESULT that is not S_OK; the rows expect it to fail just like E_FAIL.
    const int otherFailure = 1;
    for (const char *operation : {"custom", "theme", "empty theme", "observation", "station", "flight plan"}) {
        const bool station = QByteArray(operation) == "station";
        const bool plan = QByteArray(operation) == "flight plan";
        QTest::addRow("%s ok", operation) << operation << int(S_OK) << 0;
        // Failures map to 6 for the station, 9 for the flight plan and 8 for every other
        // operation.
        QTest::addRow("%s E_FAIL", operation) << operation << int(E_FAIL) << (station ? 6 : plan ? 9 : 8);
        QTest::addRow("%s other", operation) << operation << otherFailure << (station ? 6 : plan ? 9 : 8);
    }
}

void tst_FsInterfaceSimConnect::weatherAndFlightPlanResults()
{
    QFETCH(QString, operation);
    QFETCH(int, hresult);
    QFETCH(int, expected);

    Rig rig;
    rig.fake->result = hresult;
    QString metar;
    int result = -1;
    if (operation == "custom") {
        result = rig.sim->SetWeatherModeCustom();
        // Custom mode is set by sending the theme "(none)" and one custom-mode call.
        QCOMPARE(rig.fake->themes, QVector<QByteArray>{"(none)"});
        QCOMPARE(rig.fake->customs, 1);
    } else if (operation == "theme") {
        result = rig.sim->SetWeatherTheme("Fair Weather");
        QCOMPARE(rig.fake->themes, QVector<QByteArray>{"Fair Weather"});
    } else if (operation == "empty theme") {
        result = rig.sim->SetWeatherTheme("");
        // An empty theme name is passed through as an empty string, not refused.
        QCOMPARE(rig.fake->themes, QVector<QByteArray>{""});
    } else if (operation == "observation") {
        result = rig.sim->RequestWeatherObservation(metar, 50.03, 8.57);
        // The observation is requested with request id 5 and the station with 7.
        QCOMPARE(rig.fake->requests, QStringList{"observation 5"});
    } else if (operation == "station") {
        result = rig.sim->CreateWeatherStation("EDDF", "Frankfurt", 50, 8, 364);
        QCOMPARE(rig.fake->requests, QStringList{"station 7"});
    } else if (operation == "flight plan") {
        // The UTF-8 path is expected to reach the library as the same UTF-8 bytes.
        result = rig.sim->LoadFlightPlan(QString::fromUtf8("/tmp/M\xc3\xbcnchen.pln"));
        QCOMPARE(rig.fake->flightPlan, QByteArray("/tmp/M\xc3\xbcnchen.pln"));
    }
    QCOMPARE(result, expected);
}

void tst_FsInterfaceSimConnect::requestWeatherObservation()
{
    Rig rig;
    QString metar = "caller's";

    // Only an event arrives, so the call returns 0 and leaves the caller's text as it was.
    rig.fake->queue(eventRecord(1));
    QCOMPARE(rig.sim->RequestWeatherObservation(metar, 50, 8), 0);
    QCOMPARE(metar, QString("caller's"));

    // An observation on request 5 with NUL-terminated text sets metar to the text without the NUL.
    rig.fake->queue(observationRecord(5, QByteArray("EDDF 121220Z 9999\0", 18)));
    QCOMPARE(rig.sim->RequestWeatherObservation(metar, 50, 8), 0);
    QCOMPARE(metar, QString("EDDF 121220Z 9999"));
}

void tst_FsInterfaceSimConnect::showText()
{
    Rig rig;
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);

    QCOMPARE(rig.sim->ShowText(std::string(1500, 'z'), 5), 0);
    // A 1500-character text is cut to 1023 characters plus a NUL, shown as white print for 5
    // seconds on event 3.
    QCOMPARE(rig.fake->textSent, QByteArray(1023, 'z') + '\0');
    QCOMPARE(rig.fake->textType, SIMCONNECT_TEXT_TYPE_PRINT_WHITE);
    QCOMPARE(rig.fake->textSeconds, 5.0f);
    QCOMPARE(rig.fake->textEvent, DWORD(3));

    QCOMPARE(rig.sim->ShowText("hi", 5), 0);
    // A short text is padded with NULs: 2 characters plus 1022 NULs make the same 1024 bytes.
    QCOMPARE(rig.fake->textSent, QByteArray("hi") + QByteArray(1022, '\0'));

    rig.fake->queue(exceptionRecord(1));
    // The METAR call meets an exception, whose text the later failing ShowText reports.
    rig.sim->SetWeatherMetar("EDDF"); // leaves an exception text behind
    // Cleared so only ShowText's own line is compared.
    spy.clear();
    rig.fake->textResult = E_FAIL;
    // A failed ShowText returns 8 and logs the exception text left behind, as an error line.
    QCOMPARE(rig.sim->ShowText("hi", 5), 8);
    QCOMPARE(logLines(spy), QStringList{"3 (Interface SimConnect) - error: ***** SIMCONNECT_EXCEPTION_ERROR "
                                        "EXCEPTION=1  SendID=12  Index=3  cbData=28"});
}


void tst_FsInterfaceSimConnect::weatherOnlyWhereTheSimulatorTakesIt_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("fsType");
    QTest::addColumn<bool>("takesWeather");

    // Each row gives the major version put in the open record and the FS type expected back. At
    // major 12 the type stays at the caller's -1.
    QTest::newRow("FSX") << 10 << 3 << true;
    QTest::newRow("Prepar3D v4") << 4 << 6 << true;
    QTest::newRow("major 11") << 11 << 12 << false;
    QTest::newRow("major 12") << 12 << -1 << false; // FSTYPE left as the caller gave it
}

void tst_FsInterfaceSimConnect::weatherOnlyWhereTheSimulatorTakesIt()
{
    QFETCH(int, major);
    QFETCH(int, fsType);
    QFETCH(bool, takesWeather);

    Rig rig(false);
    rig.fake->queue(openRecord("Halvane Sim", DWORD(major)));
    QCOMPARE(rig.sim->Connect(), 0);
    // The spy starts after Connect, so the open message line is not counted.
    QSignalSpy spy(rig.sim.get(), &FsInterfaceBase::sigDebugString);
    rig.fake->calls = 0;

    QString metar;
    // Six weather calls in a row: when weather is refused they give 8, or 6 for the station, and
    // the refusal is logged once in total.
    const QVector<int> results{rig.sim->SetWeatherMetar("EDDF 121220Z 25012KT 9999 08/02 Q1015"),
                               rig.sim->SetWeatherTheme("Fair Weather"), rig.sim->SetWeatherModeCustom(),
                               rig.sim->SetWeatherMetar("EDDF 121250Z 27015KT 9999 12/05 Q1019"),
                               rig.sim->RequestWeatherObservation(metar, 50, 8),
                               rig.sim->CreateWeatherStation("EDDF", "Frankfurt", 50, 8, 364)};
    if (takesWeather) {
        QCOMPARE(results, (QVector<int>{0, 0, 0, 0, 0, 0}));
        QVERIFY(spy.isEmpty());
        QVERIFY(rig.fake->calls > 0);
    } else {
        // Refused at once, nothing sent, and said once for the whole connection.
        QCOMPARE(results, (QVector<int>{8, 8, 8, 8, 8, 6}));
        QCOMPARE(rig.fake->calls, 0);
        QCOMPARE(logLines(spy), QStringList{QString("2 (Interface SimConnect) - Halvane Sim (AppVersion=%1.0.61472.0) "
                                                    "takes no weather through SimConnect; METARs, themes and the "
                                                    "custom weather mode are not sent to it").arg(major)});
    }

    // Everything else works as before.
    spy.clear();
    QCOMPARE(rig.sim->ShowText("hello", 5), 0);
    QCOMPARE(rig.fake->textSent.left(6), QByteArray("hello\0", 6));
    // Radios, text and the FS type must work whatever the weather support.
    rig.fake->queue(objectRecord(SimConnectClient::RadioRequest, blockBytes(radioBlock(0x1200))));
    AircraftRadios radios;
    QCOMPARE(rig.sim->RequestAircraftRadios(radios), 0);
    QCOMPARE(int(radios[AircraftRadios::Transponder]), 1200);
    int type = -1;
    QString name;
    QCOMPARE(rig.sim->GetFsType(type, name), 0);
    QCOMPARE(type, fsType);
    QVERIFY(spy.isEmpty());
}

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is defined in this .cpp file.
QTEST_GUILESS_MAIN(tst_FsInterfaceSimConnect)
#include "tst_fsinterfacesimconnect.moc"
