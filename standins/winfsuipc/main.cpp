// halvane-winfsuipc: FSUIPC's window on Windows, for running the client against the real API
// (under Wine in the tests). A top-level window of class UIPCMAIN or FS98MAIN answers the
// registered IPC message through the FsuipcResponder that halvane-testsim uses, over the same
// aircraft model, so both stand-ins answer alike. It takes halvane-testsim's FSUIPC options
// and its "fsuipc" and "quit" commands on standard input, and answers with the same JSON events
// on standard output.

#include "aircraftmodel.h"
#include "debugoutput.h"
#include "fsuipcresponder.h"
#include "widetext.h"
#include "win32window.h"
#include "winapi.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

const char kUsage[] = R"(Usage: halvane-winfsuipc [options]
FSUIPC's window for the client's tests under Windows or Wine.

Options:
  --fsuipc-class NAME        window class: UIPCMAIN (default) or FS98MAIN
  --fsuipc-version WORD      FSUIPC version word at 0x3304 (default 0x39990000)
  --sim-version N            simulator version in the low half of 0x3308 (default 12)
  --sim-build N              byte 0x3124 (default by version, as halvane-testsim)
  --sim-version-check WORD   high half of 0x3308 (default 0xFADE)
  --help                     this text

Commands (standard input, one per line; each answers {"event":"ok"|"error","command":LINE}):
  fsuipc answer|silent|bad   answer exchanges normally, never answer, or answer 0
  quit                       remove the window and exit 0 (so does end of input)

Events (standard output): ready once the window is up; ok and error as above.
)";

using Answer = FsuipcResponder::Answer;

// Everything the window procedure and the command thread share.
struct Window
{
    HWND handle = nullptr;
    UINT ipcMessage = 0;
    std::unique_ptr<FsuipcResponder> responder;

    std::mutex mutex;
    std::condition_variable changed;
    Answer answer = Answer::Normal; // the mode as commanded; the responder follows it
    bool quitting = false;
    bool hung = false; // the window's thread sits in a message it will never answer
    // The window's thread only: refusing what was sent while it hung.
    bool draining = false;
};

Window &window()
{
    static Window instance;
    return instance;
}

std::mutex &outputMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string jsonText(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

void event(const std::string &json)
{
    std::lock_guard<std::mutex> lock(outputMutex());
    std::fputs((json + '\n').c_str(), stdout);
    std::fflush(stdout);
}

void answerCommand(const std::string &line, const std::string &error)
{
    if (error.empty())
        event("{\"event\":\"ok\",\"command\":" + jsonText(line) + "}");
    else
        event("{\"event\":\"error\",\"command\":" + jsonText(line) + ",\"message\":" + jsonText(error) + "}");
}

// A Win32 window cannot leave a sent message unanswered and go on: a silent window's thread
// stays in the message until told otherwise, as a hung simulator's would. True when it hung.
bool hangWhileSilent()
{
    Window &w = window();
    std::unique_lock<std::mutex> lock(w.mutex);
    if (w.answer != Answer::Silent || w.quitting)
        return false;
    w.hung = true;
    w.changed.wait(lock, [&] { return w.answer != Answer::Silent || w.quitting; });
    lock.unlock();
    // Sends that queued up meanwhile were given up on by their senders; where the system still
    // delivers them (Wine drops them), answering would carry out whatever batch the block holds
    // by then.
    w.draining = true;
    MSG pending;
    PeekMessageW(&pending, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    w.draining = false;
    lock.lock();
    w.hung = false;
    w.changed.notify_all();
    return true;
}

LRESULT CALLBACK windowProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window &w = window();
    if (message == w.ipcMessage) {
        if (w.draining || hangWhileSilent())
            return 0;
        FsuipcResponder::Changes changes;
        return w.responder->answer(message, wParam, changes).value_or(0);
    }
    return endOrDefault(handle, message, wParam, lParam);
}

void setAnswer(Answer answer)
{
    Window &w = window();
    std::unique_lock<std::mutex> lock(w.mutex);
    w.answer = answer;
    w.responder->setAnswer(answer);
    w.changed.notify_all();
    // Not taken until a hung message has let go and what queued behind it is refused.
    w.changed.wait(lock, [&] { return !w.hung || w.answer == Answer::Silent; });
}

void quit()
{
    Window &w = window();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.quitting = true;
        w.changed.notify_all();
    }
    PostMessageW(w.handle, WM_CLOSE, 0, 0);
}

void readCommands()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "quit") {
            answerCommand(line, {});
            break;
        }
        if (line.rfind("fsuipc ", 0) == 0) {
            const std::string mode = line.substr(7);
            if (mode == "answer")
                setAnswer(Answer::Normal);
            else if (mode == "silent")
                setAnswer(Answer::Silent);
            else if (mode == "bad")
                setAnswer(Answer::Bad);
            answerCommand(line, mode == "answer" || mode == "silent" || mode == "bad"
                                    ? std::string()
                                    : "expected answer, silent or bad");
        } else {
            answerCommand(line, "unknown command");
        }
    }
    quit();
}

bool parseNumber(const char *text, unsigned long long max, unsigned long long &value)
{
    char *end = nullptr;
    value = std::strtoull(text, &end, 0);
    return *text != '\0' && *text != '-' && *end == '\0' && value <= max;
}

int usageError(const std::string &message)
{
    std::fprintf(stderr, "halvane-winfsuipc: %s (see --help)\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::wstring windowClass = L"UIPCMAIN";
    fsuipcoffsets::Identity identity;
    bool buildGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc)
            return usageError("unknown option or missing value: " + option);
        const char *value = argv[++i];
        unsigned long long number = 0;
        if (option == "--fsuipc-class") {
            windowClass = platform::utf8ToWide(value);
            if (windowClass.empty())
                return usageError("empty window class");
        } else if (option == "--fsuipc-version" && parseNumber(value, 0xFFFFFFFF, number)) {
            identity.fsuipcVersion = static_cast<std::uint32_t>(number);
        } else if (option == "--sim-version" && parseNumber(value, 0xFFFF, number) && number != 0) {
            identity.simVersion = static_cast<std::uint16_t>(number);
        } else if (option == "--sim-build" && parseNumber(value, 0xFF, number)) {
            identity.simBuild = static_cast<std::uint8_t>(number);
            buildGiven = true;
        } else if (option == "--sim-version-check" && parseNumber(value, 0xFFFF, number)) {
            identity.simVersionCheck = static_cast<std::uint16_t>(number);
        } else {
            return usageError("bad option " + option + " " + value);
        }
    }
    if (!buildGiven)
        identity.simBuild = fsuipcoffsets::defaultSimBuild(identity.simVersion);

    Window &w = window();
    if (FindWindowExW(nullptr, nullptr, windowClass.c_str(), nullptr)) {
        event("{\"event\":\"error\",\"message\":" + jsonText("window class " + platform::wideToUtf8(windowClass) + " is taken") + "}");
        return 1;
    }
    AircraftModel model;
    w.responder = std::make_unique<FsuipcResponder>(model, identity);
    w.ipcMessage = RegisterWindowMessageW(L"FsasmLib:IPC");

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClassInfo{};
    windowClassInfo.lpfnWndProc = windowProcedure;
    windowClassInfo.hInstance = instance;
    windowClassInfo.lpszClassName = windowClass.c_str();
    if (!RegisterClassW(&windowClassInfo))
        return usageError("cannot register the window class");
    // Never shown: FSUIPC's window is found by its class, hidden or not.
    w.handle = CreateWindowExW(0, windowClass.c_str(), L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                               instance, nullptr);
    if (!w.handle)
        return usageError("cannot create the window");

    std::thread(readCommands).detach();
    // For a debug output viewer beside a real simulator; the tests read standard output.
    OutputDebugStringW((L"halvane-winfsuipc: window " + windowClass + L" is up\n").c_str());
    event("{\"event\":\"ready\"}");

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
