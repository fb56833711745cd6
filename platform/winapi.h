#pragma once

#ifdef _WIN32

// On Windows the calls are the real ones, from the compiler's own headers.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else

// Stand-ins for the Windows calls the FSUIPC client makes, with the names and shapes of the
// calls they replace. Windows live in the desktop session folder (desktopsession.h): a
// top-level window of class C is the Unix socket windows/C, owned by the process that created
// it (windowhost.h). As on Windows, names of window classes, messages and atoms are the same
// in any case of their letters, names of mappings compare exactly. All calls are thread safe;
// the last error is per thread.

#include "wintypes.h"

// The top-level window of the class; nullptr when none listens. Windows here have no parent,
// no children and no title, so parent, childAfter and a non-empty windowName find nothing.
// The handle stands for the class: it reaches whichever window of the class lives when sent to.
HWND FindWindowExW(HWND parent, HWND childAfter, const wchar_t *className, const wchar_t *windowName);

// The same number for the same name in every process; never 0 for a non-empty name.
UINT RegisterWindowMessageW(const wchar_t *name);

// A number in 0xC000..0xFFFF for the name (at most 255 characters), resolvable by other
// processes of the session; adding a name again counts a reference. 0 on failure.
ATOM GlobalAddAtomW(const wchar_t *name);
// Drops one reference; 0 when done, the atom itself when there is no such atom.
ATOM GlobalDeleteAtom(ATOM atom);
// Copies the atom's name (NUL-terminated, cut to size - 1) and returns the characters copied;
// 0 when unknown.
UINT GlobalGetAtomNameW(ATOM atom, wchar_t *buffer, int size);

// A named shared block (POSIX shared memory, mode 0600). An existing name gives a handle
// and sets the last error to ERROR_ALREADY_EXISTS, as the real call does; file must be
// INVALID_HANDLE_VALUE, protect PAGE_READWRITE, the size non-zero and the name given.
// Closing the creator's handle removes the name; views stay valid until unmapped.
HANDLE CreateFileMappingW(HANDLE file, void *security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, const wchar_t *name);
// Opens an existing named block; nullptr when there is none.
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, const wchar_t *name);
// Maps a block, read-write when desiredAccess has FILE_MAP_WRITE; bytes 0 maps all of it
// from the (page-aligned) offset. nullptr on failure.
void *MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, std::size_t bytes);
BOOL UnmapViewOfFile(const void *view);
// Closes a mapping or an event handle.
BOOL CloseHandle(HANDLE handle);

// An unnamed event of this process (a name fails with ERROR_INVALID_PARAMETER): manual-reset
// stays signalled until reset, auto-reset lets one wait through and resets. A handle closed
// while another thread waits leaves that wait to its time-out.
HANDLE CreateEventW(void *security, BOOL manualReset, BOOL initialState, const wchar_t *name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// WAIT_OBJECT_0 when signalled within the time (INFINITE: no limit), WAIT_TIMEOUT, or
// WAIT_FAILED for a handle that is not an event.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Sends a message to a window and waits for its answer up to timeoutMs (flags are ignored:
// every send blocks). Returns non-zero on success with the answer in *result; 0 on failure,
// with the last error ERROR_TIMEOUT when the window did not answer in time, or
// ERROR_INVALID_WINDOW_HANDLE when there is no such window or it went away before answering.
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                            UINT timeoutMs, DWORD_PTR *result);

DWORD GetLastError();
void SetLastError(DWORD error);
DWORD GetCurrentProcessId();
void Sleep(DWORD milliseconds);

#endif // _WIN32
