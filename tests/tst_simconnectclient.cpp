/*
 * Exercises SimConnectClient with FakeSimConnect, which records each data definition and event
 * subscription the client makes and hands back raw receive records queued by the test. A
 * suite-wide scope object lives from initTestCase to cleanupTestCase. Each test builds its own
 * client, either through Rig, whose sim member takes requests and whose fake member holds the
 * recordings, or by handing a FakeSimConnect to the client directly and keeping a raw pointer to
 * queue records. The definition tests check the order, contents and byte offsets of what is
 * registered against the block structs the client reads. The dispatch tests check which message
 * number DispatchNext reports for each record and what payload it carries, and the last test scans
 * the client's sources for SimConnect function names.
 */
#include "fakesimconnect.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <cstddef>
#include <optional>

// SimConnectClient over a scripted library: the definitions it registers, how it reads each record,
// and the library calls its sources make.

class tst_SimConnectClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void definitionsAreMadeOnFirstUse();
    void blocksMatchTheDefinitions_data();
    void blocksMatchTheDefinitions();
    void dispatchClassifies_data();
    void dispatchClassifies();
    void dispatchCarriesExceptionAndOpenTexts();
    void clientCallsOnlyThePublicApi();

private:
    // Held in an optional so that it is built once per suite in initTestCase and destroyed in
    // cleanupTestCase, not with the test object.
    std::optional<SimConnectSuiteScope> m_scope;
};

void tst_SimConnectClient::initTestCase()
{
    m_scope.emplace();
}

void tst_SimConnectClient::cleanupTestCase()
{
    m_scope.reset();
}

namespace {

// Each request that reads or writes a definition, so that every definition is made.
void useEveryDefinition(Rig &rig)
{
    aviation::structs::AircraftData aircraft;
    aviation::structs::AircraftRadios radios;
    aviation::structs::AircraftFuel fuel;
    aviation::structs::AircraftPayload payload;
    rig.sim->RequestAircraft(aircraft);
    rig.sim->RequestAircraftRadios(radios);
    rig.sim->RequestAircraftFuel(fuel);
    // Writing fuel uses its own definition, 2, separate from definition 1 used to read fuel.
    rig.sim->SetAircraftFuel(fuel);
    rig.sim->RequestAircraftPayload(payload);
}

} // namespace

void tst_SimConnectClient::definitionsAreMadeOnFirstUse()
{
    Rig rig;
    const QVector<FakeSimConnect::Datum> &data = rig.fake->data;
    // The open registers the events only: a status command needs no definition.
    QVERIFY(data.isEmpty());
    // The four system events are subscribed in this order at open.
    QCOMPARE(rig.fake->subscriptions, (QStringList{"0 Sim", "5 Pause", "2 SimStart", "1 SimStop"}));
    useEveryDefinition(rig);
    const int made = data.size();
    // A second round of the same requests adds no datum, so each definition is registered once per
    // session.
    useEveryDefinition(rig);
    QCOMPARE(data.size(), made);

    QMap<DWORD, QStringList> names;
    for (const FakeSimConnect::Datum &datum : data)
        names[datum.definition] << datum.name + " | " + datum.unit;

    QCOMPARE(names.keys(), (QList<DWORD>{0, 1, 2, 3, 7}));
    // The aircraft definition has 38 data; the spots checked below anchor its start, the six exit
    // entries at 18 to 23, the title at 24 and the year at the end.
    QCOMPARE(names[0].size(), 38);
    QCOMPARE(names[0].first(), QString("PLANE ALTITUDE | feet"));
    QCOMPARE(names[0].mid(1, 2), (QStringList{"Plane Latitude | degrees", "Plane Longitude | degrees"}));
    QCOMPARE(names[0].mid(12, 2), (QStringList{"PLANE HEADING DEGREES MAGNETIC | Radians", "SIM ON GROUND | bool"}));
    QCOMPARE(names[0].mid(18, 6).first(), QString("EXIT OPEN:0 | Percent Over 100"));
    QCOMPARE(names[0].mid(18, 6).last(), QString("EXIT OPEN:5 | Percent Over 100"));
    QCOMPARE(names[0][24], QString("TITLE | (none)"));
    QCOMPARE(names[0].last(), QString("ZULU YEAR | Number"));

    QCOMPARE(names[7].size(), 10);
    QCOMPARE(names[7][0], QString("COM ACTIVE FREQUENCY:1 | MHz"));
    QCOMPARE(names[7][7], QString("NAV STANDBY FREQUENCY:2 | MHz"));
    QCOMPARE(names[7][8], QString("ADF ACTIVE FREQUENCY:1 | Hz"));
    QCOMPARE(names[7][9], QString("TRANSPONDER CODE:1 | BCO16"));

    // The fuel read pairs a level and a capacity per tank, 11 tanks giving 22 data, then the
    // weight per gallon as the 23rd.
    QCOMPARE(names[1].size(), 23);
    QCOMPARE(names[1].mid(0, 3), (QStringList{"FUEL TANK CENTER LEVEL | Percent Over 100",
                                              "FUEL TANK CENTER CAPACITY | Gallons",
                                              "FUEL TANK CENTER2 LEVEL | Percent Over 100"}));
    QCOMPARE(names[1][21], QString("FUEL TANK EXTERNAL2 CAPACITY | Gallons"));
    QCOMPARE(names[1][22], QString("FUEL WEIGHT PER GALLON | Pounds"));

    QCOMPARE(names[2].size(), 11);
    QCOMPARE(names[2][3], QString("FUEL TANK LEFT MAIN LEVEL | Percent Over 100"));

    // Payload holds a count, then a name and a weight for each of 50 stations: 1 + 2 × 50 = 101.
    QCOMPARE(names[3].size(), 101);
    QCOMPARE(names[3][0], QString("PAYLOAD STATION COUNT | Number"));
    QCOMPARE(names[3][1], QString("PAYLOAD STATION NAME:1 | (none)"));
    QCOMPARE(names[3][100], QString("PAYLOAD STATION WEIGHT:50 | Pounds"));

    // Definitions are registered whole, one after the other.
    QStringList order;
    // Collapses runs of the same id; a definition split across two runs would show its id twice.
    for (const FakeSimConnect::Datum &datum : data)
        if (order.isEmpty() || order.last() != QString::number(datum.definition))
            order << QString::number(datum.definition);
    // The order follows the calls in useEveryDefinition: aircraft, radios, fuel read, fuel write,
    // payload.
    QCOMPARE(order, (QStringList{"0", "7", "1", "2", "3"}));

    // A new session makes them again.
    QCOMPARE(rig.sim->Disconnect(), 0);
    QCOMPARE(rig.sim->Connect(), 0);
    aviation::structs::AircraftData aircraft;
    rig.sim->RequestAircraft(aircraft);
    // Only the aircraft is requested after reconnecting, so exactly its 38 data are added.
    QCOMPARE(data.size(), made + names[0].size());
}

void tst_SimConnectClient::blocksMatchTheDefinitions_data()
{
    QTest::addColumn<uint>("definition");
    QTest::addColumn<QString>("datum");
    QTest::addColumn<int>("offset"); // where the block reads it

    QTest::newRow("altitude") << 0u << "PLANE ALTITUDE" << int(offsetof(AircraftBlock, altitude));
    QTest::newRow("vertical speed") << 0u << "VERTICAL SPEED" << int(offsetof(AircraftBlock, verticalSpeed));
    QTest::newRow("heading") << 0u << "PLANE HEADING DEGREES MAGNETIC" << int(offsetof(AircraftBlock, headingMagnetic));
    QTest::newRow("on ground") << 0u << "SIM ON GROUND" << int(offsetof(AircraftBlock, onGround));
    QTest::newRow("brake") << 0u << "BRAKE PARKING POSITION" << int(offsetof(AircraftBlock, parkingBrake));
    // Exit entries are 8 bytes apart, so exit 5 starts 40 bytes into the exitOpen array.
    QTest::newRow("exit 5") << 0u << "EXIT OPEN:5" << int(offsetof(AircraftBlock, exitOpen) + 5 * 8);
    QTest::newRow("title") << 0u << "TITLE" << int(offsetof(AircraftBlock, title));
    QTest::newRow("airline") << 0u << "ATC AIRLINE" << int(offsetof(AircraftBlock, atcAirline));
    QTest::newRow("fuel flow") << 0u << "ESTIMATED FUEL FLOW" << int(offsetof(AircraftBlock, fuelFlow));
    QTest::newRow("total weight") << 0u << "TOTAL WEIGHT" << int(offsetof(AircraftBlock, totalWeight));
    QTest::newRow("zulu time") << 0u << "ZULU TIME" << int(offsetof(AircraftBlock, zuluTime));
    QTest::newRow("zulu year") << 0u << "ZULU YEAR" << int(offsetof(AircraftBlock, zuluYear));
    // An empty datum never matches, so the walk sums every datum of the definition and must end at
    // the block's size.
    QTest::newRow("aircraft end") << 0u << "" << int(sizeof(AircraftBlock));
    // Six tank blocks come before the right main level in the fuel read.
    QTest::newRow("right main level") << 1u << "FUEL TANK RIGHT MAIN LEVEL" << int(6 * sizeof(FuelTankBlock));
    QTest::newRow("fuel weight") << 1u << "FUEL WEIGHT PER GALLON" << int(offsetof(FuelBlock, weightPerGallon));
    QTest::newRow("fuel end") << 1u << "" << int(sizeof(FuelBlock));
    // The fuel write totals one double per tank.
    QTest::newRow("fuel write end") << 2u << "" << int(kFuelTankCount * sizeof(double));
    // Payload starts with a 4-byte count, then one station size per station, each a name followed
    // by a weight.
    QTest::newRow("station 2 name") << 3u << "PAYLOAD STATION NAME:2" << int(4 + kPayloadStationSize);
    QTest::newRow("station 2 weight") << 3u << "PAYLOAD STATION WEIGHT:2" << int(4 + kPayloadStationSize + kPayloadNameSize);
    QTest::newRow("payload end") << 3u << "" << int(kPayloadBlockSize);
    QTest::newRow("adf") << 7u << "ADF ACTIVE FREQUENCY:1" << int(offsetof(RadioBlock, adfHz));
    QTest::newRow("transponder") << 7u << "TRANSPONDER CODE:1" << int(offsetof(RadioBlock, transponder));
    QTest::newRow("radio end") << 7u << "" << int(sizeof(RadioBlock));
}

void tst_SimConnectClient::blocksMatchTheDefinitions()
{
    QFETCH(uint, definition);
    QFETCH(QString, datum);
    QFETCH(int, offset);

    Rig rig;
    useEveryDefinition(rig);
    // Packed in call order: a datum starts where the sizes before it end.
    std::size_t at = 0;
    for (const FakeSimConnect::Datum &registered : rig.fake->data) {
        if (registered.definition != definition)
            continue;
        // The recorded name is compared as Latin-1 bytes.
        if (registered.name == datum.toLatin1())
            break;
        // A type datumSize does not know gives 0 and would leave the offset unmoved, so it fails
        // the test instead.
        QVERIFY(datumSize(registered.type) != 0);
        at += datumSize(registered.type);
    }
    // If the datum is never found, at is the definition's total size, which the end rows rely on.
    QCOMPARE(int(at), offset);
}

void tst_SimConnectClient::dispatchClassifies_data()
{
    QTest::addColumn<QByteArray>("record");
    // The number DispatchNext reports as the message, with 0 meaning nothing was delivered.
    QTest::addColumn<int>("expected");

    // A full aircraft block, reused by the short and overclaiming rows below.
    const QByteArray aircraft = blockBytes(groundBlock());
    QTest::newRow("nothing waiting") << QByteArray() << 0;
    QTest::newRow("exception") << exceptionRecord(7) << 1;
    QTest::newRow("open") << openRecord("Halvane Sim", 10) << 2;
    // An event record reports 0, the same as an empty queue.
    QTest::newRow("event") << eventRecord(2) << 0;
    // Object data is told apart by request id: 0 aircraft, 1 fuel, 2 payload, 9 radios; the same
    // bytes under id 7 give 0.
    QTest::newRow("aircraft data") << objectRecord(0, aircraft) << 3;
    QTest::newRow("fuel data") << objectRecord(1, blockBytes(FuelBlock())) << 4;
    QTest::newRow("payload data") << objectRecord(2, payloadBytes(3, 50)) << 5;
    QTest::newRow("radio data") << objectRecord(9, blockBytes(radioBlock(0x7000))) << 6;
    QTest::newRow("data of another request") << objectRecord(7, aircraft) << 0;
    // Observations count only for request 5 and state answers only for request 10.
    QTest::newRow("observation") << observationRecord(5, QByteArray("EDDF 9999\0", 10)) << 7;
    QTest::newRow("observation of another request") << observationRecord(6, QByteArray("EDDF\0", 5)) << 0;
    QTest::newRow("sim not running") << stateRecord(10, 0) << 8;
    QTest::newRow("sim running") << stateRecord(10, 1) << 9;
    QTest::newRow("state of another request") << stateRecord(11, 0) << 0;
    QTest::newRow("quit") << recordBytes(SIMCONNECT_RECV_QUIT{}, SIMCONNECT_RECV_ID_QUIT)
                          << int(SimConnectClient::Quit);
    // State answers with request ids from 0x1000 to 0x1FFF are barrier answers whatever their
    // value; 0x2000 is already outside.
    QTest::newRow("barrier answer, first id") << stateRecord(0x1000, 0) << int(SimConnectClient::BarrierAnswer);
    QTest::newRow("barrier answer, last id") << stateRecord(0x1FFF, 1) << int(SimConnectClient::BarrierAnswer);
    QTest::newRow("state above the barrier ids") << stateRecord(0x2000, 1) << 0;
    QTest::newRow("unknown id") << recordBytes(SIMCONNECT_RECV{}, SIMCONNECT_RECV_ID(99)) << 0;
    // Eight bytes are fewer than the three-DWORD SIMCONNECT_RECV header, so nothing is read.
    QTest::newRow("shorter than a header") << QByteArray(8, '\1') << 0;
    // A cbData of 16 claims less than a full exception record holds.
    QTest::newRow("exception cut short") << exceptionRecord(7, 12, 3, 16) << 0;
    // Each block one byte short of its struct is refused rather than read in part; 183 and 39 are
    // one less than the fuel and radio block sizes.
    QTest::newRow("aircraft one byte short") << objectRecord(0, aircraft.left(aircraft.size() - 1)) << 0;
    QTest::newRow("fuel one byte short") << objectRecord(1, blockBytes(FuelBlock()).left(183)) << 0;
    QTest::newRow("radio one byte short") << objectRecord(9, blockBytes(RadioBlock()).left(39)) << 0;
    // A payload needs at least its 4-byte station count.
    QTest::newRow("payload without a count") << objectRecord(2, QByteArray(3, '\0')) << 0;
    QTest::newRow("open cut short") << openRecord("X", 10).left(200) << 0;
    QTest::newRow("state cut short") << stateRecord(10, 0).left(16) << 0;

    // A record whose own size claims more than the library handed over is read as far as it goes.
    QByteArray overclaiming = objectRecord(0, aircraft.left(100));
    const DWORD claimed = DWORD(kObjectHeader + aircraft.size());
    // Overwrites the first DWORD, the record's size field, with the size of a full aircraft record
    // while only 100 block bytes follow.
    std::memcpy(overclaiming.data(), &claimed, sizeof claimed);
    QTest::newRow("size beyond the buffer") << overclaiming << 0;
}

void tst_SimConnectClient::dispatchClassifies()
{
    QFETCH(QByteArray, record);
    QFETCH(int, expected);

    auto owned = std::make_unique<FakeSimConnect>();
    FakeSimConnect *fake = owned.get();
    // The client takes ownership; the raw pointer stays usable while the client lives and is used
    // to queue records.
    SimConnectClient client(std::move(owned));
    // Opened first so that DispatchNext has a session to read from.
    QCOMPARE(client.Open(), S_OK);
    if (!record.isEmpty())
        fake->queue(record);

    QCOMPARE(int(client.DispatchNext().message), expected);
    // Every row makes exactly one dispatch call into the library, even when nothing is waiting or
    // the record is refused.
    QCOMPARE(fake->dispatches, 1);
}

void tst_SimConnectClient::dispatchCarriesExceptionAndOpenTexts()
{
    auto owned = std::make_unique<FakeSimConnect>();
    FakeSimConnect *fake = owned.get();
    SimConnectClient client(std::move(owned));
    client.Open();

    // Records are queued in order and come back one per DispatchNext call in that same order.
    fake->queue(exceptionRecord(7, 12, 3, 28));
    // SIMCONNECT_UNKNOWN_INDEX shows as Index=-1 in the text, and exception 40, having no name, is
    // printed as UNKNOWN40.
    fake->queue(exceptionRecord(40, 5, SIMCONNECT_UNKNOWN_INDEX, 24));
    // The arguments after the name give the app version shown below as 10.0.61472.0.
    fake->queue(openRecord("Halvane Sim", 10, 0, 61472));
    fake->queue(observationRecord(5, QByteArray(20, 'K'))); // no terminator inside the record
    fake->queue(objectRecord(9, blockBytes(radioBlock(0x1200))));

    SimConnectClient::Dispatched dispatched = client.DispatchNext();
    QCOMPARE(int(dispatched.message), 1);
    QVERIFY(dispatched.get<SimConnectException>());
    QCOMPARE(QString::fromStdWString(dispatched.get<SimConnectException>()->text),
             QString("***** SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED EXCEPTION=7  SendID=12  Index=3  cbData=28"));
    QCOMPARE(dispatched.get<SimConnectException>()->sendId, DWORD(12));
    dispatched = client.DispatchNext();
    QCOMPARE(int(dispatched.message), 1);
    QVERIFY(dispatched.get<SimConnectException>());
    QCOMPARE(QString::fromStdWString(dispatched.get<SimConnectException>()->text),
             QString("***** SIMCONNECT_EXCEPTION_UNKNOWN40 EXCEPTION=40  SendID=5  Index=-1  cbData=24"));

    dispatched = client.DispatchNext();
    QCOMPARE(int(dispatched.message), 2);
    const auto *open = dispatched.get<simconnectdata::OpenTexts>();
    QVERIFY(open);
    QCOMPARE(QString::fromStdWString(open->appName), QString("Halvane Sim"));
    QCOMPARE(QString::fromStdWString(open->appVersionText), QString("AppVersion=10.0.61472.0"));
    QCOMPARE(QString::fromStdWString(open->simConnectVersionText), QString("10.0.61259.0"));
    QCOMPARE(QString::fromStdWString(open->openText),
             QString("\nOpen: AppName=\"Halvane Sim\"  AppVersion=10.0.61472.0  SimConnectVersion=10.0.61259.0\n"));

    dispatched = client.DispatchNext();
    QCOMPARE(int(dispatched.message), 7);
    QVERIFY(dispatched.get<std::wstring>());
    // With no terminator, the text runs to the end of the record: all 20 characters.
    QCOMPARE(QString::fromStdWString(*dispatched.get<std::wstring>()), QString(20, 'K'));

    dispatched = client.DispatchNext();
    QCOMPARE(int(dispatched.message), 6);
    QVERIFY(dispatched.get<AircraftRadios>());
    QCOMPARE((*dispatched.get<AircraftRadios>())[AircraftRadios::Transponder], std::uint16_t(0x1200)); // still BCD here
}

// The SimConnect functions of the public API (the SDK's API reference); a call outside it
// would not build against the simulator's own library.
void tst_SimConnectClient::clientCallsOnlyThePublicApi()
{
    static const QSet<QString> publicApi = {
        "SimConnect_AddClientEventToNotificationGroup", "SimConnect_AddToClientDataDefinition",
        "SimConnect_AddToDataDefinition", "SimConnect_AICreateEnrouteATCAircraft",
        "SimConnect_AICreateNonATCAircraft", "SimConnect_AICreateParkedATCAircraft",
        "SimConnect_AICreateSimulatedObject", "SimConnect_AIReleaseControl", "SimConnect_AIRemoveObject",
        "SimConnect_AISetAircraftFlightPlan", "SimConnect_CallDispatch", "SimConnect_CameraSetRelative6DOF",
        "SimConnect_ClearClientDataDefinition", "SimConnect_ClearDataDefinition", "SimConnect_ClearInputGroup",
        "SimConnect_ClearNotificationGroup", "SimConnect_Close", "SimConnect_CompleteCustomMissionAction",
        "SimConnect_CreateClientData", "SimConnect_ExecuteMissionAction", "SimConnect_FlightLoad",
        "SimConnect_FlightPlanLoad", "SimConnect_FlightSave", "SimConnect_GetLastSentPacketID",
        "SimConnect_GetNextDispatch", "SimConnect_InsertString", "SimConnect_MapClientDataNameToID",
        "SimConnect_MapClientEventToSimEvent", "SimConnect_MapInputEventToClientEvent", "SimConnect_MenuAddItem",
        "SimConnect_MenuAddSubItem", "SimConnect_MenuDeleteItem", "SimConnect_MenuDeleteSubItem", "SimConnect_Open",
        "SimConnect_RemoveClientEvent", "SimConnect_RemoveInputEvent", "SimConnect_RequestClientData",
        "SimConnect_RequestDataOnSimObject", "SimConnect_RequestDataOnSimObjectType",
        "SimConnect_RequestFacilitiesList", "SimConnect_RequestNotificationGroup", "SimConnect_RequestReservedKey",
        "SimConnect_RequestResponseTimes", "SimConnect_RequestSystemState", "SimConnect_RetrieveString",
        "SimConnect_SetClientData", "SimConnect_SetDataOnSimObject", "SimConnect_SetInputGroupPriority",
        "SimConnect_SetInputGroupState", "SimConnect_SetNotificationGroupPriority", "SimConnect_SetSystemEventState",
        "SimConnect_SetSystemState", "SimConnect_SubscribeToFacilities", "SimConnect_SubscribeToSystemEvent",
        "SimConnect_Text", "SimConnect_TransmitClientEvent", "SimConnect_UnsubscribeFromSystemEvent",
        "SimConnect_UnsubscribeToFacilities", "SimConnect_WeatherCreateStation", "SimConnect_WeatherCreateThermal",
        "SimConnect_WeatherRemoveStation", "SimConnect_WeatherRemoveThermal", "SimConnect_WeatherRequestCloudState",
        "SimConnect_WeatherRequestInterpolatedObservation", "SimConnect_WeatherRequestObservationAtNearestStation",
        "SimConnect_WeatherRequestObservationAtStation", "SimConnect_WeatherSetDynamicUpdateRate",
        "SimConnect_WeatherSetModeCustom", "SimConnect_WeatherSetModeGlobal", "SimConnect_WeatherSetModeServer",
        "SimConnect_WeatherSetModeTheme", "SimConnect_WeatherSetObservation",
    };
    // Every SimConnect function named anywhere in the client's sources.
    static const QRegularExpression call("\\bSimConnect_\\w+");
    QSet<QString> used;
    // Only the top folder's .cpp and .h files are scanned, since no Subdirectories flag is passed.
    QDirIterator files(QStringLiteral(HALVANE_SIMCONNECT_CLIENT_DIR), {"*.cpp", "*.h"}, QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The scan reads raw text, so names inside comments and strings count too.
        QRegularExpressionMatchIterator found = call.globalMatch(QString::fromUtf8(file.readAll()));
        while (found.hasNext())
            used.insert(found.next().captured());
    }
    QVERIFY(used.contains("SimConnect_Open")); // the scan finds the client at all
    // The set difference leaves any name missing from the public list; sorting keeps the failure
    // message stable.
    QStringList outside = (used - publicApi).values();
    outside.sort();
    QCOMPARE(outside, QStringList());
}

QTEST_GUILESS_MAIN(tst_SimConnectClient)
#include "tst_simconnectclient.moc"
