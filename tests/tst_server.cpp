/*
 * Qt Test suite that drives an FSBServer over loopback TCP and UDP and checks what clients are
 * answered, what each connection's interface is asked, what is logged and what the UDP feed sends.
 * init() and cleanup() give every test function a fresh temporary working directory, a fresh
 * Settings and a freshly started server. The factory that startServer() installs makes one
 * ScriptedInterface per accepted connection and records it in m_interfaces. Each interface's
 * destruction, which the tests expect off the main thread, appends a Gone record under
 * m_goneMutex. Tests frame requests with wire(), read answers through Client, and watch
 * sigDebugString with QSignalSpy.
 */
#include "aircraftcodec.h"
#include "answers.h"
#include "framereader.h"
#include "fsbmessage.h"
#include "fsbserver.h"
#include "fsbserverthread.h"
#include "fsbudpserver.h"
#include "fuelcodec.h"
#include "linkkind.h"
#include "payloadcodec.h"
#include "radioscodec.h"
#include "scriptedinterface.h"
#include "testclient.h"
#include "waitforrelease.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// A port column value that cannot be a real port: listenFailures swaps it for the running server's
// own port, so the second listener is refused with "already in use".
constexpr int kPortInUse = -1;

// What a connection's interface had been asked when it was deleted, and where.
struct Gone
{
    // The interface's call log as it stood when it was destroyed; tests count or search it after
    // the object itself is gone.
    QStringList calls;
    // Calls the interface saw on the application's main thread;
    // interfaceIsNeverCalledOnTheMainThread expects 0.
    int mainThreadCalls = 0;
    // Set by onDestroyed from the thread that ran the destructor, compared with the
    // QCoreApplication thread.
    bool deletedOnMainThread = false;
};

// Picks a random start in [40000, 60000) and steps by 2 until both the port and the next one bind
// on localhost. For example, a start of 41236 tries 41236/41237, then 41238/41239. The result is
// the feed's first port, and the tests expect a second client to be told port + 1.
quint16 freeUdpPortPair()
{
    for (quint16 port = 40000 + static_cast<quint16>(QRandomGenerator::global()->bounded(20000));; port += 2) {
        // Both sockets are locals, so they close at the end of each try and the pair is free again
        // when the server binds it.
        QUdpSocket a;
        QUdpSocket b;
        if (a.bind(QHostAddress::LocalHost, port) && b.bind(QHostAddress::LocalHost, port + 1))
            return port;
    }
}

// Counts a directory's entries without . and ..; on /proc/self/task and /proc/self/fd this is the
// number of threads and of open descriptors of this process.
int countEntries(const char *folder)
{
    return QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
}

// Keeps the descriptor of each connection it accepts, so a test can look at the socket's options.
class AcceptingServer : public FSBServer
{
public:
    using FSBServer::FSBServer;
    // Descriptors in accept order, read by keepAliveOnEveryConnection to query socket options on
    // the server's side of each connection.
    QList<qintptr> accepted;

protected:
    // The descriptor is recorded before the base class sees it, so connections the base class then
    // refuses or closes are listed too.
    void incomingConnection(qintptr socketDescriptor) override
    {
        accepted << socketDescriptor;
        FSBServer::incomingConnection(socketDescriptor);
    }
};

// Reads one int socket option; -1 on failure, which differs from every value the keep-alive rows
// expect, so a failed read fails the comparison.
int socketOption(qintptr descriptor, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    return getsockopt(static_cast<int>(descriptor), level, name, &value, &size) == 0 ? value : -1;
}

} // namespace

// Fixture state is rebuilt for every test function by init() and torn down by cleanup(), so no
// server, setting or interface carries over between tests.
class tst_Server : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row; a failed QVERIFY here skips
    // that test.
    void init();
    void cleanup();


    void handshake_data();
    void handshake();
    void status_data();
    void status();
    void unhandledCommands_data();
    void unhandledCommands();
    void readRequests_data();
    void readRequests();
    void requestsWithoutAnswer_data();
    void requestsWithoutAnswer();
    void iniFile();
    void udpPortAnswers();
    void loneClientIsAlwaysToldTheFirstPort();
    void freedPortsAreHandedOutLowestFirst();
    void noPortAbove65535();
    void pipelinedRequestsAreAnsweredInOrder();
    void answersLargerThanTheSocketBuffersArriveWhole();
    void connectionWithoutInterface();
    void eachConnectionGetsItsOwnInterface();
    void unknownLinkKindGivesNoInterface();
    void badBytesLeaveOtherClientsServed();
    void interfaceIsNeverCalledOnTheMainThread();
    void traceLinesOnlyWhenAsked();
    void stalledMessageEndsItsConnection();
    void slowMessageThatKeepsComingIsServed();
    void listenFailures_data();
    void listenFailures();
    void listeningLine_data();
    void listeningLine();
    void startLogsWhereItListens();

    void feedSendsAircraftToRegisteredClient();
    void feedSendsNothingBeforeConnectOrOnFailedRead();
    void feedReadsTheNewestConnectedInterface();
    void feedReadsNothingWithoutTargets();
    void overlappingClientsAreFedOnTheirOwnPorts();
    void targetsGoWithTheirConnection();
    void ninthUdpTargetIsRefused();
    void hostNameTargetIsFed();
    void portGivenAgainFeedsOnlyTheNewClient();

    void oneConnectionTooManyIsClosedAtOnce();
    void oversizePayloadEndsItsConnection_data();
    void oversizePayloadEndsItsConnection();
    void partialPayloadsPastTheBudgetEndTheirConnection();
    void keepAliveOnEveryConnection_data();
    void keepAliveOnEveryConnection();
    void slowLinkTeardownLeavesTheServerServing();
    void closedConnectionFreesItsPlaceAtOnce();

    void stopWithClientsConnected();
    void beginStopLeavesBusyConnectionsToEnd();
    void backlogIsDroppedWhenTheConnectionEnds_data();
    void backlogIsDroppedWhenTheConnectionEnds();
    void connectAndCloseLeavesNothingBehind();

private:
    // Creates an AcceptingServer on m_settings with the test's interface factory and starts it;
    // callers check the outcome themselves.
    FSBServer *startServer();
    // QList::value gives null for an index not yet filled, and QPointer turns null once the
    // interface is deleted, so !interface(n) waits for a connection's teardown.
    ScriptedInterface *interface(int index) const { return m_interfaces.value(index); }
    // Copies the list under the lock because onDestroyed appends from connection threads.
    QList<Gone> gone() const
    {
        std::lock_guard<std::mutex> lock(m_goneMutex);
        return m_gone;
    }
    // True when some sigDebugString emission has exactly this text as argument 0 and this level as
    // argument 1.
    bool logged(const QSignalSpy &log, const QString &text, int level) const
    {
        for (const QList<QVariant> &line : log) {
            if (line.at(0).toString() == text && line.at(1).toInt() == level)
                return true;
        }
        return false;
    }

    // Made the current directory for the test so relative paths resolve inside it; reset only
    // after the previous directory is restored in cleanup().
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
    Settings *m_settings = nullptr;
    FSBServer *m_server = nullptr;
    // Every interface the factory made, in creation order, so index n belongs to the n-th
    // connection that received one.
    QList<QPointer<ScriptedInterface>> m_interfaces;
    // When false, the factory returns null, so new connections run without any simulator link.
    bool m_createInterfaces = true;
    std::wstring m_aircraftName; // for the links made from now on; empty: their own
    // First port of the pair from freeUdpPortPair(), given to the settings as the UDP port; a
    // connection accepted while another still holds it is told m_udpBase + 1.
    quint16 m_udpBase = 0;
    // Mutable so the const gone() can lock it; it guards m_gone only.
    mutable std::mutex m_goneMutex;
    QList<Gone> m_gone;
};

void tst_Server::init()
{
    // Saved so cleanup() can leave the temporary directory before deleting it.
    m_previousDir = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    m_settings = new Settings;
    m_settings->setIp(QStringLiteral("127.0.0.1"));
    // Port 0 lets the system choose a free TCP port; tests read it back with serverPort().
    m_settings->setPort(0);
    m_udpBase = freeUdpPortPair();
    m_settings->setPortUdp(m_udpBase);
    m_interfaces.clear();
    // No server exists between cleanup() and here, so no connection thread can append while the
    // list is cleared without the lock.
    m_gone.clear();
    m_createInterfaces = true;
    m_aircraftName.clear();
    // Started after every member above is reset, because the factory lambda reads
    // m_createInterfaces and m_aircraftName when each connection arrives.
    m_server = startServer();
    QVERIFY(m_server->isListening());
}

void tst_Server::cleanup()
{
    // The server goes before the Settings it was built on, and its connections' interfaces with
    // it.
    delete m_server;
    m_server = nullptr;
    delete m_settings;
    m_settings = nullptr;
    // Restored before the temporary directory is removed, since a directory still in use as the
    // current one would be deleted from under the process.
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

FSBServer *tst_Server::startServer()
{
    // The factory is given the link kind and a parent; a null return leaves that connection
    // without an interface, as connectionWithoutInterface and unknownLinkKindGivesNoInterface
    // show.
    auto *server = new AcceptingServer(m_settings, [this](int kind, QObject *parent) -> FsInterfaceBase * {
        // Kinds no link has get none, as from the program's own factory.
        if (kind < 0 || kind > 3)
            return nullptr;
        // Read at accept time, so a test can change it after init() and still affect the next
        // connection.
        if (!m_createInterfaces)
            return nullptr;
        // Parented to the object the server supplies, so its deletion follows that parent rather
        // than the test.
        auto *created = new ScriptedInterface(parent);
        // Empty means the link keeps the default aircraft name ScriptedInterface starts with.
        if (!m_aircraftName.empty())
            created->aircraft.Name = m_aircraftName;
        // Runs in the interface's destructor on whatever thread deletes it, hence the thread check
        // and the lock.
        created->onDestroyed = [this](const ScriptedInterface &link) {
            const bool onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            std::lock_guard<std::mutex> lock(m_goneMutex);
            m_gone << Gone{link.calls(), link.mainThreadCalls(), onMainThread};
        };
        // Appended in creation order; the QPointer nulls itself on deletion, so the list also
        // shows which links are gone.
        m_interfaces << created;
        return created;
    });
    // The boolean result is not checked here; init() verifies isListening() instead, and
    // noPortAbove65535 relies on a later accept.
    server->startServer();
    return server;
}

void tst_Server::handshake_data()
{
    // Each row gives the handshake payload a client sends, the frames it must get back, and the
    // texts the link is asked to show.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<QStringList>("shown");

    // The server's own handshake reply, with id 1 whatever id the client used, followed by an ANSW
    // with id 20 "OK" only on a version mismatch.
    const QByteArray hello = wire(FsbMessage::HELO, 1, "SERVERAPI=3.3");
    const QByteArray ok = wire(FsbMessage::ANSW, 20, "OK");
    QTest::newRow("same version") << QByteArray("CLIENTAPI=3.3;extra") << QList<QByteArray>{hello} << QStringList();
    // The key name is not checked and "3.30" counts as 3.3, so versions are compared as numbers,
    // not as text.
    QTest::newRow("any key") << QByteArray("whatever=3.30") << QList<QByteArray>{hello} << QStringList();
    QTest::newRow("newer client") << QByteArray("CLIENTAPI=3.4") << QList<QByteArray>{hello, ok}
                                  << QStringList{"Please update Orlith\n|5"};
    QTest::newRow("older client") << QByteArray("CLIENTAPI=3.2") << QList<QByteArray>{hello, ok}
                                  << QStringList{"Please update your Client\n|5"};
    QTest::newRow("no version") << QByteArray("3.3") << QList<QByteArray>{hello, ok}
                                << QStringList{"Please update your Client\n|5"};
    // No payload at all is treated like an older client.
    QTest::newRow("empty") << QByteArray() << QList<QByteArray>{hello, ok} << QStringList{"Please update your Client\n|5"};
}

void tst_Server::handshake()
{
    QFETCH(QByteArray, payload);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QStringList, shown);

    Client client;
    // interface(0) is used below without waiting, as drain() returns only after the server has
    // answered and so has made the interface.
    QVERIFY(client.connectTo(m_server->serverPort()));
    // The id of a handshake is not looked at.
    client.send(wire(FsbMessage::HELO, 77, payload));
    QCOMPARE(client.drain(), answers);
    QCOMPARE(interface(0)->shownTexts(), shown);
}

void tst_Server::status_data()
{
    // Connect results the scripted link reports, mapped to the status answer or to no answer.
    QTest::addColumn<int>("connectResult");
    QTest::addColumn<QList<QByteArray>>("answers");

    // Results 0 and 2 both give this CONNECTED line with id 81, built from the link's simulator
    // and interface type queries; 1 gives NOTCONNECTED with id 82.
    const QByteArray connected = wire(FsbMessage::COFS, 81, "CONNECTED;FSTYPE=3;FSNAME=Test Sim;INTERFACETYPE=2;INTERFACENAME=Scripted");
    const QByteArray notConnected = wire(FsbMessage::COFS, 82, "NOTCONNECTED");
    QTest::newRow("done") << 0 << QList<QByteArray>{connected};
    QTest::newRow("failed") << 1 << QList<QByteArray>{notConnected};
    QTest::newRow("connected too") << 2 << QList<QByteArray>{connected};
    // Result 8 gets no answer at all, yet the link is still asked once (see status()).
    QTest::newRow("link error") << 8 << QList<QByteArray>{};
}

void tst_Server::status()
{
    QFETCH(int, connectResult);
    QFETCH(QList<QByteArray>, answers);

    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    // The interface is made after the accept, on the server's side, so the test waits for it
    // before scripting its result.
    QTRY_COMPARE(m_interfaces.size(), 1);
    interface(0)->setResult(QStringLiteral("Connect"), connectResult);
    client.send(wire(FsbMessage::COFS, 0));
    QCOMPARE(client.drain(), answers);
    // Exactly one Connect per status request, whatever the result, including the row that is not
    // answered.
    QCOMPARE(interface(0)->count(QStringLiteral("Connect")), 1);
}

void tst_Server::unhandledCommands_data()
{
    // Commands 7 and 8 are the ones the server itself answers with (see the wire(7, ...) and
    // wire(8, ...) answers); a client sending them gets the same reply as any other unhandled
    // command.
    QTest::addColumn<int>("command");
    for (int command : {0, 3, 4, 7, 8, 9, 10, 200})
        QTest::addRow("command %d", command) << command;
}

void tst_Server::unhandledCommands()
{
    QFETCH(int, command);
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    client.send(wire(static_cast<quint8>(command), 2));
    // Unhandled commands are answered with command 7, id 88, whatever id the client used.
    QCOMPARE(client.drain(), QList<QByteArray>{wire(FsbMessage::ANSW, 88, "Unknown Command or MessageId")});
}

void tst_Server::readRequests_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("answer");

    // The expected payloads come from encoding a default ScriptedInterface's records with the same
    // aviation codecs, so the rows check that the server passes the link's data through them
    // unchanged.
    ScriptedInterface sample;
    const QByteArray aircraft = QByteArray::fromStdString(aviation::FromAircraft(sample.aircraft));
    const QByteArray fuel = QByteArray::fromStdString(aviation::FromAircraftFuel(sample.fuel));
    const QByteArray payload = QByteArray::fromStdString(aviation::FromAircraftPayload(sample.payload));
    const QByteArray radios = QByteArray::fromStdString(aviation::FromAircraftRadios(sample.radios));
    // Guards the rows: if the sample's records encoded to nothing, every row would compare trivial
    // payloads.
    QVERIFY(aircraft.contains("HDG=271.4") && radios.startsWith("comm1active=12250:"));

    QTest::newRow("aircraft") << 2 << "RequestAircraft" << 0 << wire(FsbMessage::ANSW, 2, aircraft);
    // Any non-zero result, here 19, 8 or 200, gives command 8 "ERROR" with the request's own id.
    QTest::newRow("aircraft, simulator not running") << 2 << "RequestAircraft" << 19 << wire(8, 2, "ERROR");
    QTest::newRow("fuel") << 3 << "RequestAircraftFuel" << 0 << wire(FsbMessage::ANSW, 3, fuel);
    QTest::newRow("fuel fails") << 3 << "RequestAircraftFuel" << 8 << wire(8, 3, "ERROR");
    QTest::newRow("payload") << 4 << "RequestAircraftPayload" << 0 << wire(FsbMessage::ANSW, 4, payload);
    QTest::newRow("payload not supported") << 4 << "RequestAircraftPayload" << 200 << wire(8, 4, "ERROR");
    QTest::newRow("radios") << 18 << "RequestAircraftRadios" << 0 << wire(FsbMessage::ANSW, 18, radios);
    QTest::newRow("radios fail") << 18 << "RequestAircraftRadios" << 8 << wire(8, 18, "ERROR");
    QTest::newRow("time") << 23 << "RequestSimDateTime" << 0 << wire(FsbMessage::ANSW, 23, "time=1700000000");
    QTest::newRow("time not supported") << 23 << "RequestSimDateTime" << 200 << wire(8, 23, "ERROR");
}

void tst_Server::readRequests()
{
    QFETCH(int, id);
    QFETCH(QString, operation);
    QFETCH(int, result);
    QFETCH(QByteArray, answer);

    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    // Waits for the link before scripting it, as in status().
    QTRY_COMPARE(m_interfaces.size(), 1);
    interface(0)->setResult(operation, result);
    client.send(wire(FsbMessage::REQUEST, static_cast<quint8>(id)));
    QCOMPARE(client.drain(), QList<QByteArray>{answer});
    // Each read request reaches the link exactly once, whether it succeeds or fails.
    QCOMPARE(interface(0)->count(operation), 1);
}

void tst_Server::requestsWithoutAnswer_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("payload");
    // Ids 85, 27, 99 and 0 are accepted without any reply, whatever the payload.
    QTest::newRow("accepted silently") << 85 << QByteArray("anything");
    QTest::newRow("GPS window") << 27 << QByteArray("12345");
    QTest::newRow("unknown id") << 99 << QByteArray();
    QTest::newRow("id 0") << 0 << QByteArray();
}

void tst_Server::requestsWithoutAnswer()
{
    QFETCH(int, id);
    QFETCH(QByteArray, payload);
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    client.send(wire(FsbMessage::REQUEST, static_cast<quint8>(id), payload));
    QCOMPARE(client.drain(), QList<QByteArray>{});
}

void tst_Server::iniFile()
{
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    // The install path is read when the request arrives, so changing it on the live connection
    // takes effect for the next request.
    m_settings->setInstallPath(m_dir->filePath(QStringLiteral("missing")));
    client.send(wire(FsbMessage::REQUEST, 24));
    QCOMPARE(client.drain(), QList<QByteArray>{wire(8, 24, "ERROR")});

    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("client")));
    QFile ini(m_dir->filePath(QStringLiteral("client/halvane.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The length is passed because the literal holds a NUL: 17 bytes of text, the NUL, then 13
    // bytes, 31 in all. The answer below holds only the 17 bytes before the NUL.
    ini.write(QByteArray("[main]\nkey=value\n\0after the NUL", 31));
    ini.close();
    m_settings->setInstallPath(m_dir->filePath(QStringLiteral("client")));
    client.send(wire(FsbMessage::REQUEST, 24));
    QCOMPARE(client.drain(), QList<QByteArray>{wire(FsbMessage::ANSW, 24, "[main]\nkey=value\n")});
}

void tst_Server::udpPortAnswers()
{
    Client first;
    QVERIFY(first.connectTo(m_server->serverPort()));
    first.send(wire(FsbMessage::REQUEST, 84) + wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    const QByteArray port = QByteArray::number(m_udpBase);
    QCOMPARE(first.drain(), (QList<QByteArray>{wire(7, 84, port), wire(7, 25, port)}));

    Client second;
    QVERIFY(second.connectTo(m_server->serverPort()));
    second.send(wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    // With the first connection still open the second gets the next port, m_udpBase + 1, for
    // example 40001 when the base is 40000.
    QCOMPARE(second.drain(), QList<QByteArray>{wire(7, 25, QByteArray::number(m_udpBase + 1))});
}

void tst_Server::loneClientIsAlwaysToldTheFirstPort()
{
    // Three rounds, each waiting until the server has counted the close, so a freed port is reused
    // and never drifts upward.
    for (int round = 0; round < 3; ++round) {
        Client client;
        QVERIFY(client.connectTo(m_server->serverPort()));
        client.send(wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
        QCOMPARE(client.drain(), (QList<QByteArray>{wire(7, 25, QByteArray::number(m_udpBase))}));
        client.close();
        QTRY_COMPARE(m_server->connectionCount(), 0);
    }
}

void tst_Server::freedPortsAreHandedOutLowestFirst()
{
    // Asks the port with request 84 and returns the single answer frame, or a marker that fails
    // the comparison when the answer count is not one.
    auto portOf = [](Client &client) {
        client.send(wire(FsbMessage::REQUEST, 84));
        const QList<QByteArray> answers = client.drain();
        return answers.size() == 1 ? answers.first() : QByteArray("(no answer)");
    };
    Client a;
    Client b;
    QVERIFY(a.connectTo(m_server->serverPort()));
    // Each connect waits for the server to count it, so a is accepted before b and the port order
    // below is fixed.
    QTRY_COMPARE(m_server->connectionCount(), 1);
    QVERIFY(b.connectTo(m_server->serverPort()));
    QTRY_COMPARE(m_server->connectionCount(), 2);
    QCOMPARE(portOf(a), wire(7, 84, QByteArray::number(m_udpBase)));
    QCOMPARE(portOf(b), wire(7, 84, QByteArray::number(m_udpBase + 1)));

    a.close();
    QTRY_COMPARE(m_server->connectionCount(), 1);
    Client c;
    QVERIFY(c.connectTo(m_server->serverPort()));
    QTRY_COMPARE(m_server->connectionCount(), 2);
    // After a closes its port m_udpBase is free again and is given to c, the lowest free port,
    // ahead of anything above b's.
    QCOMPARE(portOf(c), wire(7, 84, QByteArray::number(m_udpBase)));
    // b keeps the port it was told.
    QCOMPARE(portOf(b), wire(7, 84, QByteArray::number(m_udpBase + 1)));
}

void tst_Server::noPortAbove65535()
{
    // The old server goes first so its ports are released; the new one reads the changed UDP port
    // when it starts.
    delete m_server;
    // Only 65534 and 65535 remain below the top of the port range, so a third simultaneous
    // connection has no port left.
    m_settings->setPortUdp(65534);
    m_server = startServer();
    QSignalSpy log(m_server, &FSBServer::sigDebugString);

    QList<Client *> clients;
    // Waits for the count to rise after each connect, so clients[n] is the n-th accepted
    // connection and gets the n-th port.
    auto connectOne = [&] {
        auto *client = new Client;
        clients << client;
        const int before = m_server->connectionCount();
        return client->connectTo(m_server->serverPort())
               && QTest::qWaitFor([&] { return m_server->connectionCount() == before + 1; }, 5000);
    };
    QVERIFY(connectOne());
    QVERIFY(connectOne());
    QVERIFY(connectOne());
    clients[2]->send(wire(FsbMessage::REQUEST, 84) + wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    QVERIFY(clients[2]->waitFor(2));
    // Both port-answering requests fail with command 8 "ERROR" for the connection that has no
    // port.
    QCOMPARE(clients[2]->received(), (QList<QByteArray>{wire(8, 84, "ERROR"), wire(8, 25, "ERROR")}));
    QVERIFY(logged(log, QStringLiteral("(Server) - No UDP port free from 65534 to 65535: the connection gets none"), LogLevel::Error));
    // The failed request 25 must not leave a feed target behind.
    QCOMPARE(m_server->feed().targets().size(), 0);
    clients[1]->send(wire(FsbMessage::REQUEST, 84));
    QVERIFY(clients[1]->waitFor(1));
    QCOMPARE(clients[1]->received(), QList<QByteArray>{wire(7, 84, "65535")});

    // A freed port serves the next connection.
    clients[0]->close();
    QTRY_COMPARE(m_server->connectionCount(), 2);
    QVERIFY(connectOne());
    clients[3]->send(wire(FsbMessage::REQUEST, 84));
    QVERIFY(clients[3]->waitFor(1));
    // Once clients[0] has gone its 65534 is free, and the new fourth connection is given it.
    QCOMPARE(clients[3]->received(), QList<QByteArray>{wire(7, 84, "65534")});
    qDeleteAll(clients);
}

void tst_Server::pipelinedRequestsAreAnsweredInOrder()
{
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    QByteArray burst;
    QList<QByteArray> expected;
    for (int i = 0; i < 200; ++i) {
        // Each round is a time request, five bytes of text that do not start a message, and a port
        // request; the text is skipped without an answer or a close.
        burst += wire(FsbMessage::REQUEST, 23) + "noise" + wire(FsbMessage::REQUEST, 84);
        // 200 rounds give 400 expected answers, each carrying the id of its own request, in the
        // order sent.
        expected << wire(7, 23, "time=1700000000") << wire(7, 84, QByteArray::number(m_udpBase));
    }
    client.send(burst);
    QVERIFY(client.waitFor(expected.size()));
    QCOMPARE(client.received(), expected);
}

void tst_Server::answersLargerThanTheSocketBuffersArriveWhole()
{
    // More than loopback takes at once while the client is not reading: each answer leaves in
    // parts, some at once and the rest as the client reads, and nothing may be lost or reordered.
    m_aircraftName = std::wstring(8 << 20, L'A');
    // m_aircraftName is set before connecting because the factory applies it only to links made
    // afterwards.
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    // A separate link with the same name gives the exact bytes the server must send for request 2.
    ScriptedInterface sameLink;
    sameLink.aircraft.Name = m_aircraftName;
    const QByteArray aircraft = recordMessage(FsbMessage::ANSW, sameLink.aircraft).toWire();
    // 8 << 20 is 8,388,608 characters, so the answer is larger than the name alone.
    QVERIFY(aircraft.size() > (8 << 20));
    client.send(wire(FsbMessage::REQUEST, 2) + wire(FsbMessage::REQUEST, 84) + wire(FsbMessage::REQUEST, 2));
    // 20 seconds allowed for the two large answers and the small one between them.
    QVERIFY(client.waitFor(3, 20000));
    QCOMPARE(client.received(),
             (QList<QByteArray>{aircraft, wire(7, 84, QByteArray::number(m_udpBase)), aircraft}));
}

void tst_Server::connectionWithoutInterface()
{
    m_createInterfaces = false;
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    // Status, handshake, aircraft read and time read, sent together to a connection with no
    // interface.
    client.send(wire(FsbMessage::COFS, 0) + wire(FsbMessage::HELO, 1, "V=3.0") + wire(FsbMessage::REQUEST, 2)
                + wire(FsbMessage::REQUEST, 23));
    // Without a link: NOTCONNECTED with id 82, the handshake answered as usual (3.0 is a mismatch,
    // hence the OK), and command 8 "ERROR" for each read.
    QCOMPARE(client.drain(), (QList<QByteArray>{wire(2, 82, "NOTCONNECTED"), wire(1, 1, "SERVERAPI=3.3"),
                                                wire(7, 20, "OK"), wire(8, 2, "ERROR"), wire(8, 23, "ERROR")}));
    client.close();
    QTRY_COMPARE(m_server->connectionCount(), 0);
    // The factory returned null, so nothing was recorded and nothing was destroyed.
    QVERIFY(m_interfaces.isEmpty());
}

void tst_Server::eachConnectionGetsItsOwnInterface()
{
    Client first;
    QVERIFY(first.connectTo(m_server->serverPort()));
    QTRY_COMPARE(m_interfaces.size(), 1);
    Client second;
    QVERIFY(second.connectTo(m_server->serverPort()));
    QTRY_COMPARE(m_interfaces.size(), 2);

    first.send(wire(FsbMessage::REQUEST, 2));
    // drain() returns once the answer is in, so the count checks below see the finished call.
    QCOMPARE(first.drain().size(), 1);
    QCOMPARE(interface(0)->count(QStringLiteral("RequestAircraft")), 1);
    QCOMPARE(interface(1)->count(QStringLiteral("RequestAircraft")), 0);

    // The interface goes with its connection, disconnected first, on the connection's thread.
    first.close();
    // Waits for the QPointer to turn null, which happens when the first connection's interface is
    // deleted.
    QTRY_VERIFY(!interface(0));
    QCOMPARE(gone().size(), 1);
    QCOMPARE(gone().first().calls.last(), QStringLiteral("Disconnect"));
    QVERIFY(!gone().first().deletedOnMainThread);
    QVERIFY(interface(1));
    QCOMPARE(interface(1)->count(QStringLiteral("Disconnect")), 0);
}

// Interface type 7 in the settings is not a kind the factory serves, so connections accepted after
// the change get no link.
void tst_Server::unknownLinkKindGivesNoInterface()
{
    Client first;
    QVERIFY(first.connectTo(m_server->serverPort()));
    first.send(wire(FsbMessage::COFS, 0));
    // Checks only the frame head: command 2, id 81 (CONNECTED) and the start of the length field,
    // leaving the payload out.
    QCOMPARE(first.drain().value(0).left(13), QByteArray("@0002;0081;00"));

    QSignalSpy log(m_server, &FSBServer::sigDebugString);
    // The interface type is read per connection, so the already open first connection keeps its
    // link.
    m_settings->setInterfaceType(7);
    Client second;
    QVERIFY(second.connectTo(m_server->serverPort()));
    second.send(wire(FsbMessage::COFS, 0) + wire(FsbMessage::REQUEST, 2) + wire(FsbMessage::WRIT, 22));
    QCOMPARE(second.drain(), (QList<QByteArray>{wire(2, 82, "NOTCONNECTED"), wire(8, 2, "ERROR"), wire(8, 22, "ERROR")}));
    QVERIFY(logged(log, QStringLiteral("(Server) - Unknown interface type 7 in the settings: the connection has no "
                                       "simulator link"), LogLevel::Error));
    // The first connection's link was never handed to the second.
    second.close();
    QTRY_COMPARE(m_server->connectionCount(), 1);
    // The first link saw only its own status request: Connect followed by the two type queries
    // that build the CONNECTED line.
    QCOMPARE(interface(0)->calls(), (QStringList{"Connect", "GetFsType", "GetInterfaceType"}));
}

void tst_Server::badBytesLeaveOtherClientsServed()
{
    Client good;
    QVERIFY(good.connectTo(m_server->serverPort()));
    QSignalSpy log(m_server, &FSBServer::sigDebugString);

    // Five broken inputs: 5000 NUL bytes, a run of @ signs, a negative length, a length far beyond
    // what follows, and a header cut short.
    const QList<QByteArray> streams = {
        QByteArray(5000, '\0'),
        QByteArray("@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@"),
        QByteArray("@0006;0002;-0000001;"),
        QByteArray("@0005;0014;99999999;") + QByteArray(1000, 'x'), // announces far more than it sends
        QByteArray("@0006;00"),                                      // vanishes mid-header
    };
    // After each bad stream the good client must still get its answer before the bad one is
    // closed, so one connection's bad bytes never block another.
    for (const QByteArray &stream : streams) {
        Client bad;
        QVERIFY(bad.connectTo(m_server->serverPort()));
        bad.send(stream);
        good.send(wire(FsbMessage::REQUEST, 84));
        QVERIFY(good.waitFor(1));
        QCOMPARE(good.drain().size(), 1);
        bad.close();
    }
    // Only the good connection remains once every bad one has closed.
    QTRY_COMPARE(m_server->connectionCount(), 1);
    // Matches by suffix, unlike the member logged(), because these lines carry a per-connection
    // prefix before the text.
    auto logged = [&](const QString &text) {
        for (const QList<QVariant> &line : log) {
            if (line.at(0).toString().endsWith(text) && line.at(1).toInt() == LogLevel::Error)
                return true;
        }
        return false;
    };
    QVERIFY(logged(QStringLiteral(" , Wrong Message")));
    QVERIFY(logged(QStringLiteral(", Message not complete.")));
}

void tst_Server::interfaceIsNeverCalledOnTheMainThread()
{
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    client.send(wire(FsbMessage::COFS, 0) + wire(FsbMessage::HELO, 1, "V=1") + wire(FsbMessage::REQUEST, 2)
                + wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    // Four requests give five answers, because the version mismatch in the handshake adds the OK.
    QCOMPARE(client.drain().size(), 5);
    // One aircraft read comes from request 2; any further ones come from the feed, which reads for
    // the registered target once the link is connected.
    QTRY_VERIFY(interface(0)->count(QStringLiteral("RequestAircraft")) >= 2); // the feed read too
    client.close();
    QTRY_COMPARE(gone().size(), 1);
    QVERIFY(gone().first().calls.contains(QStringLiteral("Disconnect")));
    // Every call the interface had was made on the connection's own thread, and its destruction
    // happened there too.
    QCOMPARE(gone().first().mainThreadCalls, 0);
    QVERIFY(!gone().first().deletedOnMainThread);
}

void tst_Server::traceLinesOnlyWhenAsked()
{
    QSignalSpy log(m_server, &FSBServer::sigDebugString);
    // Collects the Trace lines with their per-connection prefix removed, so the texts do not
    // depend on socket ids.
    auto traces = [&] {
        QStringList lines;
        for (const QList<QVariant> &line : log) {
            if (line.at(1).toInt() == LogLevel::Trace)
                lines << line.at(0).toString().remove(QRegularExpression(QStringLiteral("^\\(ServerThread\\) - SocketID: \\d+ ")));
        }
        return lines;
    };

    Client quiet;
    QVERIFY(quiet.connectTo(m_server->serverPort()));
    QCOMPARE(quiet.drain(), QList<QByteArray>{});
    // Waits for at least one log line, so the empty trace list below is not met merely because
    // nothing has been logged yet.
    QTRY_VERIFY(!log.isEmpty());
    QCOMPARE(traces(), QStringList());

    // The level applies to connections made afterwards; quiet, made before, is not traced.
    m_server->setLogLevel(LogLevel::Trace);
    Client traced;
    QVERIFY(traced.connectTo(m_server->serverPort()));
    QCOMPARE(traced.drain(), QList<QByteArray>{});
    // The traced lines show a port request 84, answered with m_udpBase + 1 because quiet still
    // holds m_udpBase; that request is drain()'s own exchange, as this client sends nothing
    // itself.
    const QString port = QString::number(m_udpBase + 1);
    QTRY_COMPARE(traces(), (QStringList{"Data in Command: REQUEST MsgId: 0084",
                                        "Send Data Command:7 MessageId: 84 Message: " + port}));
}

void tst_Server::stalledMessageEndsItsConnection()
{
    // A partly received message that gets no new bytes for 300 ms ends its connection.
    m_server->setStallTimeoutMs(300);
    QSignalSpy log(m_server, &FSBServer::sigDebugString);
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    client.send(wire(FsbMessage::COFS, 0) + wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    QCOMPARE(client.drain().size(), 2);
    QTRY_COMPARE(m_server->feed().targets().size(), 1);

    // The header announces 10 payload bytes and only 3 follow, then nothing more.
    client.send("@0005;0020;00000010;abc");
    QTRY_COMPARE_WITH_TIMEOUT(client.socket().state(), QAbstractSocket::UnconnectedState, 10000);
    QTRY_COMPARE(m_server->connectionCount(), 0);
    QVERIFY(std::any_of(log.cbegin(), log.cend(), [](const QList<QVariant> &line) {
        return line.at(0).toString().endsWith(QStringLiteral(", Message not complete.")) && line.at(1).toInt() == LogLevel::Error;
    }));
    // Everything it held is gone: its target, its port, its interface.
    QVERIFY(m_server->feed().targets().isEmpty());
    QTRY_VERIFY(!interface(0));
    Client next;
    QVERIFY(next.connectTo(m_server->serverPort()));
    next.send(wire(FsbMessage::REQUEST, 84));
    QVERIFY(next.waitFor(1));
    // The stalled connection's port is free again, so the next client is told m_udpBase.
    QCOMPARE(next.received(), QList<QByteArray>{wire(7, 84, QByteArray::number(m_udpBase))});
}

void tst_Server::slowMessageThatKeepsComingIsServed()
{
    // The stall time is 1.5 s, longer than any single gap below.
    m_server->setStallTimeoutMs(1500);
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    const QByteArray message = wire(FsbMessage::WRIT, 20, "slow but steady");
    // Longer in all than the stall time, but never stalled that long.
    for (int at = 0; at < message.size(); at += 3) {
        client.send(message.mid(at, 3));
        QTest::qWait(150);
    }
    QVERIFY(client.waitFor(1));
    QCOMPARE(client.received(), QList<QByteArray>{wire(7, 20, "OK")});
    // The slow message was answered and the connection stayed open.
    QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
}

void tst_Server::listenFailures_data()
{
    QTest::addColumn<QString>("ip");
    // Each row breaks one setting and gives the reason text the failure line must carry.
    QTest::addColumn<int>("port"); // kPortInUse: one another listener holds
    QTest::addColumn<int>("udpPort");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    // A host name is refused; the address must be written as an IP address.
    QTest::newRow("not an address") << "localhost.invalid" << 0 << 7744 << LinkKind::Fsuipc
                                    << "\"localhost.invalid\" is not an IP address";
    QTest::newRow("empty address") << "" << 0 << 7744 << LinkKind::Fsuipc << "\"\" is not an IP address";
    QTest::newRow("port in use") << "127.0.0.1" << kPortInUse << 7744 << LinkKind::Fsuipc
                                 << "The bound address is already in use";
    QTest::newRow("port too large") << "127.0.0.1" << 65536 << 7744 << LinkKind::Fsuipc << "port=65536 is not a port";
    // UDP port 0 is refused, unlike TCP port 0, which asks the system for a free port.
    QTest::newRow("UDP port 0") << "127.0.0.1" << 0 << 0 << LinkKind::Fsuipc << "portudp=0 is not a port";
    QTest::newRow("UDP port too large") << "127.0.0.1" << 0 << 65536 << LinkKind::Fsuipc << "portudp=65536 is not a port";
    QTest::newRow("no link kind") << "127.0.0.1" << 0 << 7744 << 6 << "interfacetype=6 is not a link kind";
}

void tst_Server::listenFailures()
{
    QFETCH(QString, ip);
    QFETCH(int, port);
    QFETCH(int, udpPort);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    m_settings->setIp(ip);
    // Taken from the server init() started, which still holds the port.
    if (port == kPortInUse)
        port = m_server->serverPort();
    m_settings->setPort(port);
    m_settings->setPortUdp(udpPort);
    m_settings->setInterfaceType(kind);
    // A separate server on the changed settings; its factory is never reached because it does not
    // start listening.
    FSBServer server(m_settings, [](int, QObject *) -> FsInterfaceBase * { return nullptr; });
    QSignalSpy log(&server, &FSBServer::sigDebugString);
    QVERIFY(!server.startServer());
    QVERIFY(!server.isListening());
    // A failed start logs exactly one line, at Error level.
    QCOMPARE(log.size(), 1);
    // Where it tried, and why it could not.
    QCOMPARE(log.at(0).at(0).toString(),
             QStringLiteral("(Server) - Could not start server on %1:%2: %3").arg(ip).arg(port).arg(reason));
    QCOMPARE(log.at(0).at(1).toInt(), LogLevel::Error);
}

void tst_Server::listeningLine_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("udpPort");
    QTest::addColumn<QString>("line");
    QTest::newRow("one address") << QStringList{"127.0.0.1"} << 23500 << 7744
                                 << "(Server) - Listening on 127.0.0.1:23500; UDP feed from port 7744";
    QTest::newRow("every interface") << QStringList{"127.0.0.1", "192.168.2.40"} << 23501 << 7800
                                     << "(Server) - Listening on 127.0.0.1:23501, 192.168.2.40:23501; UDP feed from port 7800";
    QTest::newRow("IPv6") << QStringList{"::1"} << 23500 << 7744
                          << "(Server) - Listening on [::1]:23500; UDP feed from port 7744";
}

// listeningText is called without any server, so the line format is checked on its own.
void tst_Server::listeningLine()
{
    QFETCH(QStringList, addresses);
    QFETCH(int, port);
    QFETCH(int, udpPort);
    QFETCH(QString, line);
    QList<QHostAddress> hosts;
    for (const QString &address : addresses)
        hosts << QHostAddress(address);
    // Every address gets ":port", with several joined by ", ", and IPv6 addresses in brackets.
    QCOMPARE(FSBServer::listeningText(hosts, static_cast<quint16>(port), udpPort), line);
}

void tst_Server::startLogsWhereItListens()
{
    m_settings->setIp(QStringLiteral("127.0.0.1"));
    m_settings->setPort(0);
    // This port is only written into the text; no UDP socket is bound on it in this test.
    m_settings->setPortUdp(7802);
    FSBServer server(m_settings, [](int, QObject *) -> FsInterfaceBase * { return nullptr; });
    QSignalSpy log(&server, &FSBServer::sigDebugString);
    QVERIFY(server.startServer());
    // A successful start also logs exactly one line, at Info level, with the port the system
    // chose.
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0).at(0).toString(),
             QStringLiteral("(Server) - Listening on 127.0.0.1:%1; UDP feed from port 7802").arg(server.serverPort()));
    QCOMPARE(log.at(0).at(1).toInt(), LogLevel::Info);

    // Connections counted as they come and go, for the tray.
    QSignalSpy counts(&server, &FSBServer::sigConnectionCountChanged);
    {
        Client client;
        QVERIFY(client.connectTo(server.serverPort()));
        QTRY_COMPARE(counts.size(), 1);
        QCOMPARE(counts.at(0).at(0).toInt(), 1);
        QCOMPARE(server.connectionCount(), 1);
    }
    QTRY_COMPARE(counts.size(), 2);
    QCOMPARE(counts.at(1).at(0).toInt(), 0);
}

void tst_Server::feedSendsAircraftToRegisteredClient()
{
    QUdpSocket feed;
    // Bound before the target is registered, so no datagram can be missed.
    QVERIFY(feed.bind(QHostAddress::LocalHost, m_udpBase));
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    client.send(wire(FsbMessage::COFS, 0) + wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    QCOMPARE(client.drain().size(), 2);

    // The datagram must equal the aircraft record framed as an ANSW with id 2, the same bytes
    // request 2 would get.
    const QByteArray expected = recordMessage(FsbMessage::ANSW, interface(0)->aircraft).toWire();
    // Two datagrams in a row show the feed sends repeatedly, not once.
    for (int i = 0; i < 2; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(feed.hasPendingDatagrams(), 3000);
        QByteArray datagram(static_cast<int>(feed.pendingDatagramSize()), '\0');
        feed.readDatagram(datagram.data(), datagram.size());
        QVERIFY(datagram.startsWith("@0007;0002;"));
        QCOMPARE(datagram, expected);
    }
}

void tst_Server::feedSendsNothingBeforeConnectOrOnFailedRead()
{
    QUdpSocket feed;
    QVERIFY(feed.bind(QHostAddress::LocalHost, m_udpBase));
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    // A target is registered but the link has not been connected by a status request.
    client.send(wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    QCOMPARE(client.drain().size(), 1);
    // 1.5 s gives the feed time to run; no datagram and no read show it waits for a connected
    // link.
    QTest::qWait(1500);
    QVERIFY(!feed.hasPendingDatagrams());
    QCOMPARE(interface(0)->count(QStringLiteral("RequestAircraft")), 0);

    // After the link connects, its aircraft reads fail with 19, so the feed keeps asking but sends
    // nothing.
    interface(0)->setResult(QStringLiteral("RequestAircraft"), 19);
    client.send(wire(FsbMessage::COFS, 0));
    QCOMPARE(client.drain().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(interface(0)->count(QStringLiteral("RequestAircraft")) >= 2, 4000);
    QVERIFY(!feed.hasPendingDatagrams());
}

void tst_Server::feedReadsTheNewestConnectedInterface()
{
    QUdpSocket feed;
    QVERIFY(feed.bind(QHostAddress::LocalHost, m_udpBase));
    Client fed;
    QVERIFY(fed.connectTo(m_server->serverPort()));
    fed.send(wire(FsbMessage::COFS, 0) + wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    QCOMPARE(fed.drain().size(), 2);
    // The feed runs through the first connection's link.
    QTRY_VERIFY_WITH_TIMEOUT(feed.hasPendingDatagrams(), 3000);

    // A newer connection that has not connected its link stops no one's feed.
    Client newer;
    QVERIFY(newer.connectTo(m_server->serverPort()));
    QTRY_COMPARE(m_interfaces.size(), 2);
    // Reads are counted from here, so the check below needs two more reads through the old link
    // after the newer connection arrived.
    const int readsBefore = interface(0)->count(QStringLiteral("RequestAircraft"));
    QTRY_VERIFY_WITH_TIMEOUT(interface(0)->count(QStringLiteral("RequestAircraft")) >= readsBefore + 2, 4000);
    QCOMPARE(interface(1)->count(QStringLiteral("RequestAircraft")), 0);

    // Once it has, the feed reads through it; when it goes, through the older one again.
    newer.send(wire(FsbMessage::COFS, 0));
    QCOMPARE(newer.drain().size(), 1);
    // Once the newer link is connected, the feed reads through it.
    QTRY_VERIFY_WITH_TIMEOUT(interface(1)->count(QStringLiteral("RequestAircraft")) >= 1, 3000);
    newer.close();
    QTRY_VERIFY(!interface(1));
    const int readsAfter = interface(0)->count(QStringLiteral("RequestAircraft"));
    // After the newer connection has gone, reads resume on the older link.
    QTRY_VERIFY_WITH_TIMEOUT(interface(0)->count(QStringLiteral("RequestAircraft")) > readsAfter, 3000);
}

void tst_Server::feedReadsNothingWithoutTargets()
{
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    client.send(wire(FsbMessage::COFS, 0));
    QCOMPARE(client.drain().size(), 1);
    // A connected link but no target: the feed makes no reads at all.
    QTest::qWait(1500);
    QCOMPARE(interface(0)->count(QStringLiteral("RequestAircraft")), 0);

    // A text that names no address registers nothing to read for.
    client.send(wire(FsbMessage::REQUEST, 25, "not an address"));
    QCOMPARE(client.drain().size(), 1);
    QTest::qWait(1500);
    QCOMPARE(interface(0)->count(QStringLiteral("RequestAircraft")), 0);
}

void tst_Server::overlappingClientsAreFedOnTheirOwnPorts()
{
    QUdpSocket feedA;
    QUdpSocket feedB;
    QVERIFY(feedA.bind(QHostAddress::LocalHost, m_udpBase));
    QVERIFY(feedB.bind(QHostAddress::LocalHost, m_udpBase + 1));
    Client a;
    Client b;
    QVERIFY(a.connectTo(m_server->serverPort()));
    QTRY_COMPARE(m_interfaces.size(), 1);
    QVERIFY(b.connectTo(m_server->serverPort()));
    QTRY_COMPARE(m_interfaces.size(), 2);
    // b registers first: each is still fed on the port it was told.
    b.send(wire(FsbMessage::COFS, 0) + wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    // b connected second and is told m_udpBase + 1 even though it registers first, so ports follow
    // accept order, not registration order.
    QCOMPARE(b.drain().at(1), wire(7, 25, QByteArray::number(m_udpBase + 1)));
    a.send(wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    QCOMPARE(a.drain(), QList<QByteArray>{wire(7, 25, QByteArray::number(m_udpBase))});

    QTRY_VERIFY_WITH_TIMEOUT(feedA.hasPendingDatagrams(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(feedB.hasPendingDatagrams(), 3000);
    // One target each, so each client is fed on its own port.
    QCOMPARE(m_server->feed().targets().size(), 2);
}

void tst_Server::targetsGoWithTheirConnection()
{
    Client a;
    Client b;
    QVERIFY(a.connectTo(m_server->serverPort()));
    QVERIFY(b.connectTo(m_server->serverPort()));
    a.send(wire(FsbMessage::REQUEST, 25, "127.0.0.1") + wire(FsbMessage::REQUEST, 25, "127.0.0.2")
           + wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    QCOMPARE(a.drain().size(), 3);
    b.send(wire(FsbMessage::REQUEST, 25, "127.0.0.3"));
    QCOMPARE(b.drain().size(), 1);
    // Three targets in all: two for a, one for b.
    QTRY_COMPARE(m_server->feed().targets().size(), 3);

    a.close();
    QTRY_COMPARE(m_server->feed().targets().size(), 1);
    QCOMPARE(m_server->feed().targets().first()->address(), QHostAddress("127.0.0.3"));
    // What is left is b's target at b's port, m_udpBase + 1.
    QCOMPARE(m_server->feed().targets().first()->port(), int(m_udpBase) + 1);
}

void tst_Server::ninthUdpTargetIsRefused()
{
    QSignalSpy log(m_server, &FSBServer::sigDebugString);
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    QByteArray requests;
    for (int i = 1; i <= 9; ++i)
        requests += wire(FsbMessage::REQUEST, 25, "127.0.0." + QByteArray::number(i));
    client.send(requests + wire(FsbMessage::REQUEST, 25, "127.0.0.3"));
    const QByteArray port = wire(7, 25, QByteArray::number(m_udpBase));
    QList<QByteArray> expected;
    for (int i = 1; i <= 8; ++i)
        expected << port;
    // Eight are accepted, the ninth gets "ERROR", and the repeat of an address already registered
    // is answered with the port again.
    expected << wire(8, 25, "ERROR") << port;
    QCOMPARE(client.drain(), expected);
    // The repeat adds no target, so the count stays at eight.
    QCOMPARE(m_server->feed().targets().size(), 8);
    QVERIFY(std::none_of(m_server->feed().targets().cbegin(), m_server->feed().targets().cend(),
                         [](const FsbUdpServer *target) { return target->address() == QHostAddress("127.0.0.9"); }));
    QVERIFY(logged(log, QStringLiteral("(ServerThread) - UDP target 127.0.0.9 refused: the connection has 8 already "
                                       "(maxudptargets)"),
                   LogLevel::Warning));
}

// A name is looked up once and fed like the address it names.
void tst_Server::hostNameTargetIsFed()
{
    QUdpSocket feed;
    // Bound on every address, so the datagram arrives whichever loopback address the name resolves
    // to.
    QVERIFY(feed.bind(QHostAddress::Any, m_udpBase));
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    client.send(wire(FsbMessage::COFS, 0) + wire(FsbMessage::REQUEST, 25, "localhost"));
    QCOMPARE(client.drain().at(1), wire(7, 25, QByteArray::number(m_udpBase)));
    QTRY_VERIFY_WITH_TIMEOUT(feed.hasPendingDatagrams(), 3000);
    QCOMPARE(m_server->feed().targets().size(), 1);
    QVERIFY(m_server->feed().targets().first()->address().isLoopback());
}

// A closed connection whose link is slow to let go has given its port back already: the client
// that comes back gets it, and is the one fed there.
void tst_Server::portGivenAgainFeedsOnlyTheNewClient()
{
    QUdpSocket feed;
    QVERIFY(feed.bind(QHostAddress("127.0.0.2"), m_udpBase));
    // Shared with the old thread, which may outlive this function when a check fails.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    Client old;
    QVERIFY(old.connectTo(m_server->serverPort()));
    old.send(wire(FsbMessage::COFS, 0) + wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    QCOMPARE(old.drain().size(), 2);
    // The old link blocks in its destructor until release is set, keeping the old connection's
    // thread alive while the new client is served.
    interface(0)->onDestroyed = [release](const ScriptedInterface &) { waitForRelease(*release); };
    old.close();
    // The end must have reached the server: on a loaded machine the kernel can deliver the
    // next connection before the old one's FIN, and then the port is rightly still held.
    QTRY_COMPARE(m_server->connectionCount(), 0);

    Client back;
    QVERIFY(back.connectTo(m_server->serverPort()));
    back.send(wire(FsbMessage::COFS, 0) + wire(FsbMessage::REQUEST, 25, "127.0.0.2"));
    const QList<QByteArray> answers = back.drain();
    const bool toldTheFirstPort = answers.size() == 2 && answers.at(1) == wire(7, 25, QByteArray::number(m_udpBase));
    // Two threads running at once shows the old connection's thread is still held up by its link.
    const bool oldThreadRuns = m_server->threadCount() == 2;
    const bool onlyTheNewTarget = QTest::qWaitFor(
        [&] {
            const auto &targets = m_server->feed().targets();
            return targets.size() == 1 && targets.first()->address() == QHostAddress("127.0.0.2");
        },
        5000);
    // Every outcome is gathered before release is set, so a failed check cannot leave the old
    // thread blocked.
    const bool fed = QTest::qWaitFor([&] { return feed.hasPendingDatagrams(); }, 3000);
    *release = true;
    QVERIFY(toldTheFirstPort);
    QVERIFY(oldThreadRuns);
    QVERIFY(onlyTheNewTarget);
    QVERIFY(fed);
}

void tst_Server::oneConnectionTooManyIsClosedAtOnce()
{
    // The limits are read at each accept, so setting them on the running server applies to the
    // next connections.
    ServerLimits limits;
    limits.maxClients = 2;
    m_settings->setLimits(limits);
    QSignalSpy log(m_server, &FSBServer::sigDebugString);
    Client a;
    Client b;
    QVERIFY(a.connectTo(m_server->serverPort()));
    QVERIFY(b.connectTo(m_server->serverPort()));
    QCOMPARE(a.drain(), QList<QByteArray>{});
    QCOMPARE(b.drain(), QList<QByteArray>{});

    Client extra;
    QVERIFY(extra.connectTo(m_server->serverPort()));
    // Read before the close, for the log line, which names the refused peer's port.
    const quint16 extraPort = extra.socket().localPort();
    QTRY_COMPARE(extra.socket().state(), QAbstractSocket::UnconnectedState);
    QVERIFY(logged(log,
                   QStringLiteral("(Server) - Too many clients: closed the connection from 127.0.0.1:%1 (maxclients 2)")
                       .arg(extraPort),
                   LogLevel::Warning));
    // The refused connection never reached the factory.
    QCOMPARE(m_interfaces.size(), 2);
    QCOMPARE(m_server->connectionCount(), 2);

    // The open ones are served as before, and a place given back is taken again.
    a.send(wire(FsbMessage::WRIT, 20, "still here"));
    QCOMPARE(a.drain(), QList<QByteArray>{wire(7, 20, "OK")});
    // b gets nothing: a's answer goes to a's connection only.
    QCOMPARE(b.drain(), QList<QByteArray>{});
    b.close();
    QTRY_COMPARE(m_server->connectionCount(), 1);
    Client next;
    QVERIFY(next.connectTo(m_server->serverPort()));
    QCOMPARE(next.drain(), QList<QByteArray>{});
    // The place b gave back is taken by next, which stays connected.
    QCOMPARE(next.socket().state(), QAbstractSocket::ConnectedState);
}

void tst_Server::oversizePayloadEndsItsConnection_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<bool>("closed");

    // With maxmessagebytes 1000.
    using L = QList<QByteArray>;
    const QByteArray hi = wire(FsbMessage::WRIT, 20, "hi");
    const QByteArray ok = wire(7, 20, "OK");
    // The header alone announces 1001 bytes, one over the limit, and the connection ends before
    // any payload is sent.
    QTest::newRow("one byte over, header alone") << QByteArray("@0005;0020;00001001;") << L{} << true;
    QTest::newRow("the most a header can announce") << QByteArray("@0005;0014;99999999;") + QByteArray(1000, 'x')
                                                    << L{} << true;
    // The first hi is answered; the oversize message ends the connection, so the second hi is
    // never answered.
    QTest::newRow("between two good messages")
        << hi + QByteArray("@0005;0020;00001001;") + QByteArray(1001, 'x') + hi << L{ok} << true;
    // Exactly 1000 payload bytes are accepted and answered.
    QTest::newRow("at the limit") << wire(FsbMessage::WRIT, 20, QByteArray(1000, 't')) << L{ok} << false;
}

void tst_Server::oversizePayloadEndsItsConnection()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, closed);

    ServerLimits limits;
    limits.maxMessageBytes = 1000;
    m_settings->setLimits(limits);
    QSignalSpy log(m_server, &FSBServer::sigDebugString);
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    client.send(stream);
    // At the limit the connection is served and stays open.
    if (!closed) {
        QCOMPARE(client.drain(), answers);
        QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
        return;
    }
    QTRY_COMPARE(client.socket().state(), QAbstractSocket::UnconnectedState);
    // Answers written before the close still arrive; for the closing rows that is none or the
    // single OK.
    QVERIFY(client.waitFor(answers.size()));
    QCOMPARE(client.received(), answers);
    QTRY_COMPARE(m_server->connectionCount(), 0);
    const auto endsWith = [&](const QString &text, int level) {
        return std::any_of(log.cbegin(), log.cend(), [&](const QList<QVariant> &line) {
            return line.at(0).toString().endsWith(text) && line.at(1).toInt() == level;
        });
    };
    QVERIFY(endsWith(QStringLiteral(" , Wrong Message"), LogLevel::Error));
    QVERIFY(endsWith(QStringLiteral(", a message announced more than 1000 bytes (maxmessagebytes): connection closed"), LogLevel::Warning));
    // The message is judged oversize from its header, not left waiting to be completed.
    QVERIFY(!endsWith(QStringLiteral(", Message not complete."), LogLevel::Error));
}

void tst_Server::partialPayloadsPastTheBudgetEndTheirConnection()
{
    // The budget is shared by all connections' partial messages, not given to each.
    constexpr int kBudget = 300000;
    ServerLimits limits;
    limits.maxBufferedBytes = kBudget;
    m_settings->setLimits(limits);
    QSignalSpy log(m_server, &FSBServer::sigDebugString);
    Client first;
    QVERIFY(first.connectTo(m_server->serverPort()));
    // Command 3 with 150000 bytes announced and 100000 sent, so 100000 bytes stay held.
    first.send("@0003;0002;00150000;" + QByteArray(100000, 'a'));
    QTRY_VERIFY(m_server->bufferedBytes() >= 100000);
    // Together with the first one's it passes the budget, however the reads fall.
    Client second;
    QVERIFY(second.connectTo(m_server->serverPort()));
    const quint16 secondPort = second.socket().localPort();
    // Another 250000 bytes would bring the total to 350000, past 300000, so the second connection
    // is closed.
    second.send("@0003;0002;01000000;" + QByteArray(250000, 'b'));
    QTRY_COMPARE(second.socket().state(), QAbstractSocket::UnconnectedState);
    // The line names the peer's port, the held and requested byte counts, and the budget.
    const QRegularExpression closed(
        QStringLiteral("^\\(ServerThread\\) - SocketID: \\d+, peer 127\\.0\\.0\\.1:%1 held \\d+ bytes and would take "
                       "\\d+ more, past the %2 all connections may hold \\(maxbufferedbytes\\): connection closed$")
            .arg(secondPort)
            .arg(kBudget));
    QVERIFY(std::any_of(log.cbegin(), log.cend(), [&](const QList<QVariant> &line) {
        return closed.match(line.at(0).toString()).hasMatch() && line.at(1).toInt() == LogLevel::Warning;
    }));

    // The others go on: a request is answered, and the first one's payload is read whole.
    Client third;
    QVERIFY(third.connectTo(m_server->serverPort()));
    // exchange() sends one request and returns the answer, here the port answer.
    QVERIFY(third.exchange(FsbMessage::REQUEST, 84).startsWith("@0007;0084;"));
    first.send(QByteArray(50000, 'a'));
    // The first message's other 50000 bytes complete it (150000 in all), and command 3 is answered
    // as unknown.
    QCOMPARE(first.drain(), QList<QByteArray>{wire(7, 88, "Unknown Command or MessageId")});
    QVERIFY(m_server->bufferedBytes() <= kBudget);

    // What an ended connection held is given back, and a new one can use it.
    first.close();
    third.close();
    // Closing the connections gives all held bytes back.
    QTRY_COMPARE(m_server->bufferedBytes(), 0);
    Client fourth;
    QVERIFY(fourth.connectTo(m_server->serverPort()));
    // 120000 bytes fit once the budget is free again.
    fourth.send(wire(FsbMessage::FSST, 2, QByteArray(120000, 'd')));
    QCOMPARE(fourth.drain(), QList<QByteArray>{wire(7, 88, "Unknown Command or MessageId")});
    fourth.close();
    QTRY_COMPARE(m_server->bufferedBytes(), 0);
}

void tst_Server::keepAliveOnEveryConnection_data()
{
    // Empty means the settings keep their default limits.
    QTest::addColumn<QList<int>>("setting"); // idle, interval, probes; none: the defaults
    QTest::addColumn<QList<int>>("options"); // SO_KEEPALIVE, TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT

    // The defaults: keep-alive on, 60 s idle, 10 s between probes, 3 probes.
    QTest::newRow("defaults") << QList<int>{} << QList<int>{1, 60, 10, 3};
    QTest::newRow("from the settings") << QList<int>{45, 7, 4} << QList<int>{1, 45, 7, 4};
}

void tst_Server::keepAliveOnEveryConnection()
{
    QFETCH(QList<int>, setting);
    QFETCH(QList<int>, options);

    if (!setting.isEmpty()) {
        ServerLimits limits;
        limits.keepAliveIdleSeconds = setting.at(0);
        limits.keepAliveIntervalSeconds = setting.at(1);
        limits.keepAliveProbes = setting.at(2);
        m_settings->setLimits(limits);
    }
    Client a;
    Client b;
    QVERIFY(a.connectTo(m_server->serverPort()));
    QVERIFY(b.connectTo(m_server->serverPort()));
    QTRY_COMPARE(m_server->connectionCount(), 2);
    // The cast holds because startServer() always creates an AcceptingServer.
    const QList<qintptr> accepted = static_cast<AcceptingServer *>(m_server)->accepted;
    // Exactly the two client connections were accepted.
    QCOMPARE(accepted.size(), 2);
    for (qintptr descriptor : accepted) {
        const QList<int> set{socketOption(descriptor, SOL_SOCKET, SO_KEEPALIVE),
                             socketOption(descriptor, IPPROTO_TCP, TCP_KEEPIDLE),
                             socketOption(descriptor, IPPROTO_TCP, TCP_KEEPINTVL),
                             socketOption(descriptor, IPPROTO_TCP, TCP_KEEPCNT)};
        QCOMPARE(set, options);
    }
    // Still the server's sockets: they answer.
    QCOMPARE(a.drain(), QList<QByteArray>{});
    QCOMPARE(b.drain(), QList<QByteArray>{});
}

// A link that takes its time to go (an FSUIPC link waits out an exchange under way) holds up
// its own connection's thread only: the feed's timer, the accepting and every other client go on.
void tst_Server::slowLinkTeardownLeavesTheServerServing()
{
    // A's link later blocks in its destructor until the test releases it.
    Client a;
    QVERIFY(a.connectTo(m_server->serverPort()));
    // A registered target keeps the feed's timer asking the connections for their links.
    a.send(wire(FsbMessage::REQUEST, 25, "127.0.0.1"));
    QCOMPARE(a.drain().size(), 1);
    QTRY_COMPARE(m_interfaces.size(), 1);
    // These atomics are shared with the connection thread, which reads and writes them in
    // onDestroyed.
    std::atomic<bool> deleting{false};
    std::atomic<bool> release{false};
    std::atomic<bool> waitedOut{false};
    interface(0)->onDestroyed = [&](const ScriptedInterface &) {
        deleting = true;
        if (!waitForRelease(release))
            waitedOut = true;
    };
    a.close();
    // The link's destruction has begun on the connection's thread.
    QTRY_VERIFY(deleting.load());
    // Long enough for the feed's timer to come round while the link is going.
    QTest::qWait(1500);

    Client b;
    QVERIFY(b.connectTo(m_server->serverPort()));
    b.send(wire(FsbMessage::REQUEST, 84));
    QVERIFY(b.waitFor(1));
    // b was served while the link was still blocked, before its wait ran out.
    QVERIFY(!waitedOut.load());
    release = true;
    // Only b remains once a's teardown is released.
    QTRY_COMPARE(m_server->connectionCount(), 1);
}

// A connection stops counting when its socket closes, not when its thread has finished: a lone
// client that comes straight back is let in and told the first port every time.
void tst_Server::closedConnectionFreesItsPlaceAtOnce()
{
    // With one place only, a connection still counted would refuse the client of the next round.
    ServerLimits limits;
    limits.maxClients = 1;
    m_settings->setLimits(limits);
    QSignalSpy log(m_server, &FSBServer::sigDebugString);
    // Shared with the threads, which may outlive this function when a check fails.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    constexpr int kRounds = 10;
    QList<QByteArray> told;
    for (int round = 0; round < kRounds; ++round) {
        Client client;
        // Failures break out instead of QVERIFY, so release is always set and no link stays
        // blocked.
        if (!client.connectTo(m_server->serverPort()))
            break;
        client.send(wire(FsbMessage::REQUEST, 84));
        // value() gives a marker when nothing came back, so a missing answer shows in the final
        // comparison.
        told << client.drain().value(0, "(nothing)");
        // Every link is slow to let go, so no thread has finished when the next client comes.
        if (!QTest::qWaitFor([&] { return m_interfaces.size() == round + 1; }, 5000))
            break;
        // Every link blocks on destruction, so no earlier round's thread has finished when the
        // next client connects.
        interface(round)->onDestroyed = [release](const ScriptedInterface &) { waitForRelease(*release); };
        client.close();
    }
    *release = true;
    // All ten rounds got m_udpBase, so each closed connection gave its port back before its thread
    // finished.
    QCOMPARE(told, QVector<QByteArray>(kRounds, wire(7, 84, QByteArray::number(m_udpBase))).toList());
    QVERIFY(std::none_of(log.cbegin(), log.cend(), [](const QList<QVariant> &line) {
        return line.at(0).toString().contains(QStringLiteral("Too many clients"));
    }));
    // Every held thread finishes once it is released.
    QTRY_COMPARE(m_server->threadCount(), 0);
}

void tst_Server::stopWithClientsConnected()
{
    QList<Client *> clients;
    for (int i = 0; i < 5; ++i) {
        auto *client = new Client;
        QVERIFY(client->connectTo(m_server->serverPort()));
        clients << client;
    }
    QTRY_COMPARE(m_interfaces.size(), 5);
    // Each link operation now takes 50 ms, so requests are still under way when the stop comes.
    for (ScriptedInterface *link : qAsConst(m_interfaces))
        link->setDelayMs(50);
    // Requests still in flight when the stop comes.
    for (Client *client : qAsConst(clients))
        client->send(wire(FsbMessage::REQUEST, 2) + wire(FsbMessage::REQUEST, 3));
    QTest::qWait(20);

    QSignalSpy log(m_server, &FSBServer::sigDebugString);
    // stopServer() returns only after the connection threads have finished, as the checks below
    // show.
    m_server->stopServer();
    QVERIFY(!m_server->isListening());
    QCOMPARE(log.last().at(0).toString(), QStringLiteral("(Server) - Server stopped"));
    // The connection threads are children of the server, found here without any list of their own.
    const QList<FSBServerThread *> threads = m_server->findChildren<FSBServerThread *>();
    QCOMPARE(threads.size(), 5);
    for (FSBServerThread *thread : threads)
        QVERIFY(thread->isFinished());
    // Deleted here rather than in cleanup(), once all clients are deleted right after.
    delete m_server;
    m_server = nullptr;
    qDeleteAll(clients);
}

void tst_Server::beginStopLeavesBusyConnectionsToEnd()
{
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    QTRY_COMPARE(m_interfaces.size(), 1);
    std::atomic<bool> busy{false};
    std::atomic<bool> release{false};
    std::atomic<bool> waitedOut{false};
    // The link stays in this call until release is set, so the connection is busy while the stop
    // begins.
    interface(0)->onSetWeatherTheme = [&](const std::string &) {
        busy = true;
        // Long enough that a stop which waits for this thread shows; released sooner below.
        if (!waitForRelease(release))
            waitedOut = true;
    };
    client.send(wire(FsbMessage::WRIT, 10, "Stormy"));
    QTRY_VERIFY(busy.load());

    QSignalSpy stopped(m_server, &FSBServer::sigStopped);
    QSignalSpy log(m_server, &FSBServer::sigDebugString);
    // beginStop() returns at once: it stops listening and leaves the busy connection to end on its
    // own.
    m_server->beginStop();
    QVERIFY(!waitedOut.load());
    QVERIFY(!m_server->isListening());
    QVERIFY(m_server->isStopping());
    QCOMPARE(m_server->connectionCount(), 1);
    // sigStopped waits for the last connection to end.
    QCOMPARE(stopped.size(), 0);

    release = true;
    // Releasing the link lets the connection end, and only then is sigStopped emitted, once.
    QTRY_COMPARE(stopped.size(), 1);
    QCOMPARE(m_server->connectionCount(), 0);
    QVERIFY(logged(log, QStringLiteral("(Server) - Server stopped"), LogLevel::Info));
    QTRY_VERIFY(!interface(0));
}

void tst_Server::backlogIsDroppedWhenTheConnectionEnds_data()
{
    // Whether the connection ends by the server stopping or by the client closing.
    QTest::addColumn<bool>("serverStops");
    // The most of the 100 queued time requests the link may be asked in each case.
    QTest::addColumn<int>("mostServed");
    // The peer's close shows at the latest when an answer cannot be written.
    QTest::newRow("client gone") << false << 10;
    // The stop pauses half a second before it tells the connections.
    QTest::newRow("server stops") << true << 50;
}

// Requests a client pipelined are not carried out for a client that has gone, nor past a stop:
// a flood of slow link operations would otherwise keep its thread, and the stop, for minutes.
void tst_Server::backlogIsDroppedWhenTheConnectionEnds()
{
    QFETCH(bool, serverStops);
    QFETCH(int, mostServed);
    // At 50 ms each, 100 requests would take 5 s if all were served.
    constexpr int kBacklog = 100;
    Client client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    QTRY_COMPARE(m_interfaces.size(), 1);
    interface(0)->setDelayMs(50);
    QByteArray backlog;
    for (int i = 0; i < kBacklog; ++i)
        backlog += wire(FsbMessage::REQUEST, 23);
    client.send(backlog);
    // At least one request is under way before the connection is ended.
    QTRY_VERIFY(interface(0)->count(QStringLiteral("RequestSimDateTime")) >= 1);

    if (serverStops) {
        m_server->stopServer();
    } else {
        client.close();
        // 30 seconds, well over the 5 s a full backlog would need.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 30000);
    }
    QTRY_COMPARE(gone().size(), 1);
    // Counted from the destroyed link's call log, so requests still queued when it went are not
    // included.
    const int served = gone().first().calls.count(QStringLiteral("RequestSimDateTime"));
    QVERIFY2(served <= mostServed, qPrintable(QStringLiteral("%1 of %2 served").arg(served).arg(kBacklog)));
}

void tst_Server::connectAndCloseLeavesNothingBehind()
{
    // Every connection is to be served here, however many have not ended yet.
    ServerLimits limits;
    // 2000 places, so none of the 1000 rapid connections is refused while earlier ones are still
    // ending.
    limits.maxClients = 2000;
    m_settings->setLimits(limits);
    Client warmUp;
    // One connection first, so anything the server creates on its first connection exists before
    // the baseline is taken.
    QVERIFY(warmUp.connectTo(m_server->serverPort()));
    warmUp.close();
    QTRY_COMPARE(m_server->connectionCount(), 0);
    QTest::qWait(50);
    // Thread and descriptor counts of this process before the burst.
    const int threadsBefore = countEntries("/proc/self/task");
    const int descriptorsBefore = countEntries("/proc/self/fd");

    for (int i = 0; i < 1000; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_server->serverPort());
        QVERIFY(socket.waitForConnected(5000));
        // abort() closes at once, so each connection ends as soon as it is accepted.
        socket.abort();
        // Every 50 connections the event loop runs, so the server can accept the queued
        // connections.
        if (i % 50 == 0)
            QCoreApplication::processEvents();
    }
    // 1001 links: one for the warm-up and one for each of the 1000.
    QTRY_COMPARE_WITH_TIMEOUT(m_interfaces.size(), 1001, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->threadCount(), 0, 30000);
    QCOMPARE(m_server->connectionCount(), 0);
    QTRY_COMPARE(gone().size(), 1001);
    QVERIFY(std::all_of(m_interfaces.cbegin(), m_interfaces.cend(), [](const QPointer<ScriptedInterface> &link) {
        return link.isNull();
    }));
    // Thread and descriptor counts return to the baseline: no thread or socket is left behind.
    QTRY_COMPARE(countEntries("/proc/self/task"), threadsBefore);
    QTRY_COMPARE(countEntries("/proc/self/fd"), descriptorsBefore);
}

// Runs the suite on a QCoreApplication, without a GUI; the moc output is included because the
// class is declared in this file.
QTEST_GUILESS_MAIN(tst_Server)
#include "tst_server.moc"
