#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// The process-wide link to FSUIPC: a request block in named shared memory, filled with
// queued reads and writes and handed to FSUIPC's window in one exchange by process().
// Not thread safe by itself: every caller holds linkMutex() around a whole batch (the queue
// calls and the process that ends it), and around open and close.
namespace FsuipcIpc {

enum Result : std::uint32_t {
    Ok = 0,
    AlreadyOpen = 1,
    NotConnected = 2,
    RegisterFailed = 3,
    AtomFailed = 4,
    MappingFailed = 5,
    ViewFailed = 6,
    WrongVersion = 7,
    WrongSimVersion = 8,
    LinkNotOpen = 9,
    NothingQueued = 10,
    TimedOut = 11,
    SendFailed = 12,
    BadData = 13,
    WideClientOnly = 14,
    BlockFull = 15,
    OutOfRange = 16,
};

constexpr std::uint32_t kBlockSize = 0x8000;
constexpr std::uint32_t kUsableSize = 0x7F00;

// How long exchanges wait; tests shorten them. setTiming and timing are thread safe.
struct Timing
{
    unsigned sendTimeoutMs = 2000;
    unsigned tries = 9;
    unsigned retryPauseMs = 100;
    unsigned versionPauseMs = 100;
};
void setTiming(const Timing &timing);
Timing timing();

// The lock every caller holds around a batch, open and close.
std::mutex &linkMutex();

// Each call stores a Result in result and returns true exactly when it is Ok.

// Finds FSUIPC's window ("UIPCMAIN", else "FS98MAIN"), sets up the block and checks the
// versions; AlreadyOpen (with false) leaves an open link untouched.
bool open(std::uint32_t &result);
// Releases the link; harmless when closed. Closes it for every user in the process.
void close();
bool isOpen();
// Queues a read; destination must stay valid until the process that ends the batch, which
// fills it only when the exchange succeeds. A null destination or size 0 collects nothing.
bool read(std::uint32_t offset, std::uint32_t size, void *destination, std::uint32_t &result);
// Queues a write; the bytes are copied now.
bool write(std::uint32_t offset, std::uint32_t size, const void *source, std::uint32_t &result);
// Sends the batch and empties the queue, success or not (except LinkNotOpen, NothingQueued).
// Blocks for up to tries x (sendTimeoutMs + retryPauseMs) when FSUIPC does not answer.
bool process(std::uint32_t &result);
// The text of a result code; codes without one say so.
std::wstring resultText(std::uint32_t code);
// The simulator's version word after a successful open, check pattern removed.
std::uint32_t simVersion();
std::uint32_t serverVersion();

} // namespace FsuipcIpc
