#pragma once

#include <windows.h>

// What every window of these programs does with the messages it has no use for: closing
// destroys it, and destroying it ends its thread's message loop.
inline LRESULT endOrDefault(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(handle);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(handle, message, wParam, lParam);
    }
}
