// The shared platform cases (tests/platformcases.h) as a Windows program, over the real calls.
//   tst_platformcases [TEXT]   only the cases whose name holds TEXT

#include "platformcases.h"
#include "win32window.h"
#include "winapi.h"

#include <cstdio>
#include <string>
#include <thread>

namespace {

// Answers WM_APP + 1 with 1, so a sender can tell this window's own answer from any other; every
// other message goes to endOrDefault.
LRESULT CALLBACK answerOne(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP + 1)
        return 1;
    return endOrDefault(handle, message, wParam, lParam);
}

// Keeps a test window on a thread of its own, so the window's messages are pumped there while the
// cases send to it from the main thread.
class ThreadWindow : public platformcases::TestWindow
{
public:
    ~ThreadWindow() override { destroy(); }

    bool create(const std::wstring &className) override
    {
        destroy();
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = answerOne;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = className.c_str();
        // A second create with the same class name finds the class already registered, and that is
        // accepted.
        if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return false;
        // A manual-reset event, set once the thread has tried to create the window, so the wait
        // below returns whether or not creation succeeded.
        HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this, className, created] {
            m_window = CreateWindowExW(0, className.c_str(), L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
            SetEvent(created);
            MSG message;
            // When creation failed the loop is skipped and the thread ends at once, which lets the
            // join below return.
            while (m_window && GetMessageW(&message, nullptr, 0, 0) > 0)
                DispatchMessageW(&message);
        });
        WaitForSingleObject(created, INFINITE);
        CloseHandle(created);
        // After a failed create the thread is already joined, so a later destroy returns at once.
        if (!m_window)
            m_thread.join();
        return m_window != nullptr;
    }

    void destroy() override
    {
        if (!m_thread.joinable())
            return;
        if (m_window)
            PostMessageW(m_window, WM_CLOSE, 0, 0);
        // Blocks until the thread's message loop ends after the posted WM_CLOSE.
        m_thread.join();
        m_window = nullptr;
    }

private:
    // Written by the thread before it signals the event, and read here only after the wait.
    HWND m_window = nullptr;
    std::thread m_thread;
};

} // namespace

int main(int argc, char **argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    ThreadWindow window;
    int passed = 0;
    int failed = 0;
    for (const platformcases::Case &testCase : platformcases::cases()) {
        if (testCase.name.find(only) == std::string::npos)
            continue;
        const std::vector<std::string> failures = platformcases::run(testCase, window);
        std::printf("%s: %s\n", failures.empty() ? "PASS  " : "FAIL! ", testCase.name.c_str());
        for (const std::string &failure : failures)
            std::printf("        %s\n", failure.c_str());
        std::fflush(stdout);
        ++(failures.empty() ? passed : failed);
    }
    std::printf("tst_platformcases: %d passed, %d failed\n", passed, failed);
    // Succeeds only when nothing failed and at least one case ran, so a filter matching no case
    // name fails.
    return failed == 0 && passed > 0 ? 0 : 1;
}
