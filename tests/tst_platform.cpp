#include "desktopsession.h"
#include "threadsatexit.h"
#include "winapi.h"
#include "windowhost.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The child processes that play another program: argv[1] of the test binary.
constexpr char kChildHostArgument[] = "--window-host";
constexpr char kChildBlockArgument[] = "--create-block";
constexpr UINT kSmallBlockSize = 4096;

HWND findWindow(const wchar_t *className)
{
    return FindWindowExW(nullptr, nullptr, className, nullptr);
}

QString windowSocket(const QString &className)
{
    return QString::fromStdString(platform::desktopFolder()) + QStringLiteral("/windows/") + className;
}

// A socket file whose owner is gone, as a crashed window owner leaves it behind.
bool leaveStaleSocket(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound && QFileInfo::exists(path);
}

struct SendOutcome
{
    LRESULT returned = 0;
    DWORD error = ERROR_SUCCESS;
    LRESULT answer = 0;
};

SendOutcome sendTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs)
{
    SendOutcome outcome;
    DWORD_PTR answer = 0;
    SetLastError(ERROR_SUCCESS);
    outcome.returned = SendMessageTimeoutW(window, message, wParam, lParam, SMTO_BLOCK, timeoutMs, &answer);
    outcome.error = GetLastError();
    outcome.answer = static_cast<LRESULT>(answer);
    return outcome;
}

platform::WindowHost::Handler answerWith(LRESULT answer)
{
    return [answer](UINT, WPARAM, LPARAM) { return std::optional<LRESULT>(answer); };
}

// What a window owner in another process does with a block: resolve the atom to its name,
// open the block of that name and add one to its first word. Answers the name's length.
std::optional<LRESULT> bumpBlockOfAtom(WPARAM atom)
{
    wchar_t name[256];
    const UINT length = GlobalGetAtomNameW(static_cast<ATOM>(atom), name, 256);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, 0, name);
    void *view = mapping ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0) : nullptr;
    if (!view) {
        if (mapping)
            CloseHandle(mapping);
        return -1;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, view, sizeof value);
    ++value;
    std::memcpy(view, &value, sizeof value);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return static_cast<LRESULT>(length);
}

int runChildHost(const char *className)
{
    platform::WindowHost host;
    const std::wstring wide = QString::fromLatin1(className).toStdWString();
    if (!host.create(wide, [](UINT, WPARAM wParam, LPARAM) { return bumpBlockOfAtom(wParam); }))
        return 1;
    std::cout << "ready " << RegisterWindowMessageW(L"FsasmLib:IPC") << std::endl;
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    return 0;
}

// Creates a block and exits without closing it.
int runChildBlock(const char *name)
{
    const std::wstring wide = QString::fromLatin1(name).toStdWString();
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSmallBlockSize, wide.c_str());
    return mapping && GetLastError() == ERROR_SUCCESS ? 0 : 1;
}

} // namespace

class tst_Platform : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void desktopFolderWithoutOwnVariable();
    void windowIsFoundWhileItLives();
    void staleSocketIsNoWindow();
    void windowsOfTwoClassesStayApart();

    void messageNumbersAreStableAndDistinct();

    void atomsResolveUntilLastDelete();
    void atomTableReplacedElsewhereIsSeen();
    void sessionMadeAgainIsFound();
    void atomNames_data();
    void atomNames();

    void mappingOfExistingNameIsShared();
    void mappingNamesStayApart_data();
    void mappingNamesStayApart();

    void send_data();
    void send();
    void destroyEndsAWaitingSend();
    void hostOutlivesASenderThatGaveUp();
    void concurrentSendersAreAnsweredOneAtATime();
    void lastErrorIsPerThread();

    void hostInAnotherProcess();
    void blockOfExitedProcessIsGone();

    void waitOutlastsADetachedThreadsTeardown();

private:
    std::unique_ptr<QTemporaryDir> m_session;
};

void tst_Platform::init()
{
    m_session = std::make_unique<QTemporaryDir>();
    QVERIFY(m_session->isValid());
    qputenv("HALVANE_DESKTOP", QFile::encodeName(m_session->path()));
}

void tst_Platform::cleanup()
{
    m_session.reset();
}

void tst_Platform::desktopFolderWithoutOwnVariable()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qunsetenv("HALVANE_DESKTOP");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_session->path()));
    const QString folder = QString::fromStdString(platform::desktopFolder());
    if (hadRuntime)
        qputenv("XDG_RUNTIME_DIR", runtime);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    qputenv("HALVANE_DESKTOP", QFile::encodeName(m_session->path()));

    QCOMPARE(folder, m_session->path() + QStringLiteral("/halvane-desktop-") + QString::number(::getuid()));
    const QFileInfo created(folder);
    QVERIFY(created.isDir());
    QCOMPARE(created.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
}

void tst_Platform::windowIsFoundWhileItLives()
{
    QCOMPARE(findWindow(L"UIPCMAIN"), nullptr);

    platform::WindowHost host;
    QVERIFY(host.create(L"UIPCMAIN", answerWith(7)));
    QVERIFY(host.exists());
    QVERIFY(QFileInfo::exists(windowSocket("UIPCMAIN")));
    const HWND window = findWindow(L"UIPCMAIN");
    QVERIFY(window);
    QCOMPARE(findWindow(L"UIPCMAIN"), window);
    QCOMPARE(sendTo(window, 0xC001, 0, 0, 5000).answer, LRESULT(7));

    platform::WindowHost rival;
    QVERIFY(!rival.create(L"UIPCMAIN", answerWith(8)));
    QCOMPARE(sendTo(window, 0xC001, 0, 0, 5000).answer, LRESULT(7));

    host.destroy();
    QVERIFY(!host.exists());
    QVERIFY(!QFileInfo::exists(windowSocket("UIPCMAIN")));
    QCOMPARE(findWindow(L"UIPCMAIN"), nullptr);
    QCOMPARE(sendTo(window, 0xC001, 0, 0, 5000).error, ERROR_INVALID_WINDOW_HANDLE);

    QVERIFY(rival.create(L"UIPCMAIN", answerWith(8)));
    QVERIFY(findWindow(L"UIPCMAIN"));
    QCOMPARE(sendTo(findWindow(L"UIPCMAIN"), 0xC001, 0, 0, 5000).answer, LRESULT(8));
}

void tst_Platform::staleSocketIsNoWindow()
{
    QVERIFY(leaveStaleSocket(windowSocket("FS98MAIN")));
    QCOMPARE(findWindow(L"FS98MAIN"), nullptr);

    platform::WindowHost host;
    QVERIFY(host.create(L"FS98MAIN", answerWith(3)));
    const HWND window = findWindow(L"FS98MAIN");
    QVERIFY(window);
    QCOMPARE(sendTo(window, 0xC001, 0, 0, 5000).answer, LRESULT(3));
}

void tst_Platform::windowsOfTwoClassesStayApart()
{
    platform::WindowHost first;
    platform::WindowHost second;
    QVERIFY(first.create(L"UIPCMAIN", answerWith(1)));
    QVERIFY(second.create(L"FS98MAIN", answerWith(2)));

    const HWND firstWindow = findWindow(L"UIPCMAIN");
    const HWND secondWindow = findWindow(L"FS98MAIN");
    QVERIFY(firstWindow && secondWindow);
    QVERIFY(firstWindow != secondWindow);
    QCOMPARE(sendTo(firstWindow, 0xC001, 0, 0, 5000).answer, LRESULT(1));
    QCOMPARE(sendTo(secondWindow, 0xC001, 0, 0, 5000).answer, LRESULT(2));

    first.destroy();
    QCOMPARE(findWindow(L"UIPCMAIN"), nullptr);
    QCOMPARE(findWindow(L"FS98MAIN"), secondWindow);
}

void tst_Platform::messageNumbersAreStableAndDistinct()
{
    const std::vector<std::wstring> names = {L"FsasmLib:IPC", L"FsasmLib:IPC2", L"WM_HALVANE", L"Zürich ✈"};
    std::set<UINT> seen;
    for (const std::wstring &name : names) {
        const UINT number = RegisterWindowMessageW(name.c_str());
        QVERIFY2(number >= 0xC000 && number <= 0xFFFF, qPrintable(QString::number(number, 16)));
        QCOMPARE(RegisterWindowMessageW(name.c_str()), number);
        seen.insert(number);
    }
    QCOMPARE(seen.size(), names.size());
    // As on Windows, the case of the name does not matter.
    QCOMPARE(RegisterWindowMessageW(L"fsasmlib:ipc"), RegisterWindowMessageW(L"FsasmLib:IPC"));
    QCOMPARE(RegisterWindowMessageW(L""), UINT(0));
}

void tst_Platform::atomsResolveUntilLastDelete()
{
    const ATOM atom = GlobalAddAtomW(L"FsasmLib:IPC:1A2B:1");
    QVERIFY(atom >= 0xC000);
    const ATOM other = GlobalAddAtomW(L"FsasmLib:IPC:1A2B:2");
    QVERIFY(other >= 0xC000);
    QVERIFY(other != atom);
    QCOMPARE(GlobalAddAtomW(L"FsasmLib:IPC:1A2B:1"), atom);

    wchar_t name[256];
    QCOMPARE(GlobalGetAtomNameW(atom, name, 256), UINT(19));
    QCOMPARE(QString::fromWCharArray(name), QStringLiteral("FsasmLib:IPC:1A2B:1"));

    // Added twice, so it takes two deletes to go.
    QCOMPARE(GlobalDeleteAtom(atom), ATOM(0));
    QCOMPARE(GlobalGetAtomNameW(atom, name, 256), UINT(19));
    QCOMPARE(GlobalDeleteAtom(atom), ATOM(0));
    QCOMPARE(GlobalGetAtomNameW(atom, name, 256), UINT(0));
    QCOMPARE(GlobalDeleteAtom(atom), atom);

    QCOMPARE(GlobalGetAtomNameW(other, name, 256), UINT(19));
    QCOMPARE(QString::fromWCharArray(name), QStringLiteral("FsasmLib:IPC:1A2B:2"));

    // Another session has a table of its own.
    QTemporaryDir elsewhere;
    qputenv("HALVANE_DESKTOP", QFile::encodeName(elsewhere.path()));
    QCOMPARE(GlobalGetAtomNameW(other, name, 256), UINT(0));
    qputenv("HALVANE_DESKTOP", QFile::encodeName(m_session->path()));
    QCOMPARE(GlobalGetAtomNameW(other, name, 256), UINT(19));
}

// Resolving reads the table from memory while its file is the same; a table another process
// wrote since is read again, even when it is as long as the old one.
void tst_Platform::atomTableReplacedElsewhereIsSeen()
{
    const ATOM atom = GlobalAddAtomW(L"FsasmLib:IPC:1A2B:1");
    wchar_t name[256];
    QCOMPARE(GlobalGetAtomNameW(atom, name, 256), UINT(19));
    QCOMPARE(QString::fromWCharArray(name), QStringLiteral("FsasmLib:IPC:1A2B:1"));

    const QString tablePath = QString::fromStdString(platform::desktopFolder()) + QStringLiteral("/atoms");
    QFile table(tablePath);
    QVERIFY(table.open(QIODevice::ReadOnly));
    QByteArray text = table.readAll();
    table.close();
    const QByteArray oldName = QByteArray("FsasmLib:IPC:1A2B:1").toHex();
    const QByteArray newName = QByteArray("FsasmLib:IPC:1A2B:7").toHex();
    QVERIFY(text.contains(oldName));
    text.replace(oldName, newName);
    QSaveFile replaced(tablePath);
    QVERIFY(replaced.open(QIODevice::WriteOnly));
    replaced.write(text);
    QVERIFY(replaced.commit());
    QCOMPARE(GlobalGetAtomNameW(atom, name, 256), UINT(19));
    QCOMPARE(QString::fromWCharArray(name), QStringLiteral("FsasmLib:IPC:1A2B:7"));

    QVERIFY(QFile::remove(tablePath));
    QCOMPARE(GlobalGetAtomNameW(atom, name, 256), UINT(0));
}

// A session folder removed and made again (a restarted desktop) is used again: its window is
// found and answers, its atoms resolve from its own table.
void tst_Platform::sessionMadeAgainIsFound()
{
    const ATOM before = GlobalAddAtomW(L"FsasmLib:IPC:1A2B:1");
    wchar_t name[256];
    QCOMPARE(GlobalGetAtomNameW(before, name, 256), UINT(19));
    {
        platform::WindowHost host;
        QVERIFY(host.create(L"UIPCMAIN", answerWith(7)));
        QCOMPARE(sendTo(findWindow(L"UIPCMAIN"), 0xC001, 0, 0, 5000).answer, LRESULT(7));
    }
    QVERIFY(QDir(m_session->path()).removeRecursively());

    platform::WindowHost restarted;
    QVERIFY(restarted.create(L"UIPCMAIN", answerWith(8)));
    const HWND window = findWindow(L"UIPCMAIN");
    QVERIFY(window);
    QCOMPARE(sendTo(window, 0xC001, 0, 0, 5000).answer, LRESULT(8));
    const ATOM after = GlobalAddAtomW(L"FsasmLib:IPC:3C4D:2");
    QVERIFY(after != 0);
    QCOMPARE(GlobalGetAtomNameW(after, name, 256), UINT(19));
    QCOMPARE(QString::fromWCharArray(name), QStringLiteral("FsasmLib:IPC:3C4D:2"));
}

void tst_Platform::atomNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<QString>("resolved");

    QTest::newRow("non-ascii") << QStringLiteral("Zürich ✈ 1") << 256 << QStringLiteral("Zürich ✈ 1");
    QTest::newRow("spaces and newline") << QStringLiteral("a b\nc") << 256 << QStringLiteral("a b\nc");
    QTest::newRow("longest") << QString(255, 'x') << 256 << QString(255, 'x');
    QTest::newRow("short buffer truncates") << QStringLiteral("FsasmLib:IPC") << 5 << QStringLiteral("Fsas");
    QTest::newRow("too long") << QString(256, 'x') << 512 << QString();
    QTest::newRow("empty") << QString() << 256 << QString();
}

void tst_Platform::atomNames()
{
    QFETCH(QString, name);
    QFETCH(int, bufferSize);
    QFETCH(QString, resolved);

    const ATOM atom = GlobalAddAtomW(name.toStdWString().c_str());
    QCOMPARE(atom != 0, !resolved.isEmpty());
    if (!atom)
        return;
    std::vector<wchar_t> buffer(static_cast<std::size_t>(bufferSize), L'#');
    QCOMPARE(GlobalGetAtomNameW(atom, buffer.data(), bufferSize), UINT(resolved.size()));
    QCOMPARE(buffer[static_cast<std::size_t>(resolved.size())], L'\0');
    QCOMPARE(QString::fromWCharArray(buffer.data()), resolved);
    QCOMPARE(GlobalDeleteAtom(atom), ATOM(0));
}

void tst_Platform::mappingOfExistingNameIsShared()
{
    const wchar_t *name = L"FsasmLib:IPC:1A2B:1";
    SetLastError(ERROR_INVALID_PARAMETER);
    HANDLE creator = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 32768, name);
    QVERIFY(creator);
    QCOMPARE(GetLastError(), ERROR_SUCCESS);
    auto *first = static_cast<unsigned char *>(MapViewOfFile(creator, FILE_MAP_WRITE, 0, 0, 0));
    QVERIFY(first);
    QCOMPARE(first[32767], static_cast<unsigned char>(0));
    std::memcpy(first, "halvane", 7);

    HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 32768, name);
    QVERIFY(again);
    QCOMPARE(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE opened = OpenFileMappingW(FILE_MAP_WRITE, 0, name);
    QVERIFY(opened);
    auto *second = static_cast<unsigned char *>(MapViewOfFile(again, FILE_MAP_WRITE, 0, 0, 0));
    auto *third = static_cast<unsigned char *>(MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 0));
    QVERIFY(second && third);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(second), 7), QByteArray("halvane"));
    third[32767] = 0x5A;
    QCOMPARE(first[32767], static_cast<unsigned char>(0x5A));

    // As on Windows, the name lives while any handle is open, the creator's or not; the last
    // one takes it away, and the views stay usable.
    QVERIFY(CloseHandle(creator));
    QVERIFY(!CloseHandle(creator));
    QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE late = OpenFileMappingW(FILE_MAP_WRITE, 0, name);
    QVERIFY(late);
    QVERIFY(CloseHandle(late));
    QVERIFY(CloseHandle(again));
    QVERIFY(CloseHandle(opened));
    SetLastError(ERROR_SUCCESS);
    QCOMPARE(OpenFileMappingW(FILE_MAP_WRITE, 0, name), nullptr);
    QCOMPARE(GetLastError(), ERROR_FILE_NOT_FOUND);
    first[0] = 'H';
    QCOMPARE(second[0], static_cast<unsigned char>('H'));

    HANDLE fresh = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 32768, name);
    QVERIFY(fresh);
    QCOMPARE(GetLastError(), ERROR_SUCCESS);
    auto *fourth = static_cast<unsigned char *>(MapViewOfFile(fresh, FILE_MAP_WRITE, 0, 0, 0));
    QVERIFY(fourth);
    QCOMPARE(fourth[0], static_cast<unsigned char>(0));

    for (void *view : {static_cast<void *>(first), static_cast<void *>(second), static_cast<void *>(third),
                       static_cast<void *>(fourth)})
        QVERIFY(UnmapViewOfFile(view));
    QVERIFY(!UnmapViewOfFile(first));
    QVERIFY(CloseHandle(fresh));
}

void tst_Platform::mappingNamesStayApart_data()
{
    QTest::addColumn<QString>("firstName");
    QTest::addColumn<QString>("secondName");
    QTest::addColumn<bool>("otherSession");

    QTest::newRow("slash and its escape") << "a/b" << "a%2fb" << false;
    QTest::newRow("slash and underscore") << "a/b" << "a_b" << false;
    QTest::newRow("dot and its escape") << "." << "%2e" << false;
    QTest::newRow("case") << "Block" << "block" << false;
    QTest::newRow("long, differing at the end") << QString(300, 'x') + "1" << QString(300, 'x') + "2" << false;
    QTest::newRow("same name, two sessions") << "FsasmLib:IPC:1:1" << "FsasmLib:IPC:1:1" << true;
}

void tst_Platform::mappingNamesStayApart()
{
    QFETCH(QString, firstName);
    QFETCH(QString, secondName);
    QFETCH(bool, otherSession);

    HANDLE first = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSmallBlockSize,
                                      firstName.toStdWString().c_str());
    QVERIFY(first);
    QTemporaryDir elsewhere;
    if (otherSession)
        qputenv("HALVANE_DESKTOP", QFile::encodeName(elsewhere.path()));
    HANDLE second = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSmallBlockSize,
                                       secondName.toStdWString().c_str());
    const DWORD error = GetLastError();
    qputenv("HALVANE_DESKTOP", QFile::encodeName(m_session->path()));
    QVERIFY(second);
    QCOMPARE(error, ERROR_SUCCESS);
    QVERIFY(CloseHandle(first));
    QVERIFY(CloseHandle(second));
}

void tst_Platform::send_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<LRESULT>("returned");
    QTest::addColumn<DWORD>("error");
    QTest::addColumn<int>("handlerCalls");

    QTest::newRow("answered") << "live" << true << LRESULT(1) << ERROR_SUCCESS << 1;
    QTest::newRow("never answered") << "live" << false << LRESULT(0) << ERROR_TIMEOUT << 1;
    QTest::newRow("destroyed window") << "destroyed" << true << LRESULT(0) << ERROR_INVALID_WINDOW_HANDLE << 0;
    QTest::newRow("no window handle") << "bogus" << true << LRESULT(0) << ERROR_INVALID_WINDOW_HANDLE << 0;
}

void tst_Platform::send()
{
    QFETCH(QString, window);
    QFETCH(bool, answers);
    QFETCH(LRESULT, returned);
    QFETCH(DWORD, error);
    QFETCH(int, handlerCalls);

    struct Received
    {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::mutex mutex;
    std::vector<Received> received;
    platform::WindowHost host;
    QVERIFY(host.create(L"UIPCMAIN", [&](UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back({message, wParam, lParam});
        if (!answers)
            return std::nullopt;
        return -2;
    }));
    HWND handle = findWindow(L"UIPCMAIN");
    QVERIFY(handle);
    if (window == "destroyed")
        host.destroy();
    else if (window == "bogus")
        handle = reinterpret_cast<HWND>(std::uintptr_t(0x1234));

    const WPARAM wParam = 0xFEDCBA9876543210ull;
    const LPARAM lParam = -0x123456789;
    const SendOutcome outcome = sendTo(handle, 0xC0DE, wParam, lParam, answers ? 5000 : 100);
    QCOMPARE(outcome.returned, returned);
    QCOMPARE(outcome.error, error);
    if (returned)
        QCOMPARE(outcome.answer, LRESULT(-2));
    // A message the sender gave up on may reach the handler only afterwards.
    const auto calls = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return int(received.size());
    };
    QTRY_COMPARE(calls(), handlerCalls);
    host.destroy();

    QCOMPARE(int(received.size()), handlerCalls);
    for (const Received &message : received) {
        QCOMPARE(message.message, UINT(0xC0DE));
        QCOMPARE(message.wParam, wParam);
        QCOMPARE(message.lParam, lParam);
    }
}

void tst_Platform::destroyEndsAWaitingSend()
{
    std::atomic<bool> called{false};
    platform::WindowHost host;
    QVERIFY(host.create(L"UIPCMAIN", [&](UINT, WPARAM, LPARAM) -> std::optional<LRESULT> {
        called = true;
        return std::nullopt;
    }));
    const HWND window = findWindow(L"UIPCMAIN");
    QVERIFY(window);

    // The time-out is far beyond the test's patience: only the window going away ends this send.
    SendOutcome outcome;
    std::thread sender([&] { outcome = sendTo(window, 0xC001, 0, 0, 600000); });
    QTRY_VERIFY(called.load());
    host.destroy();
    sender.join();

    QCOMPARE(outcome.returned, LRESULT(0));
    QCOMPARE(outcome.error, ERROR_INVALID_WINDOW_HANDLE);
}

void tst_Platform::hostOutlivesASenderThatGaveUp()
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    platform::WindowHost host;
    QVERIFY(host.create(L"UIPCMAIN", [&](UINT, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        ++calls;
        released.wait();
        return static_cast<LRESULT>(wParam);
    }));
    const HWND window = findWindow(L"UIPCMAIN");
    QVERIFY(window);

    QCOMPARE(sendTo(window, 0xC001, 1, 0, 50).error, ERROR_TIMEOUT);
    // The late answer goes to a closed socket: EPIPE, which must not become SIGPIPE.
    release.set_value();
    const SendOutcome next = sendTo(window, 0xC001, 2, 0, 10000);
    QCOMPARE(next.returned, LRESULT(1));
    QCOMPARE(next.answer, LRESULT(2));
    QCOMPARE(calls.load(), 2);
}

void tst_Platform::concurrentSendersAreAnsweredOneAtATime()
{
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<int> calls{0};
    platform::WindowHost host;
    QVERIFY(host.create(L"UIPCMAIN", [&](UINT, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        const int now = ++inside;
        int most = mostInside.load();
        while (now > most && !mostInside.compare_exchange_weak(most, now)) {
        }
        ++calls;
        // Stay a moment, so that an overlapping call would be seen.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --inside;
        return static_cast<LRESULT>(wParam * 1000 + static_cast<WPARAM>(lParam));
    }));

    constexpr int kSenders = 8;
    constexpr int kMessagesEach = 25;
    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([&, sender] {
            const HWND window = findWindow(L"UIPCMAIN");
            for (int n = 0; n < kMessagesEach; ++n) {
                const SendOutcome outcome = sendTo(window, 0xC001, WPARAM(sender), LPARAM(n), 30000);
                if (!outcome.returned || outcome.answer != sender * 1000 + n)
                    ++wrongAnswers;
            }
        });
    }
    for (std::thread &sender : senders)
        sender.join();

    QCOMPARE(wrongAnswers.load(), 0);
    QCOMPARE(calls.load(), kSenders * kMessagesEach);
    QCOMPARE(mostInside.load(), 1);
}

void tst_Platform::lastErrorIsPerThread()
{
    SetLastError(ERROR_TIMEOUT);
    DWORD seenByOther = 0xFFFFFFFF;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    });
    other.join();
    QCOMPARE(seenByOther, ERROR_SUCCESS);
    QCOMPARE(GetLastError(), ERROR_TIMEOUT);
}

void tst_Platform::hostInAnotherProcess()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {kChildHostArgument, QStringLiteral("UIPCMAIN")});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 30000);
    const QList<QByteArray> ready = child.readLine().trimmed().split(' ');
    QCOMPARE(ready.value(0), QByteArray("ready"));
    QCOMPARE(ready.value(1).toUInt(), RegisterWindowMessageW(L"FsasmLib:IPC"));

    const HWND window = findWindow(L"UIPCMAIN");
    QVERIFY(window);
    const wchar_t *name = L"FsasmLib:IPC:2A:1";
    const ATOM atom = GlobalAddAtomW(name);
    QVERIFY(atom);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 32768, name);
    QVERIFY(mapping);
    auto *view = static_cast<unsigned char *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    QVERIFY(view);
    const std::uint32_t before = 41;
    std::memcpy(view, &before, sizeof before);

    const SendOutcome outcome = sendTo(window, RegisterWindowMessageW(L"FsasmLib:IPC"), atom, 0, 30000);
    QCOMPARE(outcome.returned, LRESULT(1));
    QCOMPARE(outcome.answer, LRESULT(std::wcslen(name)));
    std::uint32_t after = 0;
    std::memcpy(&after, view, sizeof after);
    QCOMPARE(after, std::uint32_t(42));

    // Killed, the child leaves its socket file behind; that is no window.
    child.kill();
    QVERIFY(child.waitForFinished(30000));
    QVERIFY(QFileInfo::exists(windowSocket("UIPCMAIN")));
    QCOMPARE(findWindow(L"UIPCMAIN"), nullptr);
    QCOMPARE(sendTo(window, 0xC001, 0, 0, 5000).error, ERROR_INVALID_WINDOW_HANDLE);
    platform::WindowHost successor;
    QVERIFY(successor.create(L"UIPCMAIN", answerWith(5)));
    QCOMPARE(sendTo(findWindow(L"UIPCMAIN"), 0xC001, 0, 0, 5000).answer, LRESULT(5));

    QVERIFY(UnmapViewOfFile(view));
    QVERIFY(CloseHandle(mapping));
    QCOMPARE(GlobalDeleteAtom(atom), ATOM(0));
}

void tst_Platform::blockOfExitedProcessIsGone()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {kChildBlockArgument, QStringLiteral("FsasmLib:IPC:1:1")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);

    SetLastError(ERROR_SUCCESS);
    QCOMPARE(OpenFileMappingW(FILE_MAP_WRITE, 0, L"FsasmLib:IPC:1:1"), nullptr);
    QCOMPARE(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// As a Qt 5 thread does: it says it has finished (QThread::wait() returns), then still runs its
// own teardown. The wait is over only once the thread is gone, and never past its bound.
void tst_Platform::waitOutlastsADetachedThreadsTeardown()
{
    const int before = threadCountNow();
    std::promise<void> finished;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread([&finished, released] {
        finished.set_value();
        released.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }).detach();
    finished.get_future().wait();

    QCOMPARE(threadCountNow(), before + 1);
    QVERIFY(!waitForThreadCountAtMost(before, 50));
    release.set_value();
    QVERIFY(waitForThreadCountAtMost(before, 5000));
    QCOMPARE(threadCountNow(), before);
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], kChildHostArgument) == 0)
        return runChildHost(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], kChildBlockArgument) == 0)
        return runChildBlock(argv[2]);
    QCoreApplication app(argc, argv);
    tst_Platform test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_platform.moc"
