#include "fsinterfaceauto.h"
#include "fsinterfacefsuipcsimconnect.h"
#include "linkfactory.h"
#include "scriptedinterface.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// Two members told apart by everything they hand back.
struct Members
{
    Members()
    {
        fsuipc->setInterfaceType(1, QStringLiteral("FSUIPC"));
        fsuipc->setFsType(9, QStringLiteral("FSUIPC sim"));
        fsuipc->aircraft.Name = L"FSUIPC plane";
        fsuipc->observation = QStringLiteral("FSUIPC METAR");
        simConnect->setInterfaceType(2, QStringLiteral("SimConnect"));
        simConnect->setFsType(10, QStringLiteral("SimConnect sim"));
        simConnect->aircraft.Name = L"SimConnect plane";
        simConnect->fuel.FuelWeight = 7.5;
        simConnect->payload.Stations.front().Name = L"Copilot";
        simConnect->radios.values[0] = 13000;
        simConnect->observation = QStringLiteral("SimConnect METAR");
    }

    ScriptedInterface *member(const QString &name) const
    {
        if (name == QLatin1String("FSUIPC"))
            return fsuipc;
        if (name == QLatin1String("SimConnect"))
            return simConnect;
        return nullptr;
    }
    ScriptedInterface *other(const QString &name) const
    {
        return name == QLatin1String("FSUIPC") ? simConnect : fsuipc;
    }

    // Owned by the interface they are handed to.
    ScriptedInterface *fsuipc = new ScriptedInterface;
    ScriptedInterface *simConnect = new ScriptedInterface;
};

const QStringList kOperations = {
    "Disconnect", "SetWeatherModeCustom", "GetFsType", "GetInterfaceType", "ShowText",
    "RequestAircraft", "RequestAircraftPayload", "SetAircraftPayload", "RequestAircraftFuel",
    "SetAircraftFuel", "RequestSimDateTime", "SetXPWeather", "SetWeatherMetar", "SetNewWeather",
    "SetWeatherTheme", "SetXPWind", "SetWind", "WriteData14", "WriteData15",
    "RequestWeatherObservation", "CreateWeatherStation", "RequestAircraftRadios",
    "SetAircraftRadios", "LoadFlightPlan",
};

// Runs one operation with fixed arguments; output sums up what it left in its output argument.
int invoke(FsInterfaceBase &link, const QString &operation, QString &output)
{
    using namespace aviation::structs;
    if (operation == "Disconnect")
        return link.Disconnect();
    if (operation == "SetWeatherModeCustom")
        return link.SetWeatherModeCustom();
    if (operation == "GetFsType") {
        int type = -1;
        QString name = QStringLiteral("untouched");
        const int result = link.GetFsType(type, name);
        output = QStringLiteral("%1 %2").arg(type).arg(name);
        return result;
    }
    if (operation == "GetInterfaceType") {
        int type = -1;
        QString name = QStringLiteral("untouched");
        const int result = link.GetInterfaceType(type, name);
        output = QStringLiteral("%1 %2").arg(type).arg(name);
        return result;
    }
    if (operation == "ShowText")
        return link.ShowText("Cleared to land", 5);
    if (operation == "RequestAircraft") {
        AircraftData aircraft;
        aircraft.Name = L"untouched";
        const int result = link.RequestAircraft(aircraft);
        output = QString::fromStdWString(aircraft.Name);
        return result;
    }
    if (operation == "RequestAircraftPayload") {
        AircraftPayload payload;
        const int result = link.RequestAircraftPayload(payload);
        output = payload.Stations.empty() ? QStringLiteral("untouched")
                                          : QString::fromStdWString(payload.Stations.front().Name);
        return result;
    }
    if (operation == "SetAircraftPayload") {
        AircraftPayload payload;
        payload.AddStation(AircraftPayloadStation(L"Pilot", 0, 170.0f, 250.0f));
        return link.SetAircraftPayload(payload);
    }
    if (operation == "RequestAircraftFuel") {
        AircraftFuel fuel;
        fuel.FuelWeight = -1;
        const int result = link.RequestAircraftFuel(fuel);
        output = QString::number(fuel.FuelWeight);
        return result;
    }
    if (operation == "SetAircraftFuel") {
        AircraftFuel fuel;
        fuel.AddTank({L"Center", 4, 75.0, 20.0});
        return link.SetAircraftFuel(fuel);
    }
    if (operation == "RequestSimDateTime") {
        QDateTime time;
        const int result = link.RequestSimDateTime(time);
        output = time.isValid() ? time.toString(Qt::ISODate) : QStringLiteral("untouched");
        return result;
    }
    if (operation == "SetXPWeather")
        return link.SetXPWeather(XPWeather(), 13);
    if (operation == "SetWeatherMetar")
        return link.SetWeatherMetar(QStringLiteral("EGLL 121250Z 24008KT"));
    if (operation == "SetNewWeather")
        return link.SetNewWeather(NewWeather());
    if (operation == "SetWeatherTheme")
        return link.SetWeatherTheme("Stormy");
    if (operation == "SetXPWind")
        return link.SetXPWind(std::vector<XPWindLayer>(2));
    if (operation == "SetWind") {
        Wind wind;
        wind.Direction = 270;
        wind.Speed = 15.5f;
        return link.SetWind(wind);
    }
    if (operation == "WriteData14")
        return link.WriteData14(QByteArray("\x01\x02", 2));
    if (operation == "WriteData15")
        return link.WriteData15(QByteArray("\xff", 1));
    if (operation == "RequestWeatherObservation") {
        QString metar = QStringLiteral("untouched");
        const int result = link.RequestWeatherObservation(metar, 50.03, 8.57);
        output = metar;
        return result;
    }
    if (operation == "CreateWeatherStation")
        return link.CreateWeatherStation("EDDF", "Frankfurt", 50.5f, 8.5f, 364.0f);
    if (operation == "RequestAircraftRadios") {
        AircraftRadios radios;
        radios.values[0] = 0;
        const int result = link.RequestAircraftRadios(radios);
        output = QString::number(radios.values[0]);
        return result;
    }
    if (operation == "SetAircraftRadios") {
        AircraftRadios radios;
        radios.values[AircraftRadios::Transponder] = 1200;
        return link.SetAircraftRadios(radios);
    }
    if (operation == "LoadFlightPlan")
        return link.LoadFlightPlan(QStringLiteral("/plans/eddf-egll.pln"));
    qFatal("no such operation: %s", qPrintable(operation));
    return -1;
}

// What a member is handed by invoke()'s call of each operation, as the member sums it up.
const QHash<QString, QString> kArguments = {
    {"ShowText", "Cleared to land|5"},
    {"SetAircraftPayload", "Pilot=170"},
    {"SetAircraftFuel", "4=75"},
    {"SetXPWeather", "13"},
    {"SetWeatherMetar", "EGLL 121250Z 24008KT"},
    {"SetWeatherTheme", "Stormy"},
    {"SetXPWind", "2"},
    {"SetWind", "270/15.5"},
    {"WriteData14", "0102"},
    {"WriteData15", "ff"},
    {"RequestWeatherObservation", "50.03,8.57"},
    {"CreateWeatherStation", "EDDF,Frankfurt,50.5,8.5,364"},
    {"SetAircraftRadios", "11800,11800,11800,11800,10800,10800,10800,10800,1200,384,384"},
    {"LoadFlightPlan", "/plans/eddf-egll.pln"},
};

QString argumentSeen(const ScriptedInterface &member, const QString &operation)
{
    if (operation == "ShowText")
        return member.shownTexts().value(0);
    return member.lastArgument(operation);
}

} // namespace

class tst_CompositeInterfaces : public QObject
{
    Q_OBJECT

private slots:
    void linkKinds_data();
    void linkKinds();
    void flightGearAtTheGivenAddress();
    void bothLinksRouting_data();
    void bothLinksRouting();
    void bothLinksConnect_data();
    void bothLinksConnect();
    void bothLinksFailedConnectKeepsFlag();
    void bothLinksInterfaceType_data();
    void bothLinksInterfaceType();
    void logLinesOfBothMembers_data();
    void logLinesOfBothMembers();
    void autoConnect_data();
    void autoConnect();
    void autoBeforeConnect();
    void autoTriesEveryMemberInOrder_data();
    void autoTriesEveryMemberInOrder();
    void autoLaterConnect_data();
    void autoLaterConnect();
    void closedLinkIsNotConnected_data();
    void closedLinkIsNotConnected();
};

void tst_CompositeInterfaces::linkKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("identity"); // before any Connect; empty: no interface

    QTest::newRow("auto") << 0 << "0 Auto";
    QTest::newRow("fsuipc") << 1 << "1 FSUIPC";
    QTest::newRow("simconnect") << 2 << "2 SimConnect";
    QTest::newRow("both") << 3 << "3 FSUIPC + SimConnect";
    QTest::newRow("flightgear") << 4 << "4 FlightGear";
    QTest::newRow("x-plane") << 5 << "5 X-Plane";
    QTest::newRow("unknown") << 6 << "";
}

void tst_CompositeInterfaces::linkKinds()
{
    QFETCH(int, kind);
    QFETCH(QString, identity);

    QObject owner;
    FsInterfaceBase *created = links::createInterface(kind, &owner, {});
    if (identity.isEmpty()) {
        QVERIFY(!created);
        return;
    }
    QVERIFY(created);
    QCOMPARE(created->parent(), &owner);
    int type = -1;
    QString name;
    created->GetInterfaceType(type, name);
    QCOMPARE(QStringLiteral("%1 %2").arg(type).arg(name), identity);
}

void tst_CompositeInterfaces::flightGearAtTheGivenAddress()
{
    QTcpServer closed; // a port that was free a moment ago and refuses now
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    QObject owner;
    FsInterfaceBase *created = links::createInterface(4, &owner, {QStringLiteral("127.0.0.1"), port});
    QSignalSpy lines(created, &FsInterfaceBase::sigDebugString);
    QCOMPARE(created->Connect(), 1);
    QCOMPARE(lines.count(), 1);
    QVERIFY2(lines.at(0).at(0).toString().startsWith(
                 QStringLiteral("(Interface FlightGear) - Could not connect to FlightGear at 127.0.0.1:%1: ").arg(port)),
             qPrintable(lines.at(0).at(0).toString()));
    QCOMPARE(lines.at(0).at(1).toInt(), LogLevel::Error);
}

void tst_CompositeInterfaces::bothLinksRouting_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("member"); // empty: neither is asked
    QTest::addColumn<int>("memberResult");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("output");

    QTest::newRow("disconnect") << "Disconnect" << "FSUIPC" << 0 << 0 << "";
    QTest::newRow("custom weather") << "SetWeatherModeCustom" << "FSUIPC" << 8 << 8 << "";
    QTest::newRow("simulator") << "GetFsType" << "FSUIPC" << 0 << 0 << "9 FSUIPC sim";
    QTest::newRow("text") << "ShowText" << "SimConnect" << 8 << 8 << "";
    QTest::newRow("aircraft") << "RequestAircraft" << "FSUIPC" << 0 << 0 << "FSUIPC plane";
    QTest::newRow("aircraft, in menu") << "RequestAircraft" << "FSUIPC" << 19 << 19 << "untouched";
    QTest::newRow("payload") << "RequestAircraftPayload" << "FSUIPC" << 0 << 0 << "Pilot";
    QTest::newRow("set payload") << "SetAircraftPayload" << "FSUIPC" << 8 << 8 << "";
    QTest::newRow("fuel") << "RequestAircraftFuel" << "FSUIPC" << 0 << 0 << "6.7";
    QTest::newRow("set fuel") << "SetAircraftFuel" << "FSUIPC" << 0 << 0 << "";
    QTest::newRow("sim time") << "RequestSimDateTime" << "" << 0 << 200 << "untouched";
    QTest::newRow("x-plane weather") << "SetXPWeather" << "" << 0 << 200 << "";
    QTest::newRow("metar") << "SetWeatherMetar" << "SimConnect" << 0 << 0 << "";
    QTest::newRow("metar refused") << "SetWeatherMetar" << "SimConnect" << 8 << 8 << "";
    QTest::newRow("full weather") << "SetNewWeather" << "FSUIPC" << 1 << 1 << "";
    QTest::newRow("theme") << "SetWeatherTheme" << "SimConnect" << 0 << 0 << "";
    QTest::newRow("theme refused") << "SetWeatherTheme" << "SimConnect" << 200 << 8 << "";
    QTest::newRow("x-plane wind") << "SetXPWind" << "" << 0 << 200 << "";
    QTest::newRow("surface wind") << "SetWind" << "FSUIPC" << 0 << 0 << "";
    QTest::newRow("raw data 14") << "WriteData14" << "" << 0 << 200 << "";
    QTest::newRow("raw data 15") << "WriteData15" << "" << 0 << 200 << "";
    QTest::newRow("observation") << "RequestWeatherObservation" << "SimConnect" << 0 << 0 << "SimConnect METAR";
    QTest::newRow("observation failed") << "RequestWeatherObservation" << "SimConnect" << 1 << 8 << "untouched";
    QTest::newRow("station") << "CreateWeatherStation" << "SimConnect" << 6 << 6 << "";
    QTest::newRow("radios") << "RequestAircraftRadios" << "FSUIPC" << 0 << 0 << "12250";
    QTest::newRow("set radios") << "SetAircraftRadios" << "FSUIPC" << 8 << 8 << "";
    QTest::newRow("flight plan") << "LoadFlightPlan" << "SimConnect" << 9 << 9 << "";
}

void tst_CompositeInterfaces::bothLinksRouting()
{
    QFETCH(QString, operation);
    QFETCH(QString, member);
    QFETCH(int, memberResult);
    QFETCH(int, result);
    QFETCH(QString, output);

    Members members;
    QStringList pumps; // what SimConnect had been asked each time its pump ran
    FsInterfaceFSUIPC_SimConnect link(members.fsuipc, members.simConnect,
                                      [&] { pumps << members.simConnect->calls().join(','); });
    if (ScriptedInterface *target = members.member(member))
        target->setResult(operation, memberResult);

    QString seen;
    QCOMPARE(invoke(link, operation, seen), result);
    QCOMPARE(seen, output);
    if (ScriptedInterface *target = members.member(member)) {
        QCOMPARE(target->calls(), QStringList{operation});
        QCOMPARE(argumentSeen(*target, operation), kArguments.value(operation));
        QVERIFY(members.other(member)->calls().isEmpty());
    } else {
        QVERIFY(members.fsuipc->calls().isEmpty());
        QVERIFY(members.simConnect->calls().isEmpty());
    }
    // Only a METAR is followed by the pump, and only after it was handed over.
    QCOMPARE(pumps, operation == "SetWeatherMetar" ? QStringList{"SetWeatherMetar"} : QStringList());
}

void tst_CompositeInterfaces::bothLinksConnect_data()
{
    QTest::addColumn<int>("fsuipcResult");
    QTest::addColumn<int>("simConnectResult");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("connected");

    QTest::newRow("both connect") << 0 << 0 << 0 << 1;
    QTest::newRow("FSUIPC connects too") << 2 << 0 << 0 << 1;
    QTest::newRow("SimConnect connects too") << 0 << 2 << 0 << 1;
    QTest::newRow("SimConnect fails") << 0 << 1 << 1 << 0;
    QTest::newRow("SimConnect fails otherwise") << 0 << 8 << 1 << 0;
    QTest::newRow("FSUIPC fails") << 1 << 0 << 1 << 0;
    QTest::newRow("FSUIPC fails otherwise") << 8 << 0 << 8 << 0;
    QTest::newRow("both fail") << 200 << 1 << 200 << 0;
}

void tst_CompositeInterfaces::bothLinksConnect()
{
    QFETCH(int, fsuipcResult);
    QFETCH(int, simConnectResult);
    QFETCH(int, result);
    QFETCH(int, connected);

    Members members;
    FsInterfaceFSUIPC_SimConnect link(members.fsuipc, members.simConnect);
    members.fsuipc->setResult("Connect", fsuipcResult);
    members.simConnect->setResult("Connect", simConnectResult);

    QCOMPARE(link.Connect(), result);
    QCOMPARE(link.connected.load(), connected);
    // Both are asked whatever the first one answered.
    QCOMPARE(members.fsuipc->calls(), QStringList{"Connect"});
    QCOMPARE(members.simConnect->calls(), QStringList{"Connect"});
}

void tst_CompositeInterfaces::bothLinksFailedConnectKeepsFlag()
{
    Members members;
    FsInterfaceFSUIPC_SimConnect link(members.fsuipc, members.simConnect);
    QCOMPARE(link.Connect(), 0);
    members.fsuipc->setResult("Connect", 1);
    QCOMPARE(link.Connect(), 1);
    QCOMPARE(link.connected.load(), 1);
}

void tst_CompositeInterfaces::bothLinksInterfaceType_data()
{
    QTest::addColumn<QString>("fsuipcName");
    QTest::addColumn<QString>("simConnectName");
    QTest::addColumn<int>("fsuipcResult");
    QTest::addColumn<int>("simConnectResult");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("result");

    QTest::newRow("both links") << "FSUIPC" << "SimConnect" << 0 << 0 << "FSUIPC + SimConnect" << 0;
    QTest::newRow("names as the members give them") << "A" << "" << 0 << 0 << "A + " << 0;
    QTest::newRow("SimConnect's result") << "FSUIPC" << "SimConnect" << 0 << 8 << "FSUIPC + SimConnect" << 8;
    QTest::newRow("FSUIPC's result unused") << "FSUIPC" << "SimConnect" << 8 << 0 << "FSUIPC + SimConnect" << 0;
}

void tst_CompositeInterfaces::bothLinksInterfaceType()
{
    QFETCH(QString, fsuipcName);
    QFETCH(QString, simConnectName);
    QFETCH(int, fsuipcResult);
    QFETCH(int, simConnectResult);
    QFETCH(QString, name);
    QFETCH(int, result);

    Members members;
    members.fsuipc->setInterfaceType(1, fsuipcName);
    members.fsuipc->setResult("GetInterfaceType", fsuipcResult);
    members.simConnect->setInterfaceType(2, simConnectName);
    members.simConnect->setResult("GetInterfaceType", simConnectResult);
    FsInterfaceFSUIPC_SimConnect link(members.fsuipc, members.simConnect);

    int type = 0;
    QString text;
    QCOMPARE(link.GetInterfaceType(type, text), result);
    QCOMPARE(type, 3);
    QCOMPARE(text, name);
}

void tst_CompositeInterfaces::logLinesOfBothMembers_data()
{
    QTest::addColumn<bool>("autoKind");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("level");

    QTest::newRow("both links, FSUIPC") << false << "FSUIPC" << "(Interface FSUIPC) - Connect FAILED" << LogLevel::Error;
    QTest::newRow("both links, SimConnect") << false << "SimConnect" << "(Interface SimConnect) - error: x" << LogLevel::Error;
    QTest::newRow("both links, information") << false << "SimConnect" << "(Interface SimConnect) - open" << LogLevel::Info;
    QTest::newRow("auto, FSUIPC") << true << "FSUIPC" << "(Interface FSUIPC) - Connect FAILED" << LogLevel::Error;
    QTest::newRow("auto, SimConnect") << true << "SimConnect" << "(Interface SimConnect) - open" << LogLevel::Info;
}

void tst_CompositeInterfaces::logLinesOfBothMembers()
{
    QFETCH(bool, autoKind);
    QFETCH(QString, member);
    QFETCH(QString, line);
    QFETCH(int, level);

    Members members;
    std::unique_ptr<FsInterfaceBase> link;
    if (autoKind)
        link = std::make_unique<FsInterfaceAuto>(members.fsuipc, members.simConnect);
    else
        link = std::make_unique<FsInterfaceFSUIPC_SimConnect>(members.fsuipc, members.simConnect);
    QSignalSpy spy(link.get(), &FsInterfaceBase::sigDebugString);

    emit members.member(member)->sigDebugString(line, level);

    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), line);
    QCOMPARE(spy.at(0).at(1).toInt(), level);
}

void tst_CompositeInterfaces::autoConnect_data()
{
    QTest::addColumn<int>("fsuipcResult");
    QTest::addColumn<int>("simConnectResult");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("chosen"); // empty: neither

    QTest::newRow("FSUIPC connects") << 0 << 0 << 0 << "FSUIPC";
    QTest::newRow("FSUIPC connects too") << 2 << 0 << 2 << "FSUIPC";
    QTest::newRow("FSUIPC fails, SimConnect connects") << 1 << 0 << 0 << "SimConnect";
    QTest::newRow("FSUIPC fails, SimConnect connects too") << 1 << 2 << 2 << "SimConnect";
    QTest::newRow("FSUIPC fails otherwise") << 200 << 0 << 0 << "SimConnect";
    QTest::newRow("both fail") << 1 << 1 << 1 << "";
    QTest::newRow("both fail otherwise") << 8 << 200 << 1 << "";
}

void tst_CompositeInterfaces::autoConnect()
{
    QFETCH(int, fsuipcResult);
    QFETCH(int, simConnectResult);
    QFETCH(int, result);
    QFETCH(QString, chosen);

    Members members;
    FsInterfaceAuto link(members.fsuipc, members.simConnect);
    members.fsuipc->setResult("Connect", fsuipcResult);
    members.simConnect->setResult("Connect", simConnectResult);

    QCOMPARE(link.Connect(), result);
    QCOMPARE(link.connected.load(), chosen.isEmpty() ? 0 : 1);
    const bool fsuipcConnected = fsuipcResult == 0 || fsuipcResult == 2;
    QCOMPARE(members.fsuipc->calls(), QStringList{"Connect"});
    QCOMPARE(members.simConnect->calls(), fsuipcConnected ? QStringList() : QStringList{"Connect"});

    ScriptedInterface *target = members.member(chosen);
    if (!target) {
        for (const QString &operation : kOperations) {
            QString seen;
            const int unconnected = operation == "GetInterfaceType" ? 0 : 200;
            QVERIFY2(invoke(link, operation, seen) == unconnected, qPrintable(operation));
        }
        QCOMPARE(members.fsuipc->calls(), QStringList{"Connect"});
        QCOMPARE(members.simConnect->calls(), QStringList{"Connect"});
        return;
    }

    ScriptedInterface *other = members.other(chosen);
    const QStringList otherCalls = other->calls();
    const int connectCalls = target->calls().size();
    for (const QString &operation : kOperations) {
        // A result no operation maps, so that any rewriting shows.
        target->setResult(operation, 77);
        QString seen;
        QVERIFY2(invoke(link, operation, seen) == 77, qPrintable(operation));
        QVERIFY2(target->count(operation) == 1, qPrintable(operation));
        QCOMPARE(argumentSeen(*target, operation), kArguments.value(operation));
    }
    QCOMPARE(target->calls().size(), connectCalls + kOperations.size());
    QCOMPARE(other->calls(), otherCalls);

    target->setResult("GetInterfaceType", 0);
    target->setResult("RequestAircraft", 0);
    QString seen;
    QCOMPARE(invoke(link, "GetInterfaceType", seen), 0);
    QCOMPARE(seen, chosen == "FSUIPC" ? QStringLiteral("1 FSUIPC") : QStringLiteral("2 SimConnect"));
    QCOMPARE(invoke(link, "RequestAircraft", seen), 0);
    QCOMPARE(seen, chosen + " plane");
}

void tst_CompositeInterfaces::autoTriesEveryMemberInOrder_data()
{
    QTest::addColumn<QList<int>>("results"); // Connect's result for each member in order
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("chosen"); // -1: none
    QTest::addColumn<int>("tried");

    QTest::newRow("first connects") << QList<int>{0, 0, 0} << 0 << 0 << 1;
    QTest::newRow("third connects") << QList<int>{1, 1, 2} << 2 << 2 << 3;
    QTest::newRow("second of three") << QList<int>{200, 0, 0} << 0 << 1 << 2;
    QTest::newRow("none connects") << QList<int>{1, 8, 1} << 1 << -1 << 3;
}

void tst_CompositeInterfaces::autoTriesEveryMemberInOrder()
{
    QFETCH(QList<int>, results);
    QFETCH(int, result);
    QFETCH(int, chosen);
    QFETCH(int, tried);

    std::vector<FsInterfaceBase *> owned;
    QList<ScriptedInterface *> members;
    for (int i = 0; i < results.size(); ++i) {
        auto *member = new ScriptedInterface;
        member->setInterfaceType(i + 1, QStringLiteral("member %1").arg(i));
        member->setResult("Connect", results.at(i));
        members << member;
        owned.push_back(member);
    }
    FsInterfaceAuto link(owned);

    QCOMPARE(link.Connect(), result);
    for (int i = 0; i < members.size(); ++i)
        QCOMPARE(members.at(i)->count("Connect"), i < tried ? 1 : 0);
    int type = -1;
    QString name;
    QCOMPARE(link.GetInterfaceType(type, name), 0);
    QCOMPARE(type, chosen + 1);
    QCOMPARE(name, chosen < 0 ? QStringLiteral("Auto") : QStringLiteral("member %1").arg(chosen));
}

void tst_CompositeInterfaces::autoBeforeConnect()
{
    Members members;
    FsInterfaceAuto link(members.fsuipc, members.simConnect);

    for (const QString &operation : kOperations) {
        QString seen;
        const int result = invoke(link, operation, seen);
        if (operation == "GetInterfaceType") {
            QCOMPARE(result, 0);
            QCOMPARE(seen, QStringLiteral("0 Auto"));
        } else {
            QVERIFY2(result == 200, qPrintable(operation));
        }
    }
    QString seen;
    invoke(link, "GetFsType", seen);
    QCOMPARE(seen, QStringLiteral("-1 untouched"));
    QVERIFY(members.fsuipc->calls().isEmpty());
    QVERIFY(members.simConnect->calls().isEmpty());
    QCOMPARE(link.connected.load(), 0);
}

void tst_CompositeInterfaces::autoLaterConnect_data()
{
    QTest::addColumn<int>("firstFsuipc");
    QTest::addColumn<int>("firstSimConnect");
    QTest::addColumn<int>("laterFsuipc");
    QTest::addColumn<int>("laterSimConnect");
    QTest::addColumn<QString>("chosen");       // after the later Connect; empty: neither
    QTest::addColumn<QString>("disconnected"); // the member let go of; empty: none

    QTest::newRow("FSUIPC, then SimConnect") << 0 << 0 << 1 << 0 << "SimConnect" << "FSUIPC";
    QTest::newRow("SimConnect, then FSUIPC") << 1 << 0 << 0 << 0 << "FSUIPC" << "SimConnect";
    QTest::newRow("FSUIPC, then neither") << 0 << 0 << 1 << 1 << "" << "FSUIPC";
    QTest::newRow("SimConnect, then neither") << 1 << 0 << 1 << 8 << "" << "SimConnect";
    QTest::newRow("neither, then SimConnect") << 1 << 1 << 1 << 0 << "SimConnect" << "";
    QTest::newRow("FSUIPC again") << 0 << 0 << 2 << 0 << "FSUIPC" << "";
    QTest::newRow("SimConnect again") << 1 << 0 << 1 << 2 << "SimConnect" << "";
}

void tst_CompositeInterfaces::autoLaterConnect()
{
    QFETCH(int, firstFsuipc);
    QFETCH(int, firstSimConnect);
    QFETCH(int, laterFsuipc);
    QFETCH(int, laterSimConnect);
    QFETCH(QString, chosen);
    QFETCH(QString, disconnected);

    Members members;
    FsInterfaceAuto link(members.fsuipc, members.simConnect);
    members.fsuipc->setResult("Connect", firstFsuipc);
    members.simConnect->setResult("Connect", firstSimConnect);
    const bool connectedFirst = link.Connect() != 1;
    members.fsuipc->setResult("Connect", laterFsuipc);
    members.simConnect->setResult("Connect", laterSimConnect);
    link.Connect();

    ScriptedInterface *gone = members.member(disconnected);
    QCOMPARE(members.fsuipc->count("Disconnect"), gone == members.fsuipc ? 1 : 0);
    QCOMPARE(members.simConnect->count("Disconnect"), gone == members.simConnect ? 1 : 0);
    // Never cleared, like every link's flag.
    QCOMPARE(link.connected.load(), connectedFirst || !chosen.isEmpty() ? 1 : 0);

    QString seen;
    const int result = invoke(link, "RequestAircraft", seen);
    if (chosen.isEmpty()) {
        QCOMPARE(result, 200);
        QCOMPARE(seen, QStringLiteral("untouched"));
    } else {
        QCOMPARE(result, 0);
        QCOMPARE(seen, chosen + " plane");
        QCOMPARE(members.member(chosen)->count("RequestAircraft"), 1);
    }
    QCOMPARE(members.fsuipc->count("RequestAircraft") + members.simConnect->count("RequestAircraft"),
             chosen.isEmpty() ? 0 : 1);
}

void tst_CompositeInterfaces::closedLinkIsNotConnected_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::newRow("FSUIPC & SimConnect") << false;
    QTest::newRow("Auto") << true;
}

void tst_CompositeInterfaces::closedLinkIsNotConnected()
{
    QFETCH(bool, automatic);
    Members members;
    std::unique_ptr<FsInterfaceBase> link;
    if (automatic)
        link = std::make_unique<FsInterfaceAuto>(members.fsuipc, members.simConnect);
    else
        link = std::make_unique<FsInterfaceFSUIPC_SimConnect>(members.fsuipc, members.simConnect);
    QCOMPARE(link->Connect(), 0);
    QCOMPARE(link->connected.load(), 1);
    link->Disconnect();
    QCOMPARE(link->connected.load(), 0);
    QCOMPARE(link->Connect(), 0);
    QCOMPARE(link->connected.load(), 1);
}

QTEST_GUILESS_MAIN(tst_CompositeInterfaces)
#include "tst_compositeinterfaces.moc"
