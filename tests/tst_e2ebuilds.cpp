// One list of end-to-end cases for every build of the console bridge: the Linux build against
// halvane-testsim here, and (scripts/wine-tests) the Windows build under Wine against the Windows
// FSUIPC stand-in, both driven from this Linux process over TCP and UDP. The cases ask nothing
// of the stand-in but to answer, so both stand-ins serve them alike.
//   HALVANE_E2E_WINDOWS=FOLDER   the Windows build in FOLDER (halvane-bridge-server.exe), with
//   HALVANE_E2E_WINFSUIPC=PATH   the Windows FSUIPC stand-in; both run with `wine`
#include "e2eprocesses.h"
#include "protocoltexts.h"
#include "testclient.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

QByteArray payloadOf(const QByteArray &answer)
{
    return answer.mid(20);
}

// The first number after `key` in text, with the text around it, so that a case can write back
// what it read with one value changed.
struct Field
{
    int start = -1;
    int length = 0;
    QByteArray value;
};

Field findField(const QByteArray &text, const QByteArray &key, int from = 0)
{
    Field field;
    const int at = text.indexOf(key, from);
    if (at < 0)
        return field;
    field.start = at + key.size();
    int end = field.start;
    while (end < text.size() && text[end] != '|' && text[end] != ':')
        ++end;
    field.length = end - field.start;
    field.value = text.mid(field.start, field.length);
    return field;
}

QByteArray withField(QByteArray text, const Field &field, const QByteArray &value)
{
    return text.replace(field.start, field.length, value);
}

} // namespace

class tst_E2eBuilds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void helloAndStatus();
    void readsAnswerTheirRecords_data();
    void readsAnswerTheirRecords();
    void radiosReadBack();
    void fuelReadsBack();
    void payloadReadsBack();
    void writesAreTaken_data();
    void writesAreTaken();
    void feedCarriesTheAircraft();

private:
    bool windowsBuild() const { return !m_windowsFolder.isEmpty(); }
    QByteArray request(quint8 id) { return m_client->exchange(FsbMessage::REQUEST, id); }
    QByteArray write(quint8 id, const QByteArray &payload) { return m_client->exchange(FsbMessage::WRIT, id, payload); }

    QString m_windowsFolder;
    QTemporaryDir m_folder;
    TestSimProcess *m_sim = nullptr;
    BridgeProcess *m_bridge = nullptr;
    Client *m_client = nullptr;
    quint16 m_udpPort = 0;
};

void tst_E2eBuilds::initTestCase()
{
    // The programs start in folders of their own: their paths must not be relative.
    if (qEnvironmentVariableIsSet("HALVANE_E2E_WINDOWS"))
        m_windowsFolder = QFileInfo(qEnvironmentVariable("HALVANE_E2E_WINDOWS")).absoluteFilePath();
    const QString desktop = m_folder.filePath(QStringLiteral("desktop"));
    QVERIFY(QDir().mkpath(desktop));
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
    m_udpPort = probe.localPort();
    probe.close();

    m_sim = new TestSimProcess;
    m_bridge = new BridgeProcess;
    if (windowsBuild()) {
        const QString standIn = QFileInfo(qEnvironmentVariable("HALVANE_E2E_WINFSUIPC")).absoluteFilePath();
        QVERIFY2(QFile::exists(standIn), "HALVANE_E2E_WINFSUIPC names no file");
        m_sim->setProgram(QStringLiteral("wine"), {standIn});
        m_bridge->setProgram(QStringLiteral("wine"), {m_windowsFolder + QStringLiteral("/halvane-bridge-server.exe")});
    }
    QVERIFY(m_sim->start({}, desktop));
    QVERIFY(m_bridge->start(m_folder.path(), desktop, 1, m_udpPort));
}

void tst_E2eBuilds::cleanupTestCase()
{
    if (m_bridge)
        QVERIFY2(m_bridge->stop(), m_bridge->output().right(2000).constData());
    delete m_bridge;
    if (m_sim)
        QVERIFY(m_sim->quit());
    delete m_sim;
}

void tst_E2eBuilds::init()
{
    m_client = new Client;
    QVERIFY(m_client->connectTo(m_bridge->port()));
    // As a weather client does: the status first, which connects the link.
    m_client->send(wire(FsbMessage::COFS, 0));
    QCOMPARE(m_client->drain().value(0).left(11), QByteArray("@0002;0081;"));
}

void tst_E2eBuilds::cleanup()
{
    delete m_client;
    m_client = nullptr;
}

void tst_E2eBuilds::helloAndStatus()
{
    m_client->send(wire(FsbMessage::HELO, 1, "V=3.3"));
    QCOMPARE(m_client->drain(), QList<QByteArray>{wire(FsbMessage::HELO, 1, "SERVERAPI=3.3")});
    m_client->send(wire(FsbMessage::COFS, 0));
    const QByteArray answer = m_client->drain().value(0);
    const QRegularExpression form(QStringLiteral("^@0002;0081;\\d{8};CONNECTED;FSTYPE=6;FSNAME=P3D v4\\.5;"
                                                 "INTERFACETYPE=1;INTERFACENAME=FSUIPC$"));
    QVERIFY2(form.match(QString::fromUtf8(answer)).hasMatch(), answer.constData());
}

void tst_E2eBuilds::readsAnswerTheirRecords_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("form"); // the payload's shape

    const QString number = QStringLiteral("-?\\d+(\\.\\d+)?");
    QTest::newRow("aircraft") << 2 << QStringLiteral("^Height=%1:Alt=%1:.*:HDG=%1:.*:Name=[^:]+:").arg(number);
    QTest::newRow("fuel") << 3 << QStringLiteral("^NumOfStation=\\d+:FuelWeight=%1(:StationID=\\d+\\|[^:]*)+$").arg(number);
    QTest::newRow("payload") << 4 << QStringLiteral("^NumOfStation=\\d+(:StationName=[^|]*\\|Type=\\d+\\|MaxWeight=%1\\|Weight=%1)+$")
                                         .arg(number);
    QTest::newRow("radios") << 18 << QStringLiteral("^comm1active=\\d+:comm1standby=\\d+:.*:transponder=\\d+$");
}

void tst_E2eBuilds::readsAnswerTheirRecords()
{
    QFETCH(int, id);
    QFETCH(QString, form);
    const QByteArray answer = request(static_cast<quint8>(id));
    QVERIFY2(answer.startsWith(QStringLiteral("@0007;%1;").arg(id, 4, 10, QLatin1Char('0')).toLatin1()), answer.constData());
    QVERIFY2(QRegularExpression(form).match(QString::fromUtf8(payloadOf(answer))).hasMatch(), answer.constData());
}

void tst_E2eBuilds::radiosReadBack()
{
    const QByteArray radios("comm1active=12250:comm1standby=11800:comm2active=12100:comm2standby=11800:"
                            "nav1active=11030:nav1standby=10800:nav2active=10800:nav2standby=10800:adf=385:transponder=4721");
    QCOMPARE(write(18, radios), wire(FsbMessage::ANSW, 18, "OK"));
    QTRY_COMPARE(payloadOf(request(18)), radios);
}

void tst_E2eBuilds::fuelReadsBack()
{
    // The first tank the aircraft has, filled to 40 %.
    const QByteArray before = payloadOf(request(3));
    const Field capacity = findField(before, "|Capacity=");
    QVERIFY2(capacity.start > 0 && capacity.value.toDouble() > 0, before.constData());
    const int stationStart = before.lastIndexOf(":StationID=", capacity.start);
    const int stationEnd = before.indexOf(':', capacity.start);
    const QByteArray station = before.mid(stationStart + 1, (stationEnd < 0 ? before.size() : stationEnd) - stationStart - 1);
    const QByteArray fuelWeight = findField(before, "FuelWeight=").value;
    const QByteArray written = "NumOfStation=1:FuelWeight=" + fuelWeight + ':'
                               + withField(station, findField(station, "|Level="), "40");
    QCOMPARE(write(3, written), wire(FsbMessage::ANSW, 3, "OK"));
    const QByteArray stationId = findField(station, "StationID=").value;
    const auto levelNow = [&] {
        const QByteArray after = payloadOf(request(3));
        const int at = after.indexOf(":StationID=" + stationId + '|');
        return at < 0 ? -1.0 : findField(after, "|Level=", at).value.toDouble();
    };
    QTRY_VERIFY(qAbs(levelNow() - 40.0) < 0.01);
}

void tst_E2eBuilds::payloadReadsBack()
{
    // Every station as read, the first one's weight changed; a station is written only with a
    // maximum, which FSUIPC does not keep (it reads back 0).
    const QByteArray before = payloadOf(request(4));
    const Field weight = findField(before, "|Weight=");
    QVERIFY2(weight.start > 0, before.constData());
    const QByteArray expected = withField(before, weight, "185.500000");
    QVERIFY(expected != before);
    const QByteArray written = withField(expected, findField(expected, "|MaxWeight="), "250");
    QCOMPARE(write(4, written), wire(FsbMessage::ANSW, 4, "OK"));
    QTRY_COMPARE(payloadOf(request(4)), expected);
}

void tst_E2eBuilds::writesAreTaken_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("full weather") << 7 << protocoltexts::kFullWeather;
    QTest::newRow("text") << 20 << QByteArray("Welcome aboard");
}

void tst_E2eBuilds::writesAreTaken()
{
    QFETCH(int, id);
    QFETCH(QByteArray, payload);
    QCOMPARE(write(static_cast<quint8>(id), payload), wire(FsbMessage::ANSW, static_cast<quint8>(id), "OK"));
}

void tst_E2eBuilds::feedCarriesTheAircraft()
{
    m_client->send(wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    const quint16 port = payloadOf(m_client->drain().value(0)).toUShort();
    QVERIFY(port != 0);
    QUdpSocket feed;
    QVERIFY(feed.bind(QHostAddress::LocalHost, port));
    QTRY_VERIFY_WITH_TIMEOUT(feed.hasPendingDatagrams(), 5000);
    const QByteArray datagram = feed.receiveDatagram().data();
    QVERIFY2(datagram.startsWith("@0007;0002;"), datagram.constData());
    // The feed's record is the one a read answers.
    const QByteArray name = findField(payloadOf(datagram), "Name=").value;
    QVERIFY(!name.isEmpty());
    QCOMPARE(findField(payloadOf(request(2)), "Name=").value, name);
}

QTEST_GUILESS_MAIN(tst_E2eBuilds)
#include "tst_e2ebuilds.moc"
