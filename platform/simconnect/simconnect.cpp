/*
 * Implements a SimConnect client over a stream socket: loopback TCP on Windows, a Unix socket in
 * the desktop folder elsewhere. SimConnect_Open connects, sends the Open call and registers a Link
 * under an integer handle; each later call finds the link, serialises its arguments with Writer
 * under the link's mutex and sends the whole packet within a timeout. Incoming bytes are split
 * into size-prefixed records, checked by acceptRecord and queued; SimConnect_GetNextDispatch hands
 * them out one at a time and, once the stream ends, a single synthesized quit record. With an
 * event handle a background thread reads too and signals the event whenever a record waits.
 */
#include "simconnect.h"

#include "simconnectwire.h"
#include "winapi.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include "desktopsession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using simconnectwire::Writer;

namespace {

// The socket calls that differ between the two systems. Windows sockets are made non-blocking
// once, so no call there takes flags for it.
#ifdef _WIN32
using Socket = SOCKET;
using PollEntry = WSAPOLLFD;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kShutBoth = SD_BOTH;
constexpr int kShutSend = SD_SEND;
constexpr int kSendFlags = 0;
constexpr int kReceiveFlags = 0;
void closeSocket(Socket socket) { ::closesocket(socket); }
// WSAPoll takes a ULONG count where poll takes nfds_t, so both sit behind one signature.
int pollSockets(PollEntry *entries, int count, int timeoutMs) { return ::WSAPoll(entries, ULONG(count), timeoutMs); }
bool interrupted() { return ::WSAGetLastError() == WSAEINTR; }
bool wouldBlock() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }
#else
using Socket = int;
using PollEntry = pollfd;
constexpr Socket kNoSocket = -1;
constexpr int kShutBoth = SHUT_RDWR;
constexpr int kShutSend = SHUT_WR;
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; MSG_DONTWAIT makes each call non-blocking
// without changing the descriptor's flags.
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
constexpr int kReceiveFlags = MSG_DONTWAIT;
void closeSocket(Socket socket) { ::close(socket); }
int pollSockets(PollEntry *entries, int count, int timeoutMs) { return ::poll(entries, nfds_t(count), timeoutMs); }
bool interrupted() { return errno == EINTR; }
bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
#endif

// What wakes the background reader to stop.
#ifdef _WIN32
// Winsock polls sockets only, so the reader looks for its stop between short waits.
class ReaderStop
{
public:
    bool open() { return true; }
    void close() {}
    void signal() { m_stop = true; }
    // True once stopped: waits for the socket to be readable (a full queue: for a slice).
    bool wait(Socket socket, bool full)
    {
        constexpr int kSliceMs = 20;
        // On a poll error other than an interrupt the reader gives up as if stopped; otherwise it
        // returns to check m_stop after at most one slice.
        PollEntry entry{socket, POLLIN, 0};
        if (full)
            ::Sleep(10);
        else if (pollSockets(&entry, 1, kSliceMs) < 0 && !interrupted())
            return true;
        return m_stop;
    }

private:
    std::atomic<bool> m_stop{false};
};
#else
class ReaderStop
{
public:
    // A non-blocking pipe lets poll wait on the socket and the stop at once; signal never blocks,
    // and the byte is never drained, so the pipe stays readable once signalled.
    bool open() { return ::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) == 0; }
    void close()
    {
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    void signal()
    {
        const char stop = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_pipe[1], &stop, 1);
    }
    // True once stopped: waits for the socket to be readable (a full queue: only for the stop,
    // a slice at a time).
    bool wait(Socket socket, bool full)
    {
        pollfd p[2] = {{m_pipe[0], POLLIN, 0}, {socket, POLLIN, 0}};
        // With a full queue only the pipe is polled, for 10 ms, since the socket would report
        // readable at once; otherwise both wait with no timeout.
        if (::poll(p, full ? 1 : 2, full ? 10 : -1) < 0 && errno != EINTR)
            return true;
        return p[0].revents != 0;
    }

private:
    int m_pipe[2] = {-1, -1};
};
#endif

// A peer that stops reading must not hold a caller forever.
constexpr int kSendTimeoutMs = 2000;
// A peer that floods is read no further until the client catches up.
constexpr std::size_t kMaxQueuedRecords = 1024;

using Record = std::vector<char>;

// Packed layouts; the string fixes below rely on where the strings end.
static_assert(sizeof(SIMCONNECT_RECV) == 12, "record base");
static_assert(sizeof(SIMCONNECT_RECV_OPEN) == 12 + 256 + 10 * 4, "open record");
static_assert(sizeof(SIMCONNECT_RECV_SYSTEM_STATE) == 12 + 12 + MAX_PATH, "system state ends in its text");
static_assert(sizeof(SIMCONNECT_RECV_WEATHER_OBSERVATION) == 12 + 4 + 1, "observation text starts at 16");
static_assert(sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) == 12 + 8 * 4, "object data");

// The fixed part each known record type must have before its fields can be read; unknown types
// need only the common header.
std::size_t minimumSize(DWORD id)
{
    switch (id) {
    case SIMCONNECT_RECV_ID_EXCEPTION: return sizeof(SIMCONNECT_RECV_EXCEPTION);
    case SIMCONNECT_RECV_ID_OPEN: return sizeof(SIMCONNECT_RECV_OPEN);
    case SIMCONNECT_RECV_ID_EVENT: return sizeof(SIMCONNECT_RECV_EVENT);
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA: return sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA);
    case SIMCONNECT_RECV_ID_WEATHER_OBSERVATION:
        return sizeof(SIMCONNECT_RECV_WEATHER_OBSERVATION);
    case SIMCONNECT_RECV_ID_SYSTEM_STATE: return sizeof(SIMCONNECT_RECV_SYSTEM_STATE);
    default: return sizeof(SIMCONNECT_RECV);
    }
}

// False for a record that cannot be handed out; otherwise its strings end inside it.
bool acceptRecord(Record &record)
{
    if (record.size() < sizeof(SIMCONNECT_RECV))
        return false;
    SIMCONNECT_RECV head;
    std::memcpy(&head, record.data(), sizeof head);
    // The record's own size field must match the frame it arrived in exactly, so a record never
    // claims bytes beyond its buffer.
    if (head.dwSize != record.size() || record.size() < minimumSize(head.dwID))
        return false;
    switch (head.dwID) {
    case SIMCONNECT_RECV_ID_OPEN:
        // The application name starts right after the 12-byte header and is 256 bytes, so byte 267
        // is forced to 0.
        record[sizeof(SIMCONNECT_RECV) + sizeof(SIMCONNECT_RECV_OPEN::szApplicationName) - 1] = 0;
        break;
    case SIMCONNECT_RECV_ID_SYSTEM_STATE:
        record[sizeof(SIMCONNECT_RECV_SYSTEM_STATE) - 1] = 0;
        break;
    case SIMCONNECT_RECV_ID_WEATHER_OBSERVATION:
        record.back() = 0; // the text may fill the record; its last byte then ends it
        break;
    default:
        break;
    }
    return true;
}

struct Link
{
    // Owns the socket: the destructor joins the reader first, because that thread uses this
    // object, then closes the descriptor.
    explicit Link(Socket socket) : fd(socket) {}
    ~Link()
    {
        stopReader();
        closeSocket(fd);
    }

    // Everything below under mutex.
    std::mutex mutex;
    const Socket fd;
    bool broken = false;       // no more calls: the peer is gone or does not take them
    bool ended = false;        // nothing more to read: end of stream, or a stream beyond repair
    bool closed = false;       // SimConnect_Close was called
    bool quitDelivered = false;
    DWORD lastPacketId = 0;
    // Bytes received but not yet split into whole records.
    std::vector<char> input;
    std::deque<Record> queue;
    // Kept alive so the pointer GetNextDispatch returned stays valid until the next dispatch or
    // Close replaces or clears it.
    Record current; // the record last handed out

    // Used when the stream can no longer be trusted: buffered bytes are dropped and both
    // directions are shut.
    void endLink()
    {
        broken = true;
        ended = true;
        input.clear();
        ::shutdown(fd, kShutBoth);
    }

    // Records that came before the peer left are still handed out.
    void stopSending(bool peerGone)
    {
        broken = true;
        if (peerGone)
            ::shutdown(fd, kShutSend);
        else
            endLink();
    }

    // False with peerGone set when the peer closed, clear when it stopped taking data.
    bool sendAll(const std::vector<char> &packet, bool &peerGone)
    {
        // The deadline covers the whole packet, not each send; e.g. a peer that takes half and
        // then stalls fails two seconds after the first call.
        peerGone = false;
        std::size_t sent = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
        while (sent < packet.size()) {
            // The int cast is bounded because sendPacket rejects packets above kMaxPacket before
            // calling this.
            const auto n = ::send(fd, packet.data() + sent, static_cast<int>(packet.size() - sent), kSendFlags);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && interrupted())
                continue;
            if (n < 0 && wouldBlock()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
                PollEntry p{fd, POLLOUT, 0};
                // A poll error or a spent deadline ends the wait as a stalled peer, with peerGone
                // still false.
                if (left > 0 && pollSockets(&p, 1, static_cast<int>(left)) >= 0)
                    continue;
                return false;
            }
            // Zero bytes or any other error is taken as the peer having gone.
            peerGone = true;
            return false;
        }
        return true;
    }

    // Takes what the socket holds without waiting and splits it into records.
    void readAvailable()
    {
        char buffer[16384];
        // Stops at kMaxQueuedRecords so a flooding peer cannot grow the queue without bound; the
        // rest stays in the socket.
        while (!ended && queue.size() < kMaxQueuedRecords) {
            const auto n = ::recv(fd, buffer, sizeof buffer, kReceiveFlags);
            if (n > 0) {
                input.insert(input.end(), buffer, buffer + n);
                splitRecords();
                continue;
            }
            if (n < 0 && interrupted())
                continue;
            if (n < 0 && wouldBlock())
                return;
            // Reached on end of stream (n == 0) or a real error.
            endLink(); // a partial record left in input never completes

        }
    }

    void splitRecords()
    {
        std::size_t at = 0;
        // Each frame is a 4-byte size in host byte order followed by that many bytes; e.g. 10
        // buffered bytes announcing 12 stay until the rest arrive.
        while (input.size() - at >= sizeof(std::uint32_t)) {
            std::uint32_t size = 0;
            std::memcpy(&size, input.data() + at, sizeof size);
            if (size > simconnectwire::kMaxPacket) {
                endLink(); // no way to find the next packet boundary
                return;
            }
            if (input.size() - at - sizeof size < size)
                break;
            const char *begin = input.data() + at + sizeof size;
            Record record(begin, begin + size);
            // A rejected record is still consumed, so the frames after it are read normally.
            if (acceptRecord(record))
                queue.push_back(std::move(record));
            at += sizeof size + size;
        }
        // Only whole frames are removed; a partial tail stays for the next recv.
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // An ended stream is ready once more to deliver its quit record, unless the client already
    // closed.
    bool ready() const { return !queue.empty() || (ended && !quitDelivered && !closed); }

    // With an event handle the library reads in the background, as the real one does, and
    // signals the handle whenever a message is waiting. The thread holds no reference to the
    // link: whoever drops the last one stops it.
    void startReader(HANDLE signal)
    {
        // Without an event, or if the pipe cannot be made, no thread starts and records are read
        // only inside GetNextDispatch.
        if (!signal || !stop.open())
            return;
        event = signal;
        reader = std::thread([this] { readInBackground(); });
    }

    void stopReader()
    {
        if (!reader.joinable())
            return;
        // The thread may be blocked in poll, so it is woken through the stop before the join.
        stop.signal();
        reader.join();
        stop.close();
    }

    void readInBackground()
    {
        for (;;) {
            bool signal = false;
            bool full = false;
            bool over = false;
            {
                // Reading and the checks happen under the link's mutex; SetEvent and the wait
                // happen outside it so client calls are not held up.
                std::lock_guard<std::mutex> lock(mutex);
                readAvailable();
                signal = ready();
                full = queue.size() >= kMaxQueuedRecords;
                over = ended || closed;
            }
            if (signal)
                SetEvent(event);
            // Once ended or closed no more bytes can come, so after the last signal the thread
            // ends on its own.
            if (over)
                return;
            // A full queue is read on once the client has taken some; until then the socket
            // stays readable, so it is not waited for.
            if (stop.wait(fd, full))
                return;
        }
    }

    HANDLE event = nullptr;
    ReaderStop stop;
    std::thread reader;
};

// Guards only the handle map and counter; each link's state is guarded by its own mutex.
std::mutex g_registryMutex;
std::unordered_map<std::uintptr_t, std::shared_ptr<Link>> g_links;
// Handles start at 1 and only count up, so 0 is never issued and a closed handle is never reused.
std::uintptr_t g_nextHandle = 1;

std::shared_ptr<Link> find(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    const auto it = g_links.find(reinterpret_cast<std::uintptr_t>(handle));
    // Returns a shared copy, so a link stays alive for a call in progress even while Close removes
    // it.
    return it == g_links.end() ? nullptr : it->second;
}

HRESULT sendPacket(Link &link, simconnectwire::Call code, const std::function<void(Writer &)> &arguments)
{
    if (link.broken || link.closed)
        return E_FAIL;
    Writer writer;
    // The packet carries the next id, but lastPacketId moves only after the whole packet went out,
    // so a failed send leaves it unchanged.
    writer.word(link.lastPacketId + 1);
    writer.word(code);
    arguments(writer);
    // Too large a packet fails before anything is sent, leaving the link usable.
    if (writer.size() > simconnectwire::kMaxPacket)
        return E_FAIL;
    bool peerGone = false;
    if (!link.sendAll(writer.packet(), peerGone)) {
        link.stopSending(peerGone);
        return E_FAIL;
    }
    ++link.lastPacketId;
    return S_OK;
}

HRESULT call(HANDLE handle, simconnectwire::Call code, const std::function<void(Writer &)> &arguments)
{
    const std::shared_ptr<Link> link = find(handle);
    if (!link)
        return E_FAIL;
    std::lock_guard<std::mutex> lock(link->mutex);
    return sendPacket(*link, code, arguments);
}

#ifdef _WIN32
// The simulator's port from HALVANE_SIMCONNECT_PORT; 0 when it names none.
unsigned short simulatorPort()
{
    char text[16] = {};
    const DWORD length = ::GetEnvironmentVariableA("HALVANE_SIMCONNECT_PORT", text, sizeof text);
    // A length of 16 or more means the value did not fit the buffer, and 0 means it is unset.
    if (length == 0 || length >= sizeof text)
        return 0;
    unsigned long port = 0;
    for (DWORD i = 0; i < length; ++i) {
        // Digits only, checked as it goes: e.g. "500" gives 500, "65536" or "5a" give 0, and so
        // does "0".
        if (text[i] < '0' || text[i] > '9' || (port = port * 10 + unsigned(text[i] - '0')) > 65535)
            return 0;
    }
    return static_cast<unsigned short>(port);
}

Socket connectToSimulator()
{
    // The static initialiser runs WSAStartup once, even with several threads opening at the same
    // time.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    const unsigned short port = simulatorPort();
    if (!started || port == 0)
        return kNoSocket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    // Only the loopback address is ever contacted.
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    const Socket socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == kNoSocket)
        return kNoSocket;
    // Calls and answers are small and go one at a time: none waits to be sent with the next.
    const BOOL noDelay = TRUE;
    u_long nonBlocking = 1;
    // The connect runs while the socket still blocks; the socket turns non-blocking only once
    // connected.
    if (::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof noDelay) != 0
        || ::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        closeSocket(socket);
        return kNoSocket;
    }
    return socket;
}
#else
Socket connectToSimulator()
{
    const std::string path = platform::desktopFolder() + "/" + simconnectwire::kSocketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so a length equal to sun_path's size is
    // refused.
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    // The non-blocking flag is added to the descriptor's existing flags after connecting.
    if (result != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
#endif

} // namespace

HRESULT SimConnect_Open(HANDLE *phSimConnect, const char *szName, HWND, DWORD, HANDLE hEventHandle,
                        DWORD ConfigIndex)
{
    if (!phSimConnect)
        return E_FAIL;
    const Socket fd = connectToSimulator();
    if (fd == kNoSocket)
        return E_FAIL;
    // If the Open call fails below, returning drops the only reference and the destructor closes
    // the socket.
    auto link = std::make_shared<Link>(fd);
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        const HRESULT sent = sendPacket(*link, simconnectwire::Open, [&](Writer &w) {
            w.string(szName ? szName : "");
            w.word(ConfigIndex);
        });
        if (sent != S_OK)
            return E_FAIL;
    }
    // The reader starts before the handle is published, so the event can be signalled before the
    // caller sees the handle.
    link->startReader(hEventHandle);
    std::lock_guard<std::mutex> lock(g_registryMutex);
    const std::uintptr_t handle = g_nextHandle++;
    g_links.emplace(handle, std::move(link));
    *phSimConnect = reinterpret_cast<HANDLE>(handle);
    return S_OK;
}

HRESULT SimConnect_Close(HANDLE hSimConnect)
{
    std::shared_ptr<Link> link;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        const auto it = g_links.find(reinterpret_cast<std::uintptr_t>(hSimConnect));
        if (it == g_links.end())
            return E_FAIL;
        // Removed from the registry first, so no new call can find the link; calls that already
        // hold it end up failing once closed is set.
        link = std::move(it->second);
        g_links.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        // The Close call's result is ignored: the link is torn down either way.
        sendPacket(*link, simconnectwire::Close, [](Writer &) {});
        link->closed = true;
        link->queue.clear();
        link->current.clear();
        ::shutdown(link->fd, kShutBoth); // the descriptor itself goes with the last user of the link
    }
    // After Close the library never touches the client's event again.
    link->stopReader();
    return S_OK;
}

HRESULT SimConnect_AddToDataDefinition(HANDLE hSimConnect, DWORD DefineID, const char *DatumName,
                                       const char *UnitsName, SIMCONNECT_DATATYPE DatumType, float fEpsilon,
                                       DWORD DatumID)
{
    return call(hSimConnect, simconnectwire::AddToDataDefinition, [&](Writer &w) {
        w.word(DefineID);
        w.string(DatumName);
        w.string(UnitsName);
        w.word(DatumType);
        w.real(fEpsilon);
        w.word(DatumID);
    });
}

HRESULT SimConnect_ClearDataDefinition(HANDLE hSimConnect, DWORD DefineID)
{
    return call(hSimConnect, simconnectwire::ClearDataDefinition, [&](Writer &w) { w.word(DefineID); });
}

HRESULT SimConnect_SubscribeToSystemEvent(HANDLE hSimConnect, DWORD EventID, const char *SystemEventName)
{
    return call(hSimConnect, simconnectwire::SubscribeToSystemEvent, [&](Writer &w) {
        w.word(EventID);
        w.string(SystemEventName);
    });
}

HRESULT SimConnect_RequestSystemState(HANDLE hSimConnect, DWORD RequestID, const char *szState)
{
    return call(hSimConnect, simconnectwire::RequestSystemState, [&](Writer &w) {
        w.word(RequestID);
        w.string(szState);
    });
}

HRESULT SimConnect_RequestDataOnSimObject(HANDLE hSimConnect, DWORD RequestID, DWORD DefineID,
                                          SIMCONNECT_OBJECT_ID ObjectID, SIMCONNECT_PERIOD Period,
                                          SIMCONNECT_DATA_REQUEST_FLAG Flags, DWORD origin, DWORD interval,
                                          DWORD limit)
{
    return call(hSimConnect, simconnectwire::RequestDataOnSimObject, [&](Writer &w) {
        for (DWORD value : {RequestID, DefineID, ObjectID, DWORD(Period), Flags, origin, interval, limit})
            w.word(value);
    });
}

HRESULT SimConnect_SetDataOnSimObject(HANDLE hSimConnect, DWORD DefineID, SIMCONNECT_OBJECT_ID ObjectID,
                                      SIMCONNECT_DATA_SET_FLAG Flags, DWORD ArrayCount, DWORD cbUnitSize,
                                      void *pDataSet)
{
    // A count of 0 means one element, as in the real API.
    const std::uint64_t total = std::uint64_t(std::max<DWORD>(ArrayCount, 1)) * cbUnitSize;
    if (total > simconnectwire::kMaxPacket || (total > 0 && !pDataSet))
        return E_FAIL;
    return call(hSimConnect, simconnectwire::SetDataOnSimObject, [&](Writer &w) {
        // The caller's ArrayCount goes out unchanged, 0 included.
        for (DWORD value : {DefineID, ObjectID, Flags, ArrayCount, cbUnitSize})
            w.word(value);
        w.blob(pDataSet, static_cast<std::uint32_t>(total));
    });
}

HRESULT SimConnect_GetNextDispatch(HANDLE hSimConnect, SIMCONNECT_RECV **ppData, DWORD *pcbData)
{
    const std::shared_ptr<Link> link = find(hSimConnect);
    if (!link || !ppData)
        return E_FAIL;
    std::lock_guard<std::mutex> lock(link->mutex);
    // Reads here too, so a client without an event handle still receives records.
    link->readAvailable();
    if (!link->queue.empty()) {
        link->current = std::move(link->queue.front());
        link->queue.pop_front();
    } else if (link->ended && !link->quitDelivered) {
        link->quitDelivered = true;
        const SIMCONNECT_RECV_QUIT quit{{sizeof(SIMCONNECT_RECV_QUIT), simconnectwire::kVersionMajor,
                                         SIMCONNECT_RECV_ID_QUIT}};
        link->current.assign(reinterpret_cast<const char *>(&quit),
                             reinterpret_cast<const char *>(&quit) + sizeof quit);
    } else {
        // Nothing to hand out now; the caller retries later.
        return E_FAIL;
    }
    *ppData = reinterpret_cast<SIMCONNECT_RECV *>(link->current.data());
    if (pcbData)
        *pcbData = static_cast<DWORD>(link->current.size());
    return S_OK;
}

HRESULT SimConnect_GetLastSentPacketID(HANDLE hSimConnect, DWORD *pdwError)
{
    const std::shared_ptr<Link> link = find(hSimConnect);
    if (!link || !pdwError)
        return E_FAIL;
    std::lock_guard<std::mutex> lock(link->mutex);
    *pdwError = link->lastPacketId;
    return S_OK;
}

HRESULT SimConnect_Text(HANDLE hSimConnect, SIMCONNECT_TEXT_TYPE type, float fTimeSeconds, DWORD EventID,
                        DWORD cbUnitSize, void *pDataSet)
{
    // A payload above half the packet limit or a null payload with a nonzero size fails before any
    // lookup.
    if (cbUnitSize > simconnectwire::kMaxPacket / 2 || (cbUnitSize > 0 && !pDataSet))
        return E_FAIL;
    return call(hSimConnect, simconnectwire::Text, [&](Writer &w) {
        w.word(type);
        w.real(fTimeSeconds);
        w.word(EventID);
        w.blob(pDataSet, cbUnitSize);
    });
}

HRESULT SimConnect_FlightPlanLoad(HANDLE hSimConnect, const char *szFileName)
{
    return call(hSimConnect, simconnectwire::FlightPlanLoad, [&](Writer &w) { w.string(szFileName); });
}

HRESULT SimConnect_WeatherSetModeTheme(HANDLE hSimConnect, const char *szThemeName)
{
    return call(hSimConnect, simconnectwire::WeatherSetModeTheme, [&](Writer &w) { w.string(szThemeName); });
}

HRESULT SimConnect_WeatherSetModeCustom(HANDLE hSimConnect)
{
    return call(hSimConnect, simconnectwire::WeatherSetModeCustom, [](Writer &) {});
}

HRESULT SimConnect_WeatherSetObservation(HANDLE hSimConnect, DWORD Seconds, const char *szMETAR)
{
    // A null text fails here without the link being looked up.
    if (!szMETAR)
        return E_FAIL;
    return call(hSimConnect, simconnectwire::WeatherSetObservation, [&](Writer &w) {
        w.word(Seconds);
        w.string(szMETAR);
    });
}

HRESULT SimConnect_WeatherRequestObservationAtNearestStation(HANDLE hSimConnect, DWORD RequestID, float lat,
                                                             float lon)
{
    return call(hSimConnect, simconnectwire::WeatherRequestObservationAtNearestStation, [&](Writer &w) {
        w.word(RequestID);
        w.real(lat);
        w.real(lon);
    });
}

HRESULT SimConnect_WeatherCreateStation(HANDLE hSimConnect, DWORD RequestID, const char *szICAO,
                                        const char *szName, float lat, float lon, float alt)
{
    return call(hSimConnect, simconnectwire::WeatherCreateStation, [&](Writer &w) {
        w.word(RequestID);
        w.string(szICAO);
        w.string(szName);
        w.real(lat);
        w.real(lon);
        w.real(alt);
    });
}
