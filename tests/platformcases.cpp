#include "platformcases.h"

#include "winapi.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace platformcases {

namespace {

using casecheck::Check;

constexpr UINT kProbeMessage = 0x8001; // WM_APP + 1

// Two spellings of a name and whether the system takes them as one.
struct NameRow
{
    const char *name;
    std::wstring first;
    std::wstring second;
    bool same;
};

const std::vector<NameRow> &nameRows()
{
    static const std::vector<NameRow> rows = {
        {"ASCII in another case", L"Halvane:Case:Probe", L"HALVANE:case:PROBE", true},
        {"Latin-1 letters in another case", L"Z\u00FCrich \u2708 \u00E9t\u00E9", L"Z\u00DCRICH \u2708 \u00C9T\u00C9", true},
        {"other names", L"Halvane:Case:1", L"Halvane:Case:2", false},
    };
    return rows;
}

void atomNames(const NameRow &row, TestWindow &, Check &check)
{
    const ATOM first = GlobalAddAtomW(row.first.c_str());
    CASE_VERIFY(first >= 0xC000);
    const ATOM second = GlobalAddAtomW(row.second.c_str());
    CASE_VERIFY(second >= 0xC000);
    CASE_COMPARE(first == second, row.same);
    // The spelling that made the atom is the one it keeps.
    wchar_t name[64] = {};
    CASE_COMPARE(GlobalGetAtomNameW(first, name, 64), row.first.size());
    CASE_VERIFY(name == row.first);
    CASE_COMPARE(GlobalDeleteAtom(second), 0);
    CASE_COMPARE(GlobalDeleteAtom(first), 0);
    CASE_COMPARE(GlobalDeleteAtom(first), first);
}

void messageNames(const NameRow &row, TestWindow &, Check &check)
{
    const UINT first = RegisterWindowMessageW(row.first.c_str());
    CASE_VERIFY(first >= 0xC000 && first <= 0xFFFF);
    CASE_COMPARE(RegisterWindowMessageW(row.second.c_str()) == first, row.same);
    CASE_COMPARE(RegisterWindowMessageW(row.first.c_str()), first);
}

void windowClasses(TestWindow &window, Check &check)
{
    CASE_VERIFY(window.create(L"HalvaneCaseProbe"));
    const HWND found = FindWindowExW(nullptr, nullptr, L"HalvaneCaseProbe", nullptr);
    CASE_VERIFY(found != nullptr);
    CASE_VERIFY(FindWindowExW(nullptr, nullptr, L"HALVANECASEPROBE", nullptr) == found);
    CASE_VERIFY(FindWindowExW(nullptr, nullptr, L"halvanecaseprobe", nullptr) == found);
    CASE_VERIFY(FindWindowExW(nullptr, nullptr, L"HalvaneCaseProbe2", nullptr) == nullptr);
    DWORD_PTR answer = 0;
    CASE_VERIFY(SendMessageTimeoutW(FindWindowExW(nullptr, nullptr, L"HALVANECASEPROBE", nullptr), kProbeMessage, 0,
                                    0, SMTO_BLOCK, 5000, &answer) != 0);
    CASE_COMPARE(answer, 1);
    window.destroy();
    CASE_VERIFY(FindWindowExW(nullptr, nullptr, L"HalvaneCaseProbe", nullptr) == nullptr);
}

HANDLE createBlock(const wchar_t *name)
{
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x8000, name);
}

unsigned char *viewOf(HANDLE mapping)
{
    return static_cast<unsigned char *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
}

void mappingLivesWithAnyHandle(TestWindow &, Check &check)
{
    const wchar_t *name = L"Halvane:Case:Block:1";
    SetLastError(ERROR_INVALID_PARAMETER);
    HANDLE creator = createBlock(name);
    CASE_VERIFY(creator != nullptr);
    CASE_COMPARE(GetLastError(), ERROR_SUCCESS);
    unsigned char *first = viewOf(creator);
    CASE_VERIFY(first != nullptr);
    std::memcpy(first, "halvane", 7);
    HANDLE opened = OpenFileMappingW(FILE_MAP_WRITE, 0, name);
    CASE_VERIFY(opened != nullptr);

    // The creator's handle going is not the end of the name while another is open.
    CASE_VERIFY(CloseHandle(creator));
    HANDLE again = OpenFileMappingW(FILE_MAP_WRITE, 0, name);
    CASE_VERIFY(again != nullptr);
    unsigned char *second = viewOf(again);
    CASE_VERIFY(second != nullptr);
    CASE_VERIFY(std::memcmp(second, "halvane", 7) == 0);

    // The last handle takes the name; the views stay usable.
    CASE_VERIFY(CloseHandle(opened));
    CASE_VERIFY(CloseHandle(again));
    SetLastError(ERROR_SUCCESS);
    CASE_VERIFY(OpenFileMappingW(FILE_MAP_WRITE, 0, name) == nullptr);
    CASE_COMPARE(GetLastError(), ERROR_FILE_NOT_FOUND);
    first[0] = 'H';
    CASE_COMPARE(second[0], 'H');

    HANDLE fresh = createBlock(name);
    CASE_VERIFY(fresh != nullptr);
    CASE_COMPARE(GetLastError(), ERROR_SUCCESS);
    unsigned char *third = viewOf(fresh);
    CASE_VERIFY(third != nullptr);
    CASE_COMPARE(third[0], 0);
    CASE_VERIFY(UnmapViewOfFile(first) && UnmapViewOfFile(second) && UnmapViewOfFile(third));
    CASE_VERIFY(CloseHandle(fresh));
}

void viewDoesNotKeepName(TestWindow &, Check &check)
{
    const wchar_t *name = L"Halvane:Case:Block:2";
    HANDLE mapping = createBlock(name);
    CASE_VERIFY(mapping != nullptr);
    unsigned char *view = viewOf(mapping);
    CASE_VERIFY(view != nullptr);
    CASE_VERIFY(CloseHandle(mapping));
    CASE_VERIFY(OpenFileMappingW(FILE_MAP_WRITE, 0, name) == nullptr);
    view[0x7FFF] = 0x5A;
    CASE_COMPARE(view[0x7FFF], 0x5A);
    CASE_VERIFY(UnmapViewOfFile(view));
}

void mappingNamesKeepCase(TestWindow &, Check &check)
{
    HANDLE upper = createBlock(L"Halvane:Case:Block:Three");
    CASE_VERIFY(upper != nullptr);
    HANDLE lower = createBlock(L"halvane:case:block:three");
    const DWORD error = GetLastError();
    const bool apart = lower != nullptr && error == ERROR_SUCCESS;
    CloseHandle(upper);
    if (lower)
        CloseHandle(lower);
    CASE_VERIFY(apart);
}

// SimConnect signals the client's event when a message waits; the client waits on it.
void autoResetEvent(TestWindow &, Check &check)
{
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CASE_VERIFY(event != nullptr);
    CASE_COMPARE(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CASE_VERIFY(SetEvent(event) != 0);
    CASE_VERIFY(SetEvent(event) != 0); // a second signal before the wait counts once
    CASE_COMPARE(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CASE_COMPARE(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CASE_VERIFY(CloseHandle(event) != 0);
}

void manualResetEvent(TestWindow &, Check &check)
{
    const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CASE_VERIFY(event != nullptr);
    CASE_COMPARE(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CASE_COMPARE(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CASE_VERIFY(ResetEvent(event) != 0);
    CASE_COMPARE(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CASE_VERIFY(CloseHandle(event) != 0);
}

void eventWakesWaiter(TestWindow &, Check &check)
{
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CASE_VERIFY(event != nullptr);
    std::thread setter([event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(event);
    });
    const DWORD waited = WaitForSingleObject(event, 10000);
    setter.join();
    CASE_COMPARE(waited, WAIT_OBJECT_0);
    CASE_VERIFY(CloseHandle(event) != 0);
}

void closedEventFails(TestWindow &, Check &check)
{
    const HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    CASE_VERIFY(event != nullptr);
    CASE_VERIFY(CloseHandle(event) != 0);
    CASE_COMPARE(WaitForSingleObject(event, 0), WAIT_FAILED);
    CASE_COMPARE(GetLastError(), ERROR_INVALID_HANDLE);
    CASE_COMPARE(SetEvent(event), 0);
}

template <typename Row>
void addRows(std::vector<Case> &list, const char *prefix, const std::vector<Row> &rows,
             void (*body)(const Row &, TestWindow &, Check &))
{
    for (const Row &row : rows)
        list.push_back({std::string(prefix) + ": " + row.name, [row, body](TestWindow &w, Check &c) { body(row, w, c); }});
}

std::vector<Case> makeCases()
{
    std::vector<Case> list;
    addRows(list, "atoms", nameRows(), atomNames);
    addRows(list, "registered messages", nameRows(), messageNames);
    list.push_back({"window classes are found in any case", windowClasses});
    list.push_back({"a mapping's name lives while any handle is open", mappingLivesWithAnyHandle});
    list.push_back({"a view alone does not keep a mapping's name", viewDoesNotKeepName});
    list.push_back({"mapping names keep their case", mappingNamesKeepCase});
    list.push_back({"events: an auto-reset event lets one wait through", autoResetEvent});
    list.push_back({"events: a manual-reset event stays signalled until reset", manualResetEvent});
    list.push_back({"events: a signal from another thread ends a wait", eventWakesWaiter});
    list.push_back({"events: a closed handle fails", closedEventFails});
    return list;
}

} // namespace

const std::vector<Case> &cases()
{
    static const std::vector<Case> list = makeCases();
    return list;
}

std::vector<std::string> run(const Case &testCase, TestWindow &window)
{
    Check check;
    testCase.body(window, check);
    window.destroy();
    return check.failures();
}

} // namespace platformcases
