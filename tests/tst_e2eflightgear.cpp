// The bridge with link kind 4 against a real FlightGear, both as real processes. FlightGear is
// started once (scripts/flightgear, drawing masked off) and read directly over its own property
// server to check what the bridge answers and writes.
#include "e2eprocesses.h"
#include "propsclient.h"
#include "testclient.h"

#include <QTcpServer>

#include <signal.h>
#include <time.h>

namespace {

QMap<QString, QString> fieldsOf(const QByteArray &text)
{
    QMap<QString, QString> fields;
    for (const QString &field : QString::fromUtf8(text).split(QLatin1Char(':')))
        fields.insert(field.section(QLatin1Char('='), 0, 0), field.section(QLatin1Char('='), 1));
    return fields;
}

// Any key of the right length does: the decoders skip keys by length.
QByteArray fields(const std::vector<int> &keys, const QList<QByteArray> &values, bool firstOfGroup = false)
{
    QList<QByteArray> parts;
    for (int i = 0; i < values.size(); ++i) {
        // The first item of a group starts with its brace, which takes one key character.
        const int length = keys[std::size_t(i)] - (firstOfGroup && i == 0 ? 1 : 0);
        parts << QByteArray(length - 1, 'k') + '=' + values[i];
    }
    return parts.join(':');
}

quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

class tst_E2eFlightGear : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void statusIsConnected();
    void aircraftMatchesTheProperties();
    void writesReadBack_data();
    void writesReadBack();
    void fuelStationWithoutTankWritesNothing();
    void metarIsAppliedAtOnce();
    void unparsableMetarIsRefused();
    void xPlaneLayersReachTheLayerTables();
    void weatherRecordReachesTheLayerTables();
    void textIsOnScreen();
    void killedThenRestarted();

private:
    QByteArray answerTo(quint8 command, quint8 id, const QByteArray &payload = QByteArray());
    QString fg(const QString &path);
    double fgNumber(const QString &path) { return fg(path).toDouble(); }
    bool startFlightGear();
    void stopFlightGear();

    QTemporaryDir m_folder;
    QString m_fgDir;
    quint16 m_fgPort = 0;
    PropsClient m_props;
    BridgeProcess *m_bridge = nullptr;
    Client *m_client = nullptr;
};

bool tst_E2eFlightGear::startFlightGear()
{
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral(HALVANE_FLIGHTGEAR_SCRIPT),
                 {QStringLiteral("start"), m_fgDir, QString::number(m_fgPort)});
    if (!script.waitForFinished(11 * 60 * 1000) || script.exitCode() != 0)
        return false;
    return m_props.open("127.0.0.1", m_fgPort);
}

void tst_E2eFlightGear::stopFlightGear()
{
    m_props.close();
    QProcess::execute(QStringLiteral(HALVANE_FLIGHTGEAR_SCRIPT), {QStringLiteral("stop"), m_fgDir});
}

void tst_E2eFlightGear::initTestCase()
{
    m_fgDir = m_folder.filePath(QStringLiteral("flightgear"));
    m_fgPort = freeTcpPort();
    QVERIFY2(startFlightGear(), "FlightGear did not start; see its fgfs.log");
    // A zone away from UTC, for the bridge and this test alike, so the clock's convention shows.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const QString desktop = m_folder.filePath(QStringLiteral("desktop"));
    QVERIFY(QDir().mkpath(desktop));
    m_bridge = new BridgeProcess;
    QVERIFY(m_bridge->start(m_folder.path(), desktop, 4, 7744, QStringLiteral("./"),
                            QStringLiteral("[flightgear]\nhost=127.0.0.1\nport=%1\n").arg(m_fgPort).toUtf8()));
}

void tst_E2eFlightGear::cleanupTestCase()
{
    if (m_bridge)
        QVERIFY(m_bridge->stop());
    delete m_bridge;
    stopFlightGear();
}

void tst_E2eFlightGear::init()
{
    m_client = new Client;
    QVERIFY(m_client->connectTo(m_bridge->port()));
    // A client asks again when FlightGear was too busy to answer in time.
    QTRY_VERIFY2_WITH_TIMEOUT(answerTo(FsbMessage::COFS, 0).left(11) == "@0002;0081;",
                              m_bridge->output().right(600).constData(), 30000);
}

void tst_E2eFlightGear::cleanup()
{
    delete m_client;
    m_client = nullptr;
}

QByteArray tst_E2eFlightGear::answerTo(quint8 command, quint8 id, const QByteArray &payload)
{
    return m_client->exchange(command, id, payload);
}

QString tst_E2eFlightGear::fg(const QString &path)
{
    std::vector<std::string> answers;
    if (!m_props.exchange({"get " + path.toStdString()}, answers))
        return QStringLiteral("(no answer: %1)").arg(QString::fromStdString(m_props.error()));
    return QString::fromStdString(answers.front());
}

void tst_E2eFlightGear::statusIsConnected()
{
    const QByteArray answer = answerTo(FsbMessage::COFS, 0);
    QCOMPARE(answer.mid(20), QByteArray("CONNECTED;FSTYPE=20;FSNAME=FlightGear ") + fg("/sim/version/flightgear").toUtf8()
                                 + ";INTERFACETYPE=4;INTERFACENAME=FlightGear");
}

void tst_E2eFlightGear::aircraftMatchesTheProperties()
{
    const QByteArray answer = answerTo(FsbMessage::REQUEST, 2);
    QVERIFY2(answer.startsWith("@0007;0002;"), answer.constData());
    const QMap<QString, QString> fields = fieldsOf(answer.mid(20));
    // Parked on the ground: what does not move must match exactly, the rest closely.
    QVERIFY(qAbs(fields.value("Lat").toDouble() - fgNumber("/position/latitude-deg")) < 1e-5);
    QVERIFY(qAbs(fields.value("Lon").toDouble() - fgNumber("/position/longitude-deg")) < 1e-5);
    QCOMPARE(fields.value("Alt").toInt(), int(fgNumber("/position/altitude-ft")));
    QVERIFY(qAbs(fields.value("HDG").toDouble() - fgNumber("/orientation/heading-magnetic-deg")) < 0.2);
    QVERIFY(qAbs(fields.value("MagVar").toDouble() - fgNumber("/environment/magnetic-variation-deg")) < 0.1);
    QCOMPARE(fields.value("IsOnGround"), QStringLiteral("1"));
    QCOMPARE(fields.value("IsParkingBrakeSet"), fg("/controls/gear/brake-parking") == "0" ? "0" : "1");
    QCOMPARE(fields.value("IsEngineOff"), fg("/engines/engine[0]/running") == "true" ? "0" : "1");
    QCOMPARE(fields.value("Name"), fg("/sim/description").replace(',', '.'));
    QCOMPARE(fields.value("Type"), fg("/sim/aircraft"));
    QCOMPARE(fields.value("Reg"), fg("/sim/multiplay/callsign"));
    QCOMPARE(fields.value("EmptyWeight").toDouble(), fgNumber("/fdm/jsbsim/inertia/empty-weight-lbs"));
    QCOMPARE(fields.value("MaxCrossWeight").toDouble(), fgNumber("/limits/mass-and-balance/maximum-takeoff-mass-lbs"));
    QVERIFY(qAbs(fields.value("TotalWeight").toDouble() - fgNumber("/fdm/jsbsim/inertia/weight-lbs")) < 1);
    // Temperature drifts towards the weather at up to 0.17 degrees a second.
    QVERIFY2(qAbs(fields.value("OAT").toDouble() - fgNumber("/environment/temperature-degc")) < 0.5,
             qPrintable(fields.value("OAT") + " against " + fg("/environment/temperature-degc")));
    // FlightGear's visibility drifts between two reads; within 2 % is the same reading.
    QVERIFY2(qAbs(fields.value("Vis").toDouble() / (fgNumber("/environment/visibility-m") / 1000) - 1) < 0.02,
             qPrintable(fields.value("Vis") + " km, FlightGear " + fg("/environment/visibility-m") + " m"));
    // FlightGear's UTC fields, stored as if they were this machine's local time.
    const QDateTime gmt = QDateTime::fromString(fg("/sim/time/gmt"), Qt::ISODate);
    QVERIFY2(qAbs(fields.value("FSTime").toLongLong() - QDateTime(gmt.date(), gmt.time(), Qt::LocalTime).toSecsSinceEpoch()) < 5,
             qPrintable(fields.value("FSTime") + " for " + gmt.toString(Qt::ISODate)));
}

void tst_E2eFlightGear::writesReadBack_data()
{
    QTest::addColumn<quint8>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("expected"); // property=value FlightGear then holds

    QTest::newRow("radios") << quint8(18)
                            << QByteArray("comm1active=12190:comm1standby=11830:comm2active=12835:comm2standby=11800:"
                                          "nav1active=11000:nav1standby=10850:nav2active=11360:nav2standby=10800:"
                                          "adf=385:transponder=4721")
                            << QStringList{"/instrumentation/comm[0]/frequencies/selected-mhz=121.9",
                                           "/instrumentation/comm[0]/frequencies/standby-mhz=118.3",
                                           "/instrumentation/comm[1]/frequencies/selected-mhz=128.35",
                                           "/instrumentation/nav[0]/frequencies/selected-mhz=110",
                                           "/instrumentation/nav[1]/frequencies/selected-mhz=113.6",
                                           "/instrumentation/transponder/id-code=4721",
                                           "/instrumentation/adf[0]/frequencies/selected-khz=385"};
    QTest::newRow("fuel") << quint8(3)
                          << QByteArray("NumOfStation=2:FuelWeight=0:StationID=100|Name=Left|Capacity=0|Level=75:"
                                        "StationID=101|Name=Right|Capacity=0|Level=40")
                          << QStringList{"/consumables/fuel/tank[0]/level-norm=0.75",
                                         "/consumables/fuel/tank[1]/level-norm=0.4"};
    // The c172p's "Left Tank" and "Right Tank" are the left and right mains.
    QTest::newRow("fuel by standard stations")
        << quint8(3)
        << QByteArray("NumOfStation=2:FuelWeight=0:StationID=3|Name=Left Main|Capacity=0|Level=60:"
                      "StationID=7|Name=Right Main|Capacity=0|Level=30")
        << QStringList{"/consumables/fuel/tank[0]/level-norm=0.6", "/consumables/fuel/tank[1]/level-norm=0.3"};
    QTest::newRow("payload") << quint8(4)
                             << QByteArray("NumOfStation=2:StationName=Pilot|Type=0|MaxWeight=300|Weight=185.5:"
                                           "StationName=Copilot|Type=0|MaxWeight=300|Weight=150")
                             << QStringList{"/payload/weight[0]/weight-lb=185.5", "/payload/weight[1]/weight-lb=150"};
}

void tst_E2eFlightGear::writesReadBack()
{
    QFETCH(quint8, id);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, expected);

    QCOMPARE(answerTo(FsbMessage::WRIT, id, payload).mid(20), QByteArray("OK"));
    for (const QString &entry : expected) {
        const QString path = entry.section('=', 0, 0);
        const double wanted = entry.section('=', 1).toDouble();
        QVERIFY2(qAbs(fgNumber(path) - wanted) < 0.001, qPrintable(path + " = " + fg(path)));
    }
    // And the bridge reads back what FlightGear holds now.
    const QByteArray read = answerTo(FsbMessage::REQUEST, id);
    if (id == 18)
        QCOMPARE(read.mid(20), payload);
    if (id == 3) {
        QVERIFY2(read.contains(":StationID=100|Name=Left Tank|Capacity=21.5"), read.constData());
        const double level = expected.first().section('=', 1).toDouble() * 100;
        QVERIFY2(read.contains("|Level=" + QByteArray::number(level, 'f', 1)), read.constData());
        // Pounds per gallon, as FlightGear's tanks give it.
        const double density = fgNumber("/consumables/fuel/tank[0]/density-ppg");
        QVERIFY2(density > 5 && density < 8, qPrintable(fg("/consumables/fuel/tank[0]/density-ppg")));
        QVERIFY2(qAbs(fieldsOf(read.mid(20)).value("FuelWeight").toDouble() - density) < 1e-5, read.constData());
    }
    if (id == 4) {
        QVERIFY2(read.contains("StationName=Pilot|Type=0|MaxWeight=300.000000|Weight=185.500000"), read.constData());
        // The flight model carries the weight.
        QTRY_VERIFY2(qAbs(fgNumber("/fdm/jsbsim/inertia/pointmass-weight-lbs[0]") - 185.5) < 0.01,
                     qPrintable(fg("/fdm/jsbsim/inertia/pointmass-weight-lbs[0]")));
    }
}

void tst_E2eFlightGear::fuelStationWithoutTankWritesNothing()
{
    const double left = fgNumber("/consumables/fuel/tank[0]/level-norm");
    // Station 9, the right tip, is no tank of the c172p: the whole write is refused.
    QCOMPARE(answerTo(FsbMessage::WRIT, 3,
                      "NumOfStation=2:FuelWeight=0:StationID=3|Name=Left Main|Capacity=0|Level=5:"
                      "StationID=9|Name=Right Tip|Capacity=0|Level=5"),
             QByteArray("@0008;0003;00000005;ERROR"));
    QCOMPARE(fgNumber("/consumables/fuel/tank[0]/level-norm"), left);
    QVERIFY(left > 0.1);
}

void tst_E2eFlightGear::metarIsAppliedAtOnce()
{
    QCOMPARE(answerTo(FsbMessage::WRIT, 8, "BIKF 141200Z 09014KT 9999 SCT030 07/01 Q1024").mid(20), QByteArray("OK"));
    // FlightGear reports the METAR's weather at the aircraft within a few frames, not minutes.
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(fgNumber("/environment/wind-speed-kt") - 14) < 0.5, 3000);
    QVERIFY2(qAbs(fgNumber("/environment/wind-from-heading-deg") - 90) < 2, qPrintable(fg("/environment/wind-from-heading-deg")));
    QVERIFY2(qAbs(fgNumber("/environment/temperature-degc") - 7) < 0.5, qPrintable(fg("/environment/temperature-degc")));
    QVERIFY2(qAbs(fgNumber("/environment/pressure-sea-level-inhg") * 33.8639 - 1024) < 1,
             qPrintable(fg("/environment/pressure-sea-level-inhg")));
    const QMap<QString, QString> aircraft = fieldsOf(answerTo(FsbMessage::REQUEST, 2).mid(20));
    QVERIFY2(qAbs(aircraft.value("WindAcSpeed").toDouble() - 14) < 0.5, qPrintable(aircraft.value("WindAcSpeed")));
    QVERIFY2(qAbs(aircraft.value("OAT").toDouble() - 7) < 0.5, qPrintable(aircraft.value("OAT")));
}

void tst_E2eFlightGear::unparsableMetarIsRefused()
{
    QCOMPARE(answerTo(FsbMessage::WRIT, 8, "nothing here is a METAR"), QByteArray("@0008;0008;00000005;ERROR"));
    QCOMPARE(fg("/environment/metar/valid"), QStringLiteral("false"));
}

void tst_E2eFlightGear::xPlaneLayersReachTheLayerTables()
{
    const std::vector<int> header = {6, 4, 5, 4, 12, 20, 22, 18, 8, 11, 10, 11, 10, 14};
    const std::vector<int> cloud = {5, 9, 5, 4};
    const std::vector<int> wind = {4, 4, 6, 11, 9, 11};
    const QByteArray message =
        fields(header, {"29.80", "20000", "11", "4", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}) + '{'
        + fields(cloud, {"3", "0", "1200", "1800"}) + '|' + fields(cloud, {"4", "0", "3000", "3500"}) + '|'
        + fields(cloud, {"1", "0", "8000", "8500"}) + "}:{" + fields(wind, {"1500", "240", "18", "2", "0", "0"}) + '|'
        + fields(wind, {"6000", "300", "42", "5", "0", "0"}) + '}';
    QCOMPARE(answerTo(FsbMessage::WRIT, 9, message).mid(20), QByteArray("OK"));

    QCOMPARE(fg("/environment/clouds/layer[0]/coverage"), QStringLiteral("broken"));
    QVERIFY(qAbs(fgNumber("/environment/clouds/layer[0]/elevation-ft") - 1200 * 3.28084) < 1);
    QCOMPARE(fg("/environment/clouds/layer[1]/coverage"), QStringLiteral("overcast"));
    QCOMPARE(fg("/environment/clouds/layer[2]/coverage"), QStringLiteral("cirrus"));
    QVERIFY(qAbs(fgNumber("/environment/config/aloft/entry[1]/elevation-ft") - 6000 * 3.28084) < 1);
    QVERIFY(qAbs(fgNumber("/environment/config/aloft/entry[1]/wind-from-heading-deg") - 300) < 0.01);
    QVERIFY(qAbs(fgNumber("/environment/config/aloft/entry[1]/wind-speed-kt") - 42) < 0.01);
    QVERIFY(qAbs(fgNumber("/environment/config/aloft/entry[1]/turbulence/magnitude-norm") - 0.5) < 0.01);
    QVERIFY(qAbs(fgNumber("/environment/config/aloft/entry[0]/wind-speed-kt") - 18) < 0.01);
    QVERIFY(qAbs(fgNumber("/environment/pressure-sea-level-inhg") - 29.80) < 0.01);

    // Winds alone (message 13) move only the winds.
    const QByteArray winds = QByteArray("{") + fields(wind, {"1500", "200", "12", "0", "0", "0"}, true) + '}';
    QCOMPARE(answerTo(FsbMessage::WRIT, 13, winds).mid(20), QByteArray("OK"));
    QVERIFY(qAbs(fgNumber("/environment/config/aloft/entry[0]/wind-from-heading-deg") - 200) < 0.01);
    QCOMPARE(fg("/environment/clouds/layer[1]/coverage"), QStringLiteral("overcast"));
}

void tst_E2eFlightGear::weatherRecordReachesTheLayerTables()
{
    const std::vector<int> header = {1, 5, 10, 5, 8, 8, 4, 4, 5, 10, 6, 6, 9, 9, 6, 9, 9, 10, 13};
    const std::vector<int> temp = {4, 4, 12, 4};
    const std::vector<int> wind = {9, 6, 5, 4, 11, 6, 9, 11, 9};
    const std::vector<int> vis = {9, 9, 6};
    const std::vector<int> cloud = {9, 9, 4, 6, 5, 11, 6, 11, 11, 11, 9};
    const QByteArray message =
        fields(header, {"0", "0", "0", "BIKF", "0", "0", "63.98", "-22.6", "52", "0", "1002", "0", "0", "0", "1000",
                        "1", "2", "1", "0"})
        + '{' + fields(temp, {"0", "9", "0", "3"}, true) + "}|{" + fields(wind, {"0", "16", "0", "49152", "0", "0", "0", "0", "0"}, true)
        + '|' + fields(wind, {"4000", "30", "0", "32768", "128", "0", "0", "0", "0"}) + "}|{" + fields(vis, {"0", "0", "0"}, true)
        + "}|{" + fields(cloud, {"1500", "900", "0", "6", "0", "0", "0", "0", "0", "0", "0"}, true) + '}';
    QCOMPARE(answerTo(FsbMessage::WRIT, 7, message).mid(20), QByteArray("OK"));

    QVERIFY2(qAbs(fgNumber("/environment/pressure-sea-level-inhg") * 33.8639 - 1002) < 1,
             qPrintable(fg("/environment/pressure-sea-level-inhg")));
    QVERIFY(qAbs(fgNumber("/environment/wind-from-heading-deg") - 270) < 2);
    QVERIFY(qAbs(fgNumber("/environment/wind-speed-kt") - 16) < 0.5);
    QVERIFY(qAbs(fgNumber("/environment/visibility-m") - 16093.44) < 10);
    QVERIFY(qAbs(fgNumber("/environment/config/aloft/entry[0]/wind-speed-kt") - 30) < 0.01);
    QVERIFY(qAbs(fgNumber("/environment/config/aloft/entry[0]/wind-from-heading-deg") - 180) < 0.01);
    QCOMPARE(fg("/environment/clouds/layer[0]/coverage"), QStringLiteral("broken"));
    QVERIFY(qAbs(fgNumber("/environment/clouds/layer[0]/elevation-ft") - 900 * 3.28084) < 1);
    QVERIFY(qAbs(fgNumber("/environment/config/boundary/entry[0]/temperature-sea-level-degc") - 9) < 0.01);
}

void tst_E2eFlightGear::textIsOnScreen()
{
    QCOMPARE(answerTo(FsbMessage::WRIT, 20, "Weather updated: BIKF").mid(20), QByteArray("OK"));
    QCOMPARE(fg("/sim/screen/white"), QStringLiteral("Weather updated: BIKF"));
}

void tst_E2eFlightGear::killedThenRestarted()
{
    QFile pidFile(m_fgDir + QStringLiteral("/fgfs.pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 pid = pidFile.readAll().trimmed().toLongLong();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pid), 0) != 0, 10000);
    stopFlightGear();

    QCOMPARE(answerTo(FsbMessage::REQUEST, 2).left(11), QByteArray("@0008;0002;"));
    QCOMPARE(answerTo(FsbMessage::REQUEST, 18).left(11), QByteArray("@0008;0018;"));
    QCOMPARE(answerTo(FsbMessage::COFS, 0).mid(20), QByteArray("NOTCONNECTED"));
    QVERIFY(m_bridge->output().contains("3 (Interface FlightGear) - "));

    QVERIFY2(startFlightGear(), "FlightGear did not start again");
    // Its first frames after a start can outlast one exchange's time-out; a client asks again.
    QTRY_VERIFY2_WITH_TIMEOUT(answerTo(FsbMessage::COFS, 0).mid(20, 9) == "CONNECTED",
                              m_bridge->output().right(600).constData(), 30000);
    QCOMPARE(answerTo(FsbMessage::REQUEST, 2).left(11), QByteArray("@0007;0002;"));
}

QTEST_GUILESS_MAIN(tst_E2eFlightGear)
#include "tst_e2eflightgear.moc"
