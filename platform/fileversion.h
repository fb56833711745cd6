#pragma once

#ifdef _WIN32

// On Windows the calls are the real ones; the lean windows.h of winapi.h leaves them out.
#include "winapi.h"
#include <winver.h>

#else

// Stand-ins for the version-resource calls, with the names and shapes of the calls they
// replace. Files are read as Windows executables (PE32 or PE32+): the first RT_VERSION
// resource, first name, first language. The running program itself, an ELF file here,
// answers a block made from the build's version (buildversion.h). File contents are outside
// input: a truncated or hostile file fails, it is never read past. All calls are thread safe;
// the last error is per thread (winapi.h).

#include "wintypes.h"

// The path of the running program, /proc/self/exe read as UTF-8; only module nullptr is
// known (else ERROR_MOD_NOT_FOUND). Copies the NUL-terminated path and returns its length.
// A buffer too small gets the path cut to size - 1 characters and a NUL, and the call returns
// size with ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, wchar_t *buffer, DWORD size);

// The bytes GetFileVersionInfoW needs for the file's version block; *handle (optional) is
// set to 0. 0 on failure: ERROR_FILE_NOT_FOUND (or another file error) when the file cannot
// be opened, ERROR_RESOURCE_DATA_NOT_FOUND when it is no executable with resources or its
// resources are damaged, ERROR_RESOURCE_TYPE_NOT_FOUND / _NAME_ / _LANG_ when it has no
// version resource.
DWORD GetFileVersionInfoSizeW(const wchar_t *fileName, DWORD *handle);

// Reads the file's version block into data for VerQueryValueW; handle is ignored. Besides the
// block, the bytes hold its texts as wchar_t, since the block's UTF-16 is no wchar_t text
// here: hence the size GetFileVersionInfoSizeW asks for. A shorter length cuts the block to
// what fits (values cut off are not found); when not even the block's header fits, the call
// fails with ERROR_INSUFFICIENT_BUFFER. Errors otherwise as GetFileVersionInfoSizeW.
BOOL GetFileVersionInfoW(const wchar_t *fileName, DWORD handle, DWORD length, void *data);

// Finds a value in a block GetFileVersionInfoW wrote (any other block may be read past).
// subBlock: "\\" gives the VS_FIXEDFILEINFO, "\\VarFileInfo\\Translation" the array of
// (language, code page) WORD pairs, "\\StringFileInfo\\040904B0\\FileVersion" a text; keys
// compare without regard to ASCII case. *buffer points into the block; *length is bytes for
// a binary value, characters including the NUL for a text (0 for one of no length at all).
// FALSE with ERROR_RESOURCE_NAME_NOT_FOUND when there is no such value or the block is damaged.
BOOL VerQueryValueW(const void *block, const wchar_t *subBlock, void **buffer, UINT *length);

#endif // _WIN32
