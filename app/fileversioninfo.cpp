/*
 * Reads the version resource of an executable into an owned buffer and answers questions from it.
 * load finds the path, the running program's when none is given, copies the whole block into
 * m_data and records the first translation pair. fileVersion later queries that same block for its
 * fixed info. Every failed step in load calls clear, so m_data stays set only for a block that
 * also has a translation.
 */
#include "fileversioninfo.h"

#include "fileversion.h"

#include <cstring>
#include <string>

namespace {

// The running program's path; empty when it cannot be told.
std::wstring moduleFileName()
{
    std::wstring path(260, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A result equal to the buffer size means the path was cut off, so the buffer doubles, 260
        // to 520, and the call is tried again.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

bool FileVersionInfo::load(const QString &fileName)
{
    clear();
    const std::wstring path = fileName.isEmpty() ? moduleFileName() : fileName.toStdWString();
    if (path.empty())
        return false;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return false;
    m_data.reset(new char[size]);
    void *value = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path.c_str(), handle, size, m_data.get())
        || !VerQueryValueW(m_data.get(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4) {
        clear();
        return false;
    }
    WORD pair[2];
    std::memcpy(pair, value, sizeof pair);
    m_translation = (static_cast<quint32>(pair[0]) << 16) | pair[1];
    return true;
}

QString FileVersionInfo::fileVersion(bool dotted) const
{
    void *value = nullptr;
    UINT length = 0;
    if (!m_data || !VerQueryValueW(m_data.get(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return QString();
    VS_FIXEDFILEINFO info;
    // Copied into a local so the fields are read from a properly aligned object rather than in
    // place in the block.
    std::memcpy(&info, value, sizeof info);
    if (info.dwSignature != VS_FFI_SIGNATURE)
        return QString();
    // Each 32-bit half holds two parts, high word first: a dwFileVersionMS of 0x00030001 gives 3
    // and 1.
    const uint parts[4] = {info.dwFileVersionMS >> 16, info.dwFileVersionMS & 0xFFFF, info.dwFileVersionLS >> 16,
                           info.dwFileVersionLS & 0xFFFF};
    // QString::asprintf writes numbers the C way whatever the locale.
    return QString::asprintf(dotted ? "%u.%u%u.%u" : "%u,%u,%u,%u", parts[0], parts[1], parts[2], parts[3]);
}

void FileVersionInfo::clear()
{
    m_data.reset();
    m_translation = 0;
}
