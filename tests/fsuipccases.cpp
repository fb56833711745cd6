#include "fsuipccases.h"

#include "fsuipcipc.h"
#include "fsuipcrequest.h"
#include "winapi.h"

#include <cwchar>
#include <mutex>

namespace fsuipccases {

namespace {

using casecheck::Bytes;
using casecheck::Check;
using Options = std::vector<std::string>;

// What the stand-ins say about themselves unless told otherwise.
constexpr std::uint32_t kFsuipcVersion = 0x39990000;
constexpr std::uint32_t kSimVersion = 12;
constexpr std::uint32_t kSimBuild = 45;

// Offsets the aircraft model never renders: what is written there reads back unchanged.
constexpr std::uint32_t kScratch = 0x4000;
constexpr std::uint32_t kScratchSize = 0xB800 - kScratch;

constexpr std::uint32_t kLargestRead = FsuipcIpc::kUsableSize - 16 - 4;
constexpr std::uint32_t kLargestWrite = FsuipcIpc::kUsableSize - 12 - 4;

// Long enough for any stand-in under Wine, short enough that a hang fails within seconds.
FsuipcIpc::Timing answeringTiming()
{
    FsuipcIpc::Timing timing;
    timing.sendTimeoutMs = 5000;
    timing.tries = 2;
    timing.retryPauseMs = 1;
    timing.versionPauseMs = 1;
    return timing;
}

// For the windows that never answer: every try runs out.
FsuipcIpc::Timing silentTiming()
{
    FsuipcIpc::Timing timing = answeringTiming();
    timing.sendTimeoutMs = 200;
    return timing;
}

using fsuipcrequest::exchange;
using fsuipcrequest::openLink;
using fsuipcrequest::readOf;
using fsuipcrequest::Request;
using fsuipcrequest::writeOf;

Bytes pattern(std::size_t size, unsigned seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + seed) % 251 + 1);
    return bytes;
}

Bytes le32(std::uint32_t value)
{
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

std::uint32_t u32Of(const Bytes &bytes)
{
    return std::uint32_t(bytes.at(0)) | std::uint32_t(bytes.at(1)) << 8 | std::uint32_t(bytes.at(2)) << 16
           | std::uint32_t(bytes.at(3)) << 24;
}

// The name the client gives its block on the given open of this process.
std::wstring blockName(unsigned open)
{
    wchar_t name[64];
    std::swprintf(name, sizeof name / sizeof name[0], L"FsasmLib:IPC:%X:%X",
                  static_cast<unsigned>(GetCurrentProcessId()), open);
    return name;
}

bool blockExists(unsigned open)
{
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, 0, blockName(open).c_str());
    if (mapping)
        CloseHandle(mapping);
    return mapping != nullptr;
}

// The number of the open whose block is there now; 0 when there is none.
unsigned openNumberNow()
{
    for (unsigned open = 1; open < 4096; ++open) {
        if (blockExists(open))
            return open;
    }
    return 0;
}

// ---- the cases ----

struct OpenRow
{
    const char *name;
    Options options;
    std::uint32_t result;
    std::uint32_t fsuipcVersion;
    std::uint32_t simVersion;
    std::uint32_t simBuild;
};

void opens(const OpenRow &row, StandIn &standIn, Check &check)
{
    CASE_VERIFY(standIn.start(row.options));
    CASE_COMPARE(openLink(), row.result);
    CASE_COMPARE(FsuipcIpc::isOpen(), row.result == FsuipcIpc::Ok);
    if (row.result != FsuipcIpc::Ok)
        return;
    CASE_COMPARE(FsuipcIpc::serverVersion(), row.fsuipcVersion);
    CASE_COMPARE(FsuipcIpc::simVersion(), row.simVersion);
    std::vector<Request> batch{readOf(0x3124, 1), readOf(0x3308, 4)};
    CASE_COMPARE(exchange(batch), FsuipcIpc::Ok);
    CASE_COMPARE(batch[0].bytes[0], row.simBuild);
    // The client's library version written at 0x330A must not spoil the check pattern.
    CASE_COMPARE(u32Of(batch[1].bytes), 0xFADE0000u | row.simVersion);
}

void openWhileOpen(StandIn &standIn, Check &check)
{
    CASE_VERIFY(standIn.start({}));
    CASE_COMPARE(openLink(), FsuipcIpc::Ok);
    std::uint32_t version = 0;
    std::uint32_t code = 0xFF;
    CASE_VERIFY(FsuipcIpc::read(0x3304, 4, &version, code));

    CASE_COMPARE(openLink(), FsuipcIpc::AlreadyOpen);
    CASE_VERIFY(FsuipcIpc::isOpen());
    CASE_COMPARE(FsuipcIpc::simVersion(), kSimVersion);
    // The read queued before is still there and still collected.
    CASE_VERIFY(FsuipcIpc::process(code));
    CASE_COMPARE(version, kFsuipcVersion);
}

void openWithoutWindow(StandIn &standIn, Check &check)
{
    CASE_COMPARE(openLink(), FsuipcIpc::NotConnected);
    CASE_VERIFY(!FsuipcIpc::isOpen());

    // A window that came and went is no window either.
    CASE_VERIFY(standIn.start({}));
    CASE_COMPARE(openLink(), FsuipcIpc::Ok);
    FsuipcIpc::close();
    standIn.stop();
    CASE_COMPARE(openLink(), FsuipcIpc::NotConnected);
}

void openWithoutAnswer(StandIn &standIn, Check &check)
{
    FsuipcIpc::setTiming(silentTiming());
    CASE_VERIFY(standIn.start({}));
    CASE_VERIFY(standIn.command("fsuipc silent"));
    CASE_COMPARE(openLink(), FsuipcIpc::TimedOut);
    CASE_VERIFY(!FsuipcIpc::isOpen());
}

void bytesRoundTrip(StandIn &standIn, Check &check)
{
    CASE_VERIFY(standIn.start({}));
    CASE_COMPARE(openLink(), FsuipcIpc::Ok);
    const Bytes block = pattern(64, 3);
    const Bytes odd = {0x00, 0xFF, 0x80};
    const Bytes single = {0x5A};
    std::vector<Request> writes{writeOf(kScratch, block), writeOf(kScratch + 0x101, odd), writeOf(kScratch + 0x200, single)};
    CASE_COMPARE(exchange(writes), FsuipcIpc::Ok);

    std::vector<Request> reads{readOf(kScratch, 64), readOf(kScratch + 0x101, 3), readOf(kScratch + 0x200, 1),
                               readOf(0x3304, 4), readOf(kScratch + 0x3E, 4)};
    CASE_COMPARE(exchange(reads), FsuipcIpc::Ok);
    CASE_SAME_BYTES(reads[0].bytes, block);
    CASE_SAME_BYTES(reads[1].bytes, odd);
    CASE_SAME_BYTES(reads[2].bytes, single);
    CASE_SAME_BYTES(reads[3].bytes, le32(kFsuipcVersion));
    // Across the end of what was written: never-written bytes of the space read as zeros.
    CASE_SAME_BYTES(reads[4].bytes, (Bytes{block[62], block[63], 0, 0}));
}

void queueOrder(StandIn &standIn, Check &check)
{
    CASE_VERIFY(standIn.start({}));
    CASE_COMPARE(openLink(), FsuipcIpc::Ok);
    const std::uint32_t at = kScratch + 0x300;
    std::vector<Request> before{writeOf(at, le32(0x11111111))};
    CASE_COMPARE(exchange(before), FsuipcIpc::Ok);

    std::vector<Request> batch{readOf(at, 4), writeOf(at, le32(0x22222222)), readOf(at, 4),
                               writeOf(at + 2, Bytes{0x33, 0x33}), readOf(at, 4), readOf(at + 2, 2)};
    CASE_COMPARE(exchange(batch), FsuipcIpc::Ok);
    CASE_COMPARE(u32Of(batch[0].bytes), 0x11111111u);
    CASE_COMPARE(u32Of(batch[2].bytes), 0x22222222u);
    CASE_COMPARE(u32Of(batch[4].bytes), 0x33332222u);
    CASE_SAME_BYTES(batch[5].bytes, (Bytes{0x33, 0x33}));
}

struct CapacityRow
{
    const char *name;
    bool write;
    std::uint32_t size;
    std::uint32_t result;
};

void capacity(const CapacityRow &row, StandIn &standIn, Check &check)
{
    CASE_VERIFY(standIn.start({}));
    CASE_COMPARE(openLink(), FsuipcIpc::Ok);
    const Bytes known = pattern(kScratchSize, row.size);
    if (!row.write) {
        std::vector<Request> fill{writeOf(kScratch, known)};
        CASE_COMPARE(exchange(fill), FsuipcIpc::Ok);
    }

    std::vector<Request> batch{row.write ? writeOf(kScratch, pattern(row.size, row.size)) : readOf(kScratch, row.size)};
    CASE_COMPARE(exchange(batch), row.result);
    if (row.result != FsuipcIpc::Ok) {
        // The refused request left nothing queued.
        std::uint32_t code = 0xFF;
        CASE_VERIFY(!FsuipcIpc::process(code));
        CASE_COMPARE(code, FsuipcIpc::NothingQueued);
        return;
    }
    if (row.write) {
        std::vector<Request> back{readOf(kScratch, kScratchSize)};
        CASE_COMPARE(exchange(back), FsuipcIpc::Ok);
        CASE_SAME_BYTES(back[0].bytes, Bytes(batch[0].bytes.begin(), batch[0].bytes.begin() + kScratchSize));
    } else {
        CASE_SAME_BYTES(Bytes(batch[0].bytes.begin(), batch[0].bytes.begin() + kScratchSize), known);
    }
}

void refusedRequestKeepsEarlierOnes(StandIn &standIn, Check &check)
{
    CASE_VERIFY(standIn.start({}));
    CASE_COMPARE(openLink(), FsuipcIpc::Ok);
    std::uint32_t version = 0;
    std::uint8_t build = 0;
    const Bytes tooLarge(kLargestWrite + 1, 0x77);
    std::uint32_t code = 0xFF;
    CASE_VERIFY(FsuipcIpc::read(0x3304, 4, &version, code));
    CASE_VERIFY(!FsuipcIpc::write(kScratch, kLargestWrite + 1, tooLarge.data(), code));
    CASE_COMPARE(code, FsuipcIpc::BlockFull);
    CASE_VERIFY(FsuipcIpc::read(0x3124, 1, &build, code));
    CASE_VERIFY(FsuipcIpc::process(code));
    CASE_COMPARE(version, kFsuipcVersion);
    CASE_COMPARE(build, kSimBuild);
}

struct FailureRow
{
    const char *name;
    const char *command; // to the stand-in; nullptr: the stand-in goes away
    std::uint32_t result;
};

void failedExchange(const FailureRow &row, StandIn &standIn, Check &check)
{
    CASE_VERIFY(standIn.start({}));
    CASE_COMPARE(openLink(), FsuipcIpc::Ok);
    FsuipcIpc::setTiming(silentTiming());
    if (row.command)
        CASE_VERIFY(standIn.command(row.command));
    else
        standIn.stop();

    std::vector<Request> batch{writeOf(kScratch, le32(0x01020304)), readOf(0x3304, 4)};
    CASE_COMPARE(exchange(batch), row.result);
    CASE_SAME_BYTES(batch[1].bytes, Bytes(4, 0xEE));
    // The batch is gone; the link stays open.
    CASE_VERIFY(FsuipcIpc::isOpen());
    std::uint32_t code = 0xFF;
    CASE_VERIFY(!FsuipcIpc::process(code));
    CASE_COMPARE(code, FsuipcIpc::NothingQueued);
    if (!row.command)
        return;

    // Answering again on the same link: the refused batch, and every try of it the window
    // still had waiting, left nothing behind.
    CASE_VERIFY(standIn.command("fsuipc answer"));
    std::vector<Request> after{readOf(kScratch, 4)};
    CASE_COMPARE(exchange(after), FsuipcIpc::Ok);
    CASE_SAME_BYTES(after[0].bytes, Bytes(4, 0));
    std::vector<Request> again{writeOf(kScratch, le32(0x05060708)), readOf(kScratch, 4)};
    CASE_COMPARE(exchange(again), FsuipcIpc::Ok);
    CASE_COMPARE(u32Of(again[1].bytes), 0x05060708u);
}

void twoOpensTwoBlocks(StandIn &standIn, Check &check)
{
    CASE_VERIFY(standIn.start({}));
    CASE_COMPARE(openLink(), FsuipcIpc::Ok);
    const unsigned first = openNumberNow();
    CASE_VERIFY(first != 0);
    std::vector<Request> mark{writeOf(kScratch + 0x400, le32(0xC0FFEE01))};
    CASE_COMPARE(exchange(mark), FsuipcIpc::Ok);
    FsuipcIpc::close();

    CASE_COMPARE(openLink(), FsuipcIpc::Ok);
    CASE_VERIFY(blockExists(first + 1));
    // Once the window has seen the second block, nobody holds the first any more.
    CASE_VERIFY(!blockExists(first));
    // One window served both blocks over the same offsets.
    std::vector<Request> read{readOf(kScratch + 0x400, 4)};
    CASE_COMPARE(exchange(read), FsuipcIpc::Ok);
    CASE_COMPARE(u32Of(read[0].bytes), 0xC0FFEE01u);
}

void blockOfOurNameTaken(StandIn &standIn, Check &check)
{
    CASE_VERIFY(standIn.start({}));
    CASE_COMPARE(openLink(), FsuipcIpc::Ok);
    const unsigned open = openNumberNow();
    CASE_VERIFY(open != 0);
    FsuipcIpc::close();

    HANDLE squatter = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                         blockName(open + 1).c_str());
    CASE_VERIFY(squatter != nullptr);
    const std::uint32_t refused = openLink();
    CloseHandle(squatter);
    CASE_COMPARE(refused, FsuipcIpc::MappingFailed);
    CASE_VERIFY(!FsuipcIpc::isOpen());
    CASE_COMPARE(openLink(), FsuipcIpc::Ok);
}

template <typename Row>
void addRows(std::vector<Case> &list, const char *prefix, const std::vector<Row> &rows,
             void (*body)(const Row &, StandIn &, Check &))
{
    for (const Row &row : rows)
        list.push_back({std::string(prefix) + ": " + row.name, [row, body](StandIn &s, Check &c) { body(row, s, c); }});
}

std::vector<Case> makeCases()
{
    std::vector<Case> list;
    addRows<OpenRow>(list, "open", {
        {"UIPCMAIN, defaults", {}, FsuipcIpc::Ok, kFsuipcVersion, kSimVersion, kSimBuild},
        {"FS98MAIN, FSX", {"--fsuipc-class", "FS98MAIN", "--sim-version", "8"}, FsuipcIpc::Ok, kFsuipcVersion, 8, 3},
        {"lowest accepted FSUIPC", {"--fsuipc-version", "0x19980005"}, FsuipcIpc::Ok, 0x19980005, kSimVersion, kSimBuild},
        {"FSUIPC too old", {"--fsuipc-version", "0x19980004"}, FsuipcIpc::WrongVersion, 0, 0, 0},
        {"FSUIPC too old, FS98MAIN", {"--fsuipc-class", "FS98MAIN", "--fsuipc-version", "0x19980004"},
         FsuipcIpc::WideClientOnly, 0, 0, 0},
        {"no check pattern", {"--sim-version-check", "0"}, FsuipcIpc::WrongVersion, 0, 0, 0},
        {"wrong check pattern, FS98MAIN", {"--fsuipc-class", "FS98MAIN", "--sim-version-check", "0xFADF"},
         FsuipcIpc::WideClientOnly, 0, 0, 0},
    }, opens);
    list.push_back({"open while open", openWhileOpen});
    list.push_back({"open without a window", openWithoutWindow});
    list.push_back({"open against a window that never answers", openWithoutAnswer});
    list.push_back({"reads and writes byte for byte", bytesRoundTrip});
    list.push_back({"destinations filled in queue order", queueOrder});
    addRows<CapacityRow>(list, "capacity", {
        {"largest read", false, kLargestRead, FsuipcIpc::Ok},
        {"read one byte more", false, kLargestRead + 1, FsuipcIpc::BlockFull},
        {"largest write", true, kLargestWrite, FsuipcIpc::Ok},
        {"write one byte more", true, kLargestWrite + 1, FsuipcIpc::BlockFull},
    }, capacity);
    list.push_back({"a refused request keeps the ones before it", refusedRequestKeepsEarlierOnes});
    addRows<FailureRow>(list, "failed exchange", {
        {"never answers", "fsuipc silent", FsuipcIpc::TimedOut},
        {"window gone", nullptr, FsuipcIpc::SendFailed},
        {"answers 0", "fsuipc bad", FsuipcIpc::BadData},
    }, failedExchange);
    list.push_back({"two opens use two block names", twoOpensTwoBlocks});
    list.push_back({"a block of our name held by another fails the open", blockOfOurNameTaken});
    return list;
}

} // namespace

const std::vector<Case> &cases()
{
    static const std::vector<Case> list = makeCases();
    return list;
}

std::vector<std::string> run(const Case &testCase, StandIn &standIn)
{
    FsuipcIpc::setTiming(answeringTiming());
    Check check;
    testCase.body(standIn, check);
    {
        std::lock_guard<std::mutex> lock(FsuipcIpc::linkMutex());
        FsuipcIpc::close();
    }
    standIn.stop();
    return check.failures();
}

} // namespace fsuipccases
