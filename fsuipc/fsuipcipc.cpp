/*
 * Runs request exchanges with FSUIPC over a named shared-memory block. read and write append
 * records to the block; process ends them with a zero word and sends FSUIPC's window a registered
 * message whose parameter is an atom naming the block, then copies each answered read back to the
 * address it was queued with. All link state lives in one function-static Link, so every caller in
 * the process shares one block, one queue and one window. open queues version reads and a
 * library-version write and runs them through process before reporting success. Timing has its own
 * mutex, so it can change while a batch waits.
 */
#include "fsuipcipc.h"

#include "winapi.h"

#include <array>
#include <cstring>
#include <cwchar>

namespace FsuipcIpc {

namespace {

// Every record starts with a kind word. A read header holds kind, offset, size and destination
// reference, a write header kind, offset and size; each is followed by size data bytes.
constexpr std::uint32_t kReadKind = 1;
constexpr std::uint32_t kWriteKind = 2;
constexpr std::uint32_t kReadHeaderSize = 16;
constexpr std::uint32_t kWriteHeaderSize = 12;
// A zero kind word ends the list; fits keeps room for it after every record.
constexpr std::uint32_t kTerminatorSize = 4;

// Searched first; kRelayWindowClass is the fallback and marks the link as going through a relay.
constexpr const wchar_t *kWindowClass = L"UIPCMAIN";
constexpr const wchar_t *kRelayWindowClass = L"FS98MAIN";
constexpr const wchar_t *kMessageName = L"FsasmLib:IPC";
// Filled with the process id and the open count, both in hex, so each open in each process names a
// block of its own.
constexpr const wchar_t *kBlockNameFormat = L"FsasmLib:IPC:%X:%X";
// FSUIPC's answer for an accepted block; any other value gives BadData.
constexpr LRESULT kSuccessAnswer = 1;

constexpr std::uint32_t kServerVersionOffset = 0x3304;
constexpr std::uint32_t kSimVersionOffset = 0x3308;
constexpr std::uint32_t kLibraryVersionOffset = 0x330A;
constexpr std::uint16_t kLibraryVersion = 2002;
constexpr std::uint32_t kLowestServerVersion = 0x19980005;
constexpr std::uint32_t kSimVersionCheck = 0xFADE;
// Version reads repeat at most this many times while a relay still answers zeros.
constexpr unsigned kVersionPasses = 5;

// Every queued read takes at least its header, so the block never holds more than this.
constexpr std::size_t kMaxReads = (kUsableSize - kTerminatorSize) / kReadHeaderSize;

// The destination field is 32 bits wide and our addresses are not: reads keep their
// destinations here, and the field holds the index + 1 (0 for a read nobody collects).
struct Destination
{
    // copyResults writes here only when the answered record's size equals this size.
    void *address = nullptr;
    std::uint32_t size = 0;
};

struct Link
{
    // Filled by open's own queued reads, which use these fields as destinations.
    std::uint32_t serverVersion = 0;
    std::uint32_t simVersion = 0;
    HWND window = nullptr;
    UINT messageNumber = 0;
    // Never reset, so the block name changes on every open, failed ones included.
    std::uint32_t openCount = 0;
    ATOM atom = 0;
    HANDLE mapping = nullptr;
    // Null whenever the link is closed; every queue call tests it first.
    unsigned char *view = nullptr;
    // Where the next record goes; process writes the terminator here.
    std::uint32_t next = 0; // bytes queued, from the start of the view
    std::array<Destination, kMaxReads> destinations{};
    // Reads with a destination in this batch so far; reference k in the block means destinations[k
    // - 1].
    std::size_t destinationCount = 0;
};

// Function-local static, created on first use and shared by every caller in the process.
Link &link()
{
    static Link instance;
    return instance;
}

struct TimingState
{
    std::mutex mutex;
    Timing timing;
};

// Kept apart from Link so timing can be read and set without holding linkMutex.
TimingState &timingState()
{
    static TimingState instance;
    return instance;
}

// The block is little-endian whatever the host is, and its fields need not be aligned.
void putU32(unsigned char *at, std::uint32_t value)
{
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i, value >>= 8)
        at[i] = static_cast<unsigned char>(value & 0xFF);
}

std::uint32_t getU32(const unsigned char *at)
{
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16
           | std::uint32_t(at[3]) << 24;
}

bool report(std::uint32_t &result, std::uint32_t code)
{
    result = code;
    // Every public call returns through here, so result always holds the code the bool reflects.
    return code == Ok;
}

bool fits(std::uint32_t headerSize, std::uint32_t size)
{
    // Widened to 64 bits so a size near 2^32 cannot wrap the sum. On an empty queue, a 100-byte
    // read needs 16 + 100 + 4 = 120 bytes of kUsableSize.
    return std::uint64_t(link().next) + headerSize + size + kTerminatorSize <= kUsableSize;
}

// Copies the reads of an answered block to their destinations. The other side wrote the
// block, so nothing in it is trusted: every step stays inside the block, and a destination
// only ever receives the number of bytes it was queued with.
void copyResults(unsigned char *block, std::size_t reads)
{
    const Link &state = link();
    std::size_t at = 0;
    // Walks records until a terminator, or until a record would leave kBlockSize; each header and
    // size is checked against the space left before it is used.
    while (at + kTerminatorSize <= kBlockSize) {
        const std::uint32_t kind = getU32(block + at);
        if (kind == kReadKind) {
            if (at + kReadHeaderSize > kBlockSize)
                return;
            const std::uint32_t size = getU32(block + at + 8);
            const std::uint32_t reference = getU32(block + at + 12);
            // Written as a subtraction so a huge size cannot overflow the comparison.
            if (size > kBlockSize - at - kReadHeaderSize)
                return;
            // Only references from this batch, 1 to reads, are used; 0 marks a read queued without
            // a destination.
            if (reference != 0 && reference <= reads) {
                const Destination &destination = state.destinations[reference - 1];
                if (destination.size == size)
                    std::memcpy(destination.address, block + at + kReadHeaderSize, size);
            }
            at += kReadHeaderSize + size;
        } else if (kind == kWriteKind) {
            if (at + kWriteHeaderSize > kBlockSize)
                return;
            const std::uint32_t size = getU32(block + at + 8);
            if (size > kBlockSize - at - kWriteHeaderSize)
                return;
            at += kWriteHeaderSize + size;
        } else {
            // An unknown kind word is overwritten with zero before stopping, so the block ends
            // there.
            if (kind != 0)
                putU32(block + at, 0);
            return;
        }
    }
}

// Releases whatever open has set up so far before reporting, so a failed open leaves the link
// closed.
bool fail(std::uint32_t &result, std::uint32_t code)
{
    close();
    return report(result, code);
}

} // namespace

void setTiming(const Timing &timing)
{
    // Copies under the lock, so a reader never sees a half-written Timing.
    std::lock_guard<std::mutex> lock(timingState().mutex);
    timingState().timing = timing;
}

Timing timing()
{
    std::lock_guard<std::mutex> lock(timingState().mutex);
    return timingState().timing;
}

std::mutex &linkMutex()
{
    // One lock for the whole process, matching the single Link.
    static std::mutex mutex;
    return mutex;
}

bool open(std::uint32_t &result)
{
    Link &state = link();
    if (state.view)
        return report(result, AlreadyOpen);
    // Cleared so the version loop can tell an unanswered value from one left over from an earlier
    // open.
    state.serverVersion = 0;
    state.simVersion = 0;

    bool relay = false;
    HWND window = FindWindowExW(nullptr, nullptr, kWindowClass, nullptr);
    if (!window) {
        window = FindWindowExW(nullptr, nullptr, kRelayWindowClass, nullptr);
        relay = true;
    }
    if (!window)
        return report(result, NotConnected);
    const UINT messageNumber = RegisterWindowMessageW(kMessageName);
    if (messageNumber == 0)
        return report(result, RegisterFailed);
    state.window = window;
    state.messageNumber = messageNumber;

    ++state.openCount;
    wchar_t name[64];
    std::swprintf(name, sizeof name / sizeof name[0], kBlockNameFormat,
                  static_cast<unsigned>(GetCurrentProcessId()), static_cast<unsigned>(state.openCount));
    state.atom = GlobalAddAtomW(name);
    if (state.atom == 0)
        return fail(result, AtomFailed);
    // Cleared so the ERROR_ALREADY_EXISTS test below sees only this call's outcome.
    SetLastError(ERROR_SUCCESS);
    state.mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockSize, name);
    // Someone else's block of our name could be read or changed behind our back.
    if (!state.mapping || GetLastError() == ERROR_ALREADY_EXISTS)
        return fail(result, MappingFailed);
    state.view = static_cast<unsigned char *>(MapViewOfFile(state.mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (!state.view)
        return fail(result, ViewFailed);
    state.next = 0;
    state.destinationCount = 0;

    // Read once, so every pass waits the same time.
    const unsigned pause = timing().versionPauseMs;
    for (unsigned pass = 0; pass < kVersionPasses; ++pass) {
        // A relay answers zeros until its server has answered it.
        if (state.serverVersion != 0 && state.simVersion != 0)
            break;
        // Only the first pass also writes the library version; the reads land in state through
        // copyResults.
        const bool queued = read(kServerVersionOffset, 4, &state.serverVersion, result)
                            && read(kSimVersionOffset, 4, &state.simVersion, result)
                            && (pass > 0 || write(kLibraryVersionOffset, 2, &kLibraryVersion, result));
        // The failed queue call or exchange has already set result; close releases the link
        // without overwriting it.
        if (!queued || !process(result)) {
            close();
            return false;
        }
        // Sleeps after every pass, even one whose answer ends the loop at the next check.
        Sleep(pause);
    }

    // The simulator word must carry kSimVersionCheck in its high 16 bits; only the low 16 bits are
    // kept for simVersion().
    if (state.serverVersion >= kLowestServerVersion && (state.simVersion >> 16) == kSimVersionCheck) {
        state.simVersion &= 0xFFFF;
        return report(result, Ok);
    }
    // A link through the relay window that fails the check is reported as WideClientOnly.
    return fail(result, relay ? WideClientOnly : WrongVersion);
}

void close()
{
    Link &state = link();
    state.window = nullptr;
    state.messageNumber = 0;
    if (state.atom != 0) {
        GlobalDeleteAtom(state.atom);
        state.atom = 0;
    }
    if (state.view) {
        // The view is unmapped before its mapping handle is closed.
        UnmapViewOfFile(state.view);
        state.view = nullptr;
    }
    if (state.mapping) {
        CloseHandle(state.mapping);
        state.mapping = nullptr;
    }
    // Any queued records and destinations are dropped, so a batch in progress is lost.
    state.next = 0;
    state.destinationCount = 0;
}

bool isOpen()
{
    return link().view != nullptr;
}

bool read(std::uint32_t offset, std::uint32_t size, void *destination, std::uint32_t &result)
{
    Link &state = link();
    if (!state.view)
        return report(result, LinkNotOpen);
    if (!fits(kReadHeaderSize, size))
        return report(result, BlockFull);
    std::uint32_t reference = 0;
    // Records a destination only when there is something to collect. destinationCount stays within
    // kMaxReads because fits limits how many 16-byte headers the block can take.
    if (destination && size != 0) {
        state.destinations[state.destinationCount++] = Destination{destination, size};
        reference = static_cast<std::uint32_t>(state.destinationCount);
    }
    unsigned char *header = state.view + state.next;
    putU32(header, kReadKind);
    putU32(header + 4, offset);
    putU32(header + 8, size);
    putU32(header + 12, reference);
    // The data area that the answer fills starts zeroed.
    std::memset(header + kReadHeaderSize, 0, size);
    state.next += kReadHeaderSize + size;
    return report(result, Ok);
}

bool write(std::uint32_t offset, std::uint32_t size, const void *source, std::uint32_t &result)
{
    Link &state = link();
    if (!state.view)
        return report(result, LinkNotOpen);
    if (!fits(kWriteHeaderSize, size))
        return report(result, BlockFull);
    unsigned char *header = state.view + state.next;
    putU32(header, kWriteKind);
    putU32(header + 4, offset);
    putU32(header + 8, size);
    // With size 0, source is never touched, so it may be null.
    if (size != 0)
        std::memcpy(header + kWriteHeaderSize, source, size);
    state.next += kWriteHeaderSize + size;
    return report(result, Ok);
}

bool process(std::uint32_t &result)
{
    Link &state = link();
    if (!state.view)
        return report(result, LinkNotOpen);
    // Nothing is sent for an empty queue, and the queue is left as it is.
    if (state.next == 0)
        return report(result, NothingQueued);
    // fits reserved these four bytes, so the terminator always lands inside kUsableSize.
    putU32(state.view + state.next, 0);
    // Emptied before the send, so the queue is empty afterwards whether the exchange succeeds or
    // not.
    state.next = 0;
    const std::size_t reads = state.destinationCount;
    state.destinationCount = 0;

    // One snapshot serves the whole exchange, even if setTiming runs meanwhile.
    const Timing waits = timing();
    DWORD_PTR answer = 0;
    bool sent = false;
    SetLastError(ERROR_SUCCESS);
    // The atom goes as wParam. With tries 0 nothing is sent, and the result is TimedOut because
    // the last error stays ERROR_SUCCESS.
    for (unsigned attempt = 0; attempt < waits.tries && !sent; ++attempt) {
        sent = SendMessageTimeoutW(state.window, state.messageNumber, state.atom, 0, SMTO_BLOCK,
                                   waits.sendTimeoutMs, &answer) != 0;
        if (!sent)
            Sleep(waits.retryPauseMs);
    }
    if (!sent) {
        // Our send reports a time-out as ERROR_TIMEOUT where the old system left 0; both mean
        // the window never answered rather than that it could not be reached.
        const DWORD error = GetLastError();
        return report(result, error == ERROR_SUCCESS || error == ERROR_TIMEOUT ? TimedOut : SendFailed);
    }
    // Destinations are filled only after FSUIPC answers 1; otherwise they keep their earlier
    // contents.
    if (static_cast<LRESULT>(answer) != kSuccessAnswer)
        return report(result, BadData);
    copyResults(state.view, reads);
    return report(result, Ok);
}

std::wstring resultText(std::uint32_t code)
{
    static const wchar_t *const kTexts[] = {
        L"Okay",
        L"Attempt to Open when already Open",
        L"not connected",
        L"Failed to Register common message with Windows",
        L"Failed to create Atom for mapping filename",
        L"Failed to create a file mapping object",
        L"Failed to open a view to the file map",
        L"Incorrect version of FSUIPC, or not FSUIPC",
        L"Sim is not version requested",
        L"Call cannot execute, link not Open",
        L"Call cannot execute: no requests accumulated",
        L"IPC timed out all retries",
        L"IPC send message failed all retries",
        L"IPC request contains bad data",
        L"Maybe running on WideClient, but FS not running on Server, or wrong FSUIPC",
        L"Read or Write request cannot be added, memory for Process is full",
        L"Wert nicht im Bereich",
    };
    // Codes 0 to 16 index the table in Result order; 17 and above give the numbered fallback.
    if (code < sizeof kTexts / sizeof kTexts[0])
        return kTexts[code];
    return L"Unknown result code " + std::to_wstring(code);
}

std::uint32_t simVersion()
{
    // The low 16 bits after a successful open; after a failed version check it holds whatever the
    // version reads returned.
    return link().simVersion;
}

std::uint32_t serverVersion()
{
    return link().serverVersion;
}

} // namespace FsuipcIpc
