// SimConnect.dll, the client library stand-in, loaded as the bridge loads the simulator's: by
// name, its calls looked up by their plain names. The simulator is halvane-testsim on Linux,
// reached over TCP at the port in HALVANE_SIMCONNECT_PORT (scripts/wine-tests starts it).
//   tst_simconnectdll [TEXT]   only the cases whose name holds TEXT

#include "casecheck.h"
#include "simconnect.h"

#include <winsock2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWaitMs = 10000;
const char kPortVariable[] = "HALVANE_SIMCONNECT_PORT";

struct Library
{
    HMODULE module = nullptr;
    decltype(&SimConnect_Open) open = nullptr;
    decltype(&SimConnect_Close) close = nullptr;
    decltype(&SimConnect_RequestSystemState) requestSystemState = nullptr;
    decltype(&SimConnect_GetNextDispatch) getNextDispatch = nullptr;
    std::string simulatorPort; // as wine-tests gave it
};

template <typename Function>
void resolve(HMODULE module, Function &function, const char *name)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

std::string portVariable()
{
    char text[32] = {};
    const DWORD length = GetEnvironmentVariableA(kPortVariable, text, sizeof text);
    return length > 0 && length < sizeof text ? std::string(text, length) : std::string();
}

// The port variable as a case sets it, put back as it was when the case ends.
class PortScope
{
public:
    explicit PortScope(const char *value) : m_saved(portVariable())
    {
        SetEnvironmentVariableA(kPortVariable, value);
    }
    ~PortScope() { SetEnvironmentVariableA(kPortVariable, m_saved.empty() ? nullptr : m_saved.c_str()); }

private:
    std::string m_saved;
};

// A loopback port that is bound but not listening, so every connection to it is refused.
class RefusingPort
{
public:
    RefusingPort()
    {
        WSADATA data;
        m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (m_socket != INVALID_SOCKET && bind(m_socket, reinterpret_cast<sockaddr *>(&address), length) == 0
            && getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = std::to_string(ntohs(address.sin_port));
    }
    ~RefusingPort()
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
        if (m_started)
            WSACleanup();
    }
    const std::string &port() const { return m_port; }

private:
    bool m_started = false;
    SOCKET m_socket = INVALID_SOCKET;
    std::string m_port;
};

using Case = casecheck::Case<Library>;

std::vector<Case> cases()
{
    return {
        {"every call is exported by its plain name",
         [](Library &library, casecheck::Check &check) {
             for (const char *name :
                  {"SimConnect_Open", "SimConnect_Close", "SimConnect_AddToDataDefinition",
                   "SimConnect_ClearDataDefinition", "SimConnect_SubscribeToSystemEvent",
                   "SimConnect_RequestSystemState", "SimConnect_RequestDataOnSimObject",
                   "SimConnect_SetDataOnSimObject", "SimConnect_GetNextDispatch", "SimConnect_GetLastSentPacketID",
                   "SimConnect_Text", "SimConnect_FlightPlanLoad", "SimConnect_WeatherSetModeTheme",
                   "SimConnect_WeatherSetModeCustom", "SimConnect_WeatherSetObservation",
                   "SimConnect_WeatherRequestObservationAtNearestStation", "SimConnect_WeatherCreateStation"}) {
                 if (!check.that(GetProcAddress(library.module, name) != nullptr, name, __LINE__))
                     return;
             }
         }},
        {"opens, answers a system state and signals the event",
         [](Library &library, casecheck::Check &check) {
             CASE_VERIFY(!library.simulatorPort.empty()); // wine-tests starts halvane-testsim
             const PortScope port(library.simulatorPort.c_str());
             const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
             CASE_VERIFY(event);
             HANDLE handle = nullptr;
             const HRESULT opened = library.open(&handle, "tst_simconnectdll", nullptr, 0, event, 0);
             std::vector<SIMCONNECT_RECV_SYSTEM_STATE> states;
             DWORD openId = 0;
             std::string appName;
             const auto next = [&]() -> SIMCONNECT_RECV * {
                 SIMCONNECT_RECV *record = nullptr;
                 DWORD size = 0;
                 while (library.getNextDispatch(handle, &record, &size) != S_OK) {
                     if (WaitForSingleObject(event, kWaitMs) != WAIT_OBJECT_0)
                         return nullptr;
                 }
                 return size >= sizeof(SIMCONNECT_RECV) && record->dwSize == size ? record : nullptr;
             };
             if (opened == S_OK) {
                 if (SIMCONNECT_RECV *record = next()) {
                     openId = record->dwID;
                     if (openId == SIMCONNECT_RECV_ID_OPEN)
                         appName = static_cast<SIMCONNECT_RECV_OPEN *>(record)->szApplicationName;
                 }
                 if (library.requestSystemState(handle, 7, "Sim") == S_OK) {
                     SIMCONNECT_RECV *record = next();
                     if (record && record->dwID == SIMCONNECT_RECV_ID_SYSTEM_STATE)
                         states.push_back(*static_cast<SIMCONNECT_RECV_SYSTEM_STATE *>(record));
                 }
             }
             const HRESULT closed = opened == S_OK ? library.close(handle) : E_FAIL;
             CloseHandle(event);
             CASE_COMPARE(opened, S_OK);
             CASE_COMPARE(openId, SIMCONNECT_RECV_ID_OPEN);
             CASE_VERIFY(appName == "Halvane TestSim");
             CASE_COMPARE(states.size(), 1);
             CASE_COMPARE(states[0].dwRequestID, 7);
             CASE_COMPARE(states[0].dwInteger, 1); // the simulation runs
             CASE_COMPARE(closed, S_OK);
         }},
        {"Open fails when no simulator answers",
         [](Library &library, casecheck::Check &check) {
             const RefusingPort refusing;
             CASE_VERIFY(!refusing.port().empty());
             const HANDLE untouched = reinterpret_cast<HANDLE>(0x1234);
             for (const char *value : {static_cast<const char *>(nullptr), "", "0", "65536", "8x",
                                       refusing.port().c_str()}) {
                 const PortScope port(value);
                 HANDLE handle = untouched;
                 const bool failed = library.open(&handle, "tst_simconnectdll", nullptr, 0, nullptr, 0) == E_FAIL;
                 const std::string what = "Open fails, the port " + (value ? '"' + std::string(value) + '"' : "unset");
                 if (!check.that(failed && handle == untouched, what.c_str(), __LINE__))
                     return;
             }
         }},
    };
}

} // namespace

int main(int argc, char **argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    Library library;
    library.simulatorPort = portVariable();
    library.module = LoadLibraryW(L"SimConnect.dll");
    if (library.module) {
        resolve(library.module, library.open, "SimConnect_Open");
        resolve(library.module, library.close, "SimConnect_Close");
        resolve(library.module, library.requestSystemState, "SimConnect_RequestSystemState");
        resolve(library.module, library.getNextDispatch, "SimConnect_GetNextDispatch");
    }
    if (!library.open || !library.close || !library.requestSystemState || !library.getNextDispatch) {
        std::printf("tst_simconnectdll: SimConnect.dll beside the program does not load or lacks a call (error %lu)\n",
                    GetLastError());
        return 1;
    }
    int passed = 0;
    int failed = 0;
    for (const Case &testCase : cases()) {
        if (testCase.name.find(only) == std::string::npos)
            continue;
        casecheck::Check check;
        testCase.body(library, check);
        const std::vector<std::string> &failures = check.failures();
        std::printf("%s: %s\n", failures.empty() ? "PASS  " : "FAIL! ", testCase.name.c_str());
        for (const std::string &failure : failures)
            std::printf("        %s\n", failure.c_str());
        std::fflush(stdout);
        ++(failures.empty() ? passed : failed);
    }
    std::printf("tst_simconnectdll: %d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
