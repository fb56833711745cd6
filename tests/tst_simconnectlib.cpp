#include "simconnect.h"
#include "simconnectwire.h"
#include "winapi.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <optional>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The SimConnect stand-in library against a simulator played by the test itself, so that the
// peer can say anything: lying sizes, strings without ends, a sudden goodbye.

namespace {

constexpr int kWait = 5000;

sockaddr_un endpointAddress()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = qgetenv("HALVANE_DESKTOP") + "/" + simconnectwire::kSocketName;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()) + 1);
    return address;
}

class FakeSimulator
{
public:
    FakeSimulator()
    {
        const sockaddr_un address = endpointAddress();
        ::unlink(address.sun_path);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_listening = ::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
                      && ::listen(m_listener, 4) == 0;
    }
    ~FakeSimulator()
    {
        dropClient();
        ::close(m_listener);
        ::unlink(endpointAddress().sun_path);
    }

    bool listening() const { return m_listening; }

    bool acceptClient()
    {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, kWait) != 1)
            return false;
        m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_client >= 0;
    }

    void dropClient()
    {
        if (m_client >= 0)
            ::close(m_client);
        m_client = -1;
    }

    // One packet body from the client; empty when none came.
    QByteArray readPacket()
    {
        quint32 size = 0;
        if (!readExactly(&size, sizeof size))
            return {};
        QByteArray body(int(size), '\0');
        return readExactly(body.data(), size) ? body : QByteArray();
    }

    void sendRaw(const QByteArray &bytes) { QCOMPARE(::send(m_client, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL), ssize_t(bytes.size())); }

    static QByteArray framed(const QByteArray &record)
    {
        const quint32 size = quint32(record.size());
        return QByteArray(reinterpret_cast<const char *>(&size), sizeof size) + record;
    }

    template <typename Record>
    static QByteArray record(Record value, DWORD id)
    {
        value.dwSize = sizeof value;
        value.dwVersion = 4;
        value.dwID = id;
        return QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
    }

private:
    bool readExactly(void *target, std::size_t size)
    {
        char *out = static_cast<char *>(target);
        while (size > 0) {
            pollfd p{m_client, POLLIN, 0};
            if (::poll(&p, 1, kWait) != 1)
                return false;
            const ssize_t n = ::recv(m_client, out, size, 0);
            if (n <= 0)
                return false;
            out += n;
            size -= std::size_t(n);
        }
        return true;
    }

    int m_listener = -1;
    int m_client = -1;
    bool m_listening = false;
};

QByteArray marker(DWORD eventId)
{
    SIMCONNECT_RECV_EVENT event{};
    event.uEventID = eventId;
    return FakeSimulator::record(event, SIMCONNECT_RECV_ID_EVENT);
}

// The event every handle is opened with; the library signals it when a message waits.
HANDLE g_event = nullptr;

// Takes the next record, waiting on the event for it: a record that is not signalled is
// never seen.
SIMCONNECT_RECV *next(HANDLE handle, DWORD *size = nullptr)
{
    SIMCONNECT_RECV *record = nullptr;
    DWORD bytes = 0;
    while (SimConnect_GetNextDispatch(handle, &record, &bytes) != S_OK) {
        if (WaitForSingleObject(g_event, kWait) != WAIT_OBJECT_0)
            return nullptr;
    }
    if (size)
        *size = bytes;
    return record;
}

} // namespace

class tst_SimConnectLib : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void openFailsWithoutSimulator_data();
    void openFailsWithoutSimulator();
    void sendsCallsAsPackets();
    void dispatchesRecordsInOrderWithoutBlocking();
    void signalsTheEventWhenAMessageWaits();
    void checksRecordsFromAHostilePeer_data();
    void checksRecordsFromAHostilePeer();
    void aVanishedSimulatorEndsTheLink_data();
    void aVanishedSimulatorEndsTheLink();
    void closedAndUnknownHandlesAreRefused();

private:
    // Opens a handle on the fake and takes its open packet.
    HANDLE openOn(FakeSimulator &sim);

    QTemporaryDir m_desktop;
    HANDLE m_handle = nullptr;
};

void tst_SimConnectLib::initTestCase()
{
    QVERIFY(m_desktop.isValid());
    qputenv("HALVANE_DESKTOP", m_desktop.path().toLocal8Bit());
}

void tst_SimConnectLib::cleanup()
{
    if (m_handle)
        SimConnect_Close(m_handle);
    m_handle = nullptr;
    if (g_event)
        CloseHandle(g_event);
    g_event = nullptr;
}

HANDLE tst_SimConnectLib::openOn(FakeSimulator &sim)
{
    HANDLE handle = nullptr;
    if (!g_event)
        g_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!sim.listening() || SimConnect_Open(&handle, "FSInterface", nullptr, 0, g_event, 0) != S_OK
        || !sim.acceptClient() || sim.readPacket().isEmpty())
        return nullptr;
    m_handle = handle;
    return handle;
}

void tst_SimConnectLib::openFailsWithoutSimulator_data()
{
    QTest::addColumn<bool>("staleSocket");
    QTest::newRow("no socket") << false;
    QTest::newRow("socket left by a simulator that died") << true;
}

void tst_SimConnectLib::openFailsWithoutSimulator()
{
    QFETCH(bool, staleSocket);
    const sockaddr_un address = endpointAddress();
    ::unlink(address.sun_path);
    if (staleSocket) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
    }
    HANDLE handle = reinterpret_cast<HANDLE>(0x1234);
    QCOMPARE(SimConnect_Open(&handle, "FSInterface", nullptr, 0, nullptr, 0), E_FAIL);
    QCOMPARE(handle, reinterpret_cast<HANDLE>(0x1234));
    ::unlink(address.sun_path);
}

void tst_SimConnectLib::sendsCallsAsPackets()
{
    FakeSimulator sim;
    HANDLE handle = nullptr;
    QCOMPARE(SimConnect_Open(&handle, "FSInterface", nullptr, 0, nullptr, 7), S_OK);
    QVERIFY(sim.acceptClient());

    QByteArray packet = sim.readPacket();
    simconnectwire::Reader open(packet.constData(), std::size_t(packet.size()));
    quint32 id = 0, call = 0, config = 0;
    std::optional<std::string> name;
    QVERIFY(open.word(id) && open.word(call) && open.string(name) && open.word(config));
    QCOMPARE(call, quint32(simconnectwire::Open));
    QCOMPARE(QByteArray::fromStdString(name.value_or("<null>")), QByteArray("FSInterface"));
    QCOMPARE(config, 7u);

    QCOMPARE(SimConnect_AddToDataDefinition(handle, 3, "TITLE", nullptr, SIMCONNECT_DATATYPE_STRING256, 0,
                                            SIMCONNECT_UNUSED), S_OK);
    double levels[2] = {0.25, 0.5};
    QCOMPARE(SimConnect_SetDataOnSimObject(handle, 2, SIMCONNECT_OBJECT_ID_USER, 0, 0, sizeof levels, levels), S_OK);
    DWORD last = 0;
    QCOMPARE(SimConnect_GetLastSentPacketID(handle, &last), S_OK);
    QCOMPARE(last, id + 2);

    packet = sim.readPacket();
    simconnectwire::Reader add(packet.constData(), std::size_t(packet.size()));
    quint32 define = 0, type = 0, datum = 0;
    float epsilon = 1;
    std::optional<std::string> variable, unit{"set"};
    QVERIFY(add.word(id) && add.word(call) && add.word(define) && add.string(variable) && add.string(unit)
            && add.word(type) && add.real(epsilon) && add.word(datum));
    QCOMPARE(id, last - 1);
    QCOMPARE(call, quint32(simconnectwire::AddToDataDefinition));
    QCOMPARE(define, 3u);
    QCOMPARE(QByteArray::fromStdString(variable.value_or("")), QByteArray("TITLE"));
    QVERIFY(!unit); // none stays none, not an empty text
    QCOMPARE(type, quint32(SIMCONNECT_DATATYPE_STRING256));
    QCOMPARE(datum, SIMCONNECT_UNUSED);

    packet = sim.readPacket();
    simconnectwire::Reader set(packet.constData(), std::size_t(packet.size()));
    quint32 words[7] = {};
    std::vector<char> data;
    for (quint32 &word : words)
        QVERIFY(set.word(word));
    QVERIFY(set.blob(data));
    QCOMPARE(words[0], last);
    QCOMPARE(words[1], quint32(simconnectwire::SetDataOnSimObject));
    QCOMPARE(words[2], 2u);
    QCOMPARE(data.size(), sizeof levels); // array count 0 is one element
    QCOMPARE(std::memcmp(data.data(), levels, sizeof levels), 0);
    SimConnect_Close(handle);
}

void tst_SimConnectLib::dispatchesRecordsInOrderWithoutBlocking()
{
    FakeSimulator sim;
    const HANDLE handle = openOn(sim);
    QVERIFY(handle);

    SIMCONNECT_RECV *record = nullptr;
    DWORD size = 0;
    QCOMPARE(SimConnect_GetNextDispatch(handle, &record, &size), E_FAIL); // nothing sent: no wait
    QCOMPARE(WaitForSingleObject(g_event, 1), WAIT_TIMEOUT);

    SIMCONNECT_RECV_OPEN open{};
    std::strcpy(open.szApplicationName, "Sim");
    open.dwApplicationVersionMajor = 10;
    SIMCONNECT_RECV_EXCEPTION exception{};
    exception.dwException = SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR;
    exception.dwSendID = 9;
    // Split mid-record: records are whole or not there.
    const QByteArray bytes = FakeSimulator::framed(FakeSimulator::record(open, SIMCONNECT_RECV_ID_OPEN))
                             + FakeSimulator::framed(FakeSimulator::record(exception, SIMCONNECT_RECV_ID_EXCEPTION));
    sim.sendRaw(bytes.left(100));
    QCOMPARE(WaitForSingleObject(g_event, 20), WAIT_TIMEOUT); // half a record is no message
    QCOMPARE(SimConnect_GetNextDispatch(handle, &record, &size), E_FAIL);
    sim.sendRaw(bytes.mid(100));

    record = next(handle, &size);
    QVERIFY(record);
    QCOMPARE(record->dwID, DWORD(SIMCONNECT_RECV_ID_OPEN));
    QCOMPARE(size, DWORD(sizeof(SIMCONNECT_RECV_OPEN)));
    const auto *opened = static_cast<SIMCONNECT_RECV_OPEN *>(record);
    QCOMPARE(QByteArray(opened->szApplicationName), QByteArray("Sim"));
    QCOMPARE(opened->dwApplicationVersionMajor, 10u);

    record = next(handle);
    QVERIFY(record);
    QCOMPARE(record->dwID, DWORD(SIMCONNECT_RECV_ID_EXCEPTION));
    QCOMPARE(static_cast<SIMCONNECT_RECV_EXCEPTION *>(record)->dwException,
             DWORD(SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR));
    QCOMPARE(static_cast<SIMCONNECT_RECV_EXCEPTION *>(record)->dwSendID, 9u);
    QCOMPARE(SimConnect_GetNextDispatch(handle, &record, &size), E_FAIL);
}

void tst_SimConnectLib::checksRecordsFromAHostilePeer_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<int>("textLength"); // of the delivered record's string; -1: none checked

    QByteArray lying = marker(1);
    const quint32 tooBig = quint32(lying.size() + 64);
    std::memcpy(lying.data(), &tooBig, sizeof tooBig);
    QTest::newRow("size above what arrived") << FakeSimulator::framed(lying) << false << -1;
    QByteArray shrunk = marker(1);
    const quint32 tooSmall = sizeof(SIMCONNECT_RECV);
    std::memcpy(shrunk.data(), &tooSmall, sizeof tooSmall);
    QTest::newRow("size below what arrived") << FakeSimulator::framed(shrunk) << false << -1;
    QTest::newRow("shorter than a record head") << FakeSimulator::framed(marker(1).left(8)) << false << -1;
    SIMCONNECT_RECV head{sizeof(SIMCONNECT_RECV), 4, SIMCONNECT_RECV_ID_SIMOBJECT_DATA};
    QTest::newRow("object data without its fields")
        << FakeSimulator::framed(QByteArray(reinterpret_cast<const char *>(&head), sizeof head)) << false << -1;
    head.dwID = SIMCONNECT_RECV_ID_EXCEPTION;
    QTest::newRow("exception without its fields")
        << FakeSimulator::framed(QByteArray(reinterpret_cast<const char *>(&head), sizeof head)) << false << -1;

    SIMCONNECT_RECV_OPEN open{};
    std::memset(open.szApplicationName, 'A', sizeof open.szApplicationName);
    QTest::newRow("open name without its end")
        << FakeSimulator::framed(FakeSimulator::record(open, SIMCONNECT_RECV_ID_OPEN)) << true << 255;
    SIMCONNECT_RECV_SYSTEM_STATE state{};
    std::memset(state.szString, 'B', sizeof state.szString);
    QTest::newRow("system state text without its end")
        << FakeSimulator::framed(FakeSimulator::record(state, SIMCONNECT_RECV_ID_SYSTEM_STATE)) << true << MAX_PATH - 1;
    QByteArray observation = FakeSimulator::record(SIMCONNECT_RECV_WEATHER_OBSERVATION{}, SIMCONNECT_RECV_ID_WEATHER_OBSERVATION);
    observation.chop(1);
    observation += "EGLL 120950Z 27010KT"; // no zero
    const quint32 observationSize = quint32(observation.size());
    std::memcpy(observation.data(), &observationSize, sizeof observationSize);
    QTest::newRow("METAR without its end") << FakeSimulator::framed(observation) << true << 19;
    observation.chop(20);
    observation += "EGLL";
    observation += '\0';
    const quint32 shortSize = quint32(observation.size());
    std::memcpy(observation.data(), &shortSize, sizeof shortSize);
    QTest::newRow("METAR with its end") << FakeSimulator::framed(observation) << true << 4;
}

void tst_SimConnectLib::checksRecordsFromAHostilePeer()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, delivered);
    QFETCH(int, textLength);

    FakeSimulator sim;
    const HANDLE handle = openOn(sim);
    QVERIFY(handle);
    sim.sendRaw(bytes + FakeSimulator::framed(marker(77)));

    DWORD size = 0;
    SIMCONNECT_RECV *record = next(handle, &size);
    QVERIFY(record);
    QCOMPARE(record->dwSize, size);
    if (delivered) {
        const char *text = nullptr;
        if (record->dwID == SIMCONNECT_RECV_ID_OPEN)
            text = static_cast<SIMCONNECT_RECV_OPEN *>(record)->szApplicationName;
        else if (record->dwID == SIMCONNECT_RECV_ID_SYSTEM_STATE)
            text = static_cast<SIMCONNECT_RECV_SYSTEM_STATE *>(record)->szString;
        else if (record->dwID == SIMCONNECT_RECV_ID_WEATHER_OBSERVATION)
            text = static_cast<SIMCONNECT_RECV_WEATHER_OBSERVATION *>(record)->szMetar;
        QVERIFY(text);
        QCOMPARE(int(std::strlen(text)), textLength); // a read past the record would trip the sanitizer
        record = next(handle);
        QVERIFY(record);
    }
    // A record that cannot be trusted is passed over; the stream goes on behind it.
    QCOMPARE(record->dwID, DWORD(SIMCONNECT_RECV_ID_EVENT));
    QCOMPARE(static_cast<SIMCONNECT_RECV_EVENT *>(record)->uEventID, 77u);
}

void tst_SimConnectLib::aVanishedSimulatorEndsTheLink_data()
{
    QTest::addColumn<QByteArray>("lastWords");
    QTest::addColumn<bool>("callFirst"); // a call before anything is read finds the peer gone

    QTest::newRow("closes") << QByteArray() << false;
    QTest::newRow("closes, then a call") << QByteArray() << true;
    QTest::newRow("closes mid-record") << FakeSimulator::framed(marker(5)).left(10) << false;
    QByteArray huge(4, '\xff');
    QTest::newRow("length beyond any packet") << huge + marker(5) << false;
}

void tst_SimConnectLib::aVanishedSimulatorEndsTheLink()
{
    QFETCH(QByteArray, lastWords);
    QFETCH(bool, callFirst);

    FakeSimulator sim;
    const HANDLE handle = openOn(sim);
    QVERIFY(handle);
    sim.sendRaw(FakeSimulator::framed(marker(1)) + lastWords);
    // With a length beyond any packet the peer stays connected: the stream itself is beyond repair.
    if (!lastWords.startsWith(QByteArray(4, '\xff')))
        sim.dropClient();

    const char text[] = "hello";
    if (callFirst)
        QCOMPARE(SimConnect_Text(handle, SIMCONNECT_TEXT_TYPE_PRINT_WHITE, 1, 3, sizeof text, const_cast<char *>(text)),
                 E_FAIL); // and no SIGPIPE
    SIMCONNECT_RECV *record = next(handle);
    QVERIFY(record);
    QCOMPARE(record->dwID, DWORD(SIMCONNECT_RECV_ID_EVENT)); // what came whole before still counts
    record = next(handle);
    QVERIFY(record);
    QCOMPARE(record->dwID, DWORD(SIMCONNECT_RECV_ID_QUIT));
    QCOMPARE(SimConnect_GetNextDispatch(handle, &record, nullptr), E_FAIL); // the goodbye comes once
    QCOMPARE(SimConnect_Text(handle, SIMCONNECT_TEXT_TYPE_PRINT_WHITE, 1, 3, sizeof text, const_cast<char *>(text)),
             E_FAIL);
    QCOMPARE(SimConnect_RequestSystemState(handle, 10, "Sim"), E_FAIL);
    QCOMPARE(SimConnect_Close(handle), S_OK);
    m_handle = nullptr;
}

void tst_SimConnectLib::signalsTheEventWhenAMessageWaits()
{
    FakeSimulator sim;
    const HANDLE handle = openOn(sim);
    QVERIFY(handle);
    QCOMPARE(WaitForSingleObject(g_event, 0), WAIT_TIMEOUT);

    // Signalled before anyone asks for the message, once for the two that came together.
    sim.sendRaw(FakeSimulator::framed(marker(1)) + FakeSimulator::framed(marker(2)));
    QCOMPARE(WaitForSingleObject(g_event, kWait), WAIT_OBJECT_0);
    SIMCONNECT_RECV *record = nullptr;
    QCOMPARE(SimConnect_GetNextDispatch(handle, &record, nullptr), S_OK);
    QCOMPARE(reinterpret_cast<SIMCONNECT_RECV_EVENT *>(record)->uEventID, DWORD(1));
    QVERIFY(next(handle));
    QCOMPARE(SimConnect_GetNextDispatch(handle, &record, nullptr), E_FAIL);

    // A message after the last one was taken signals again.
    sim.sendRaw(FakeSimulator::framed(marker(3)));
    QCOMPARE(WaitForSingleObject(g_event, kWait), WAIT_OBJECT_0);

    // After the close the library leaves the client's event alone, the link's end included.
    QCOMPARE(WaitForSingleObject(g_event, 0), WAIT_TIMEOUT);
    QCOMPARE(SimConnect_Close(handle), S_OK);
    m_handle = nullptr;
    sim.dropClient();
    QCOMPARE(WaitForSingleObject(g_event, 50), WAIT_TIMEOUT);
}

void tst_SimConnectLib::closedAndUnknownHandlesAreRefused()
{
    FakeSimulator sim;
    const HANDLE handle = openOn(sim);
    QVERIFY(handle);
    QCOMPARE(SimConnect_Close(handle), S_OK);
    m_handle = nullptr;
    QVERIFY(sim.readPacket().size() >= 8); // the close packet

    SIMCONNECT_RECV *record = nullptr;
    DWORD id = 0;
    for (HANDLE h : {handle, static_cast<HANDLE>(nullptr)}) {
        QCOMPARE(SimConnect_RequestSystemState(h, 10, "Sim"), E_FAIL);
        QCOMPARE(SimConnect_GetNextDispatch(h, &record, nullptr), E_FAIL);
        QCOMPARE(SimConnect_GetLastSentPacketID(h, &id), E_FAIL);
        QCOMPARE(SimConnect_Close(h), E_FAIL);
    }
}

QTEST_GUILESS_MAIN(tst_SimConnectLib)
#include "tst_simconnectlib.moc"
