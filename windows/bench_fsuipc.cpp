// One FSUIPC exchange on Windows (under Wine): the aircraft batch of 32 reads through FsuipcIpc
// against halvane-winfsuipc, beside its floor, a bare message round trip to a window of another
// process that answers at once. Prints the table the native benchmarks print; bench_fsuipc's
// "FSUIPC/aircraft batch" is the same exchange against halvane-testsim.
//   bench_fsuipc                  the benchmark
//   bench_fsuipc --floor-window   the floor's window (started by the benchmark)

#include "aircraftbatch.h"
#include "fsuipcipc.h"
#include "win32window.h"
#include "winapi.h"
#include "winstandin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const wchar_t *kFloorClass = L"HalvaneBenchFloor";
constexpr int kWarmUp = 200;
constexpr int kIterations = 2000;
constexpr int kRounds = 5;

LRESULT CALLBACK floorProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP)
        return 1;
    return endOrDefault(handle, message, wParam, lParam);
}

int floorWindow()
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = floorProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kFloorClass;
    if (!RegisterClassW(&windowClass))
        return 1;
    const HWND window = CreateWindowExW(0, kFloorClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                                        windowClass.hInstance, nullptr);
    if (!window)
        return 1;
    std::thread([window] {
        std::string line;
        while (std::getline(std::cin, line) && line.rfind("quit", 0) != 0) {
        }
        PostMessageW(window, WM_CLOSE, 0, 0);
    }).detach();
    std::puts("{\"event\":\"ready\"}");
    std::fflush(stdout);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

std::wstring ownName()
{
    wchar_t path[MAX_PATH];
    const std::wstring full(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return full.substr(full.find_last_of(L"\\/") + 1);
}

// Nanoseconds per call, the median of the rounds; 0 when a call failed.
double measure(const std::function<bool()> &once)
{
    for (int i = 0; i < kWarmUp; ++i) {
        if (!once())
            return 0;
    }
    std::vector<double> rounds;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kIterations; ++i) {
            if (!once())
                return 0;
        }
        const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
        rounds.push_back(spent.count() / kIterations);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--floor-window")
        return floorWindow();

    WinStandIn standIn;
    std::uint32_t code = 0xFF;
    if (!standIn.start({}) || !FsuipcIpc::open(code)) {
        std::fprintf(stderr, "bench_fsuipc: the link to the stand-in did not open (%u)\n", unsigned(code));
        return 1;
    }
    fsuipc::AircraftRaw raw;
    const auto reads = fsuipc::aircraftReads(raw);
    const double batch = measure([&] {
        // Queued as the interface queues them, the lock held for the whole batch.
        std::lock_guard<std::mutex> link(FsuipcIpc::linkMutex());
        std::uint32_t result = 0;
        for (const fsuipc::Read &read : reads)
            FsuipcIpc::read(read.offset, read.size, read.destination, result);
        return FsuipcIpc::process(result);
    });
    FsuipcIpc::close();
    standIn.stop();
    if (batch == 0 || raw.year.get() == 0) {
        std::fprintf(stderr, "bench_fsuipc: a batch was not answered, or came back empty\n");
        return 1;
    }

    WinStandIn floorProcess(ownName());
    const HWND floorWindow = floorProcess.start({"--floor-window"})
                                 ? FindWindowExW(nullptr, nullptr, kFloorClass, nullptr)
                                 : nullptr;
    const double floor = floorWindow ? measure([&] {
        DWORD_PTR answer = 0;
        return SendMessageTimeoutW(floorWindow, WM_APP, 0, 0, SMTO_BLOCK, 5000, &answer) != 0 && answer == 1;
    })
                                     : 0.0;
    floorProcess.stop();
    if (floor == 0) {
        std::fprintf(stderr, "bench_fsuipc: the floor's window did not answer\n");
        return 1;
    }

    std::printf("%-48s %14s %14s %8s %8s\n", "benchmark", "ns/op", "floor ns/op", "ratio", "target");
    std::printf("%-48s %14.1f %14.1f %8.2f %8s\n", "FSUIPC/aircraft batch (Windows)", batch, floor, batch / floor, "-");
    return 0;
}
