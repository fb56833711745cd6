#include "winstandin.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr auto kWait = std::chrono::seconds(20);

// Beside the running program.
std::wstring pathOf(const std::wstring &program)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + program;
}

} // namespace

WinStandIn::WinStandIn(std::wstring program)
    : m_program(std::move(program))
{
}

WinStandIn::~WinStandIn()
{
    stop();
}

bool WinStandIn::start(const std::vector<std::string> &options)
{
    stop();
    std::wstring commandLine = L"\"" + pathOf(m_program) + L"\"";
    for (const std::string &option : options)
        commandLine += L" \"" + std::wstring(option.begin(), option.end()) + L"\"";

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    if (!CreatePipe(&childInput, &m_input, &inheritable, 0))
        return false;
    if (!CreatePipe(&m_output, &childOutput, &inheritable, 0)) {
        CloseHandle(childInput);
        return false;
    }
    // Our ends stay ours, or the child would hold its own input open.
    SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!started) {
        closePipes();
        return false;
    }
    CloseHandle(process.hThread);
    m_process = process.hProcess;
    m_reader = std::thread([this] { readLines(); });
    return waitForLine("{\"event\":\"ready\"}");
}

bool WinStandIn::command(const std::string &line)
{
    if (!m_process)
        return false;
    const std::string text = line + "\n";
    DWORD written = 0;
    if (!WriteFile(m_input, text.data(), DWORD(text.size()), &written, nullptr) || written != text.size())
        return false;
    return waitForLine("{\"event\":\"ok\",\"command\":\"" + line + "\"}");
}

void WinStandIn::stop()
{
    if (!m_process)
        return;
    DWORD written = 0;
    WriteFile(m_input, "quit\n", 5, &written, nullptr);
    if (WaitForSingleObject(m_process, DWORD(std::chrono::milliseconds(kWait).count())) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "the stand-in did not quit; terminated\n");
        TerminateProcess(m_process, 1);
        WaitForSingleObject(m_process, INFINITE);
    }
    CloseHandle(m_process);
    m_process = nullptr;
    // The child's end of its output is gone with it, so the reader sees the end.
    if (m_reader.joinable())
        m_reader.join();
    closePipes();
    m_lines.clear();
}

void WinStandIn::readLines()
{
    std::string partial;
    char chunk[512];
    DWORD count = 0;
    while (ReadFile(m_output, chunk, sizeof chunk, &count, nullptr) && count > 0) {
        partial.append(chunk, count);
        std::string::size_type end;
        while ((end = partial.find('\n')) != std::string::npos) {
            std::string line = partial.substr(0, end);
            partial.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(std::move(line));
            m_arrived.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_arrived.notify_all();
}

bool WinStandIn::waitForLine(const std::string &wanted)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        while (!m_lines.empty()) {
            const std::string line = m_lines.front();
            m_lines.pop_front();
            if (line == wanted)
                return true;
            std::fprintf(stderr, "stand-in: %s\n", line.c_str());
        }
        if (m_ended || m_arrived.wait_until(lock, deadline) == std::cv_status::timeout)
            return false;
    }
}

void WinStandIn::closePipes()
{
    for (HANDLE *pipe : {&m_input, &m_output}) {
        if (*pipe)
            CloseHandle(*pipe);
        *pipe = nullptr;
    }
    m_ended = false;
}
