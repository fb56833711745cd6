#include "winapi.h"

#include "desktopsession.h"
#include "filelock.h"
#include "objectnames.h"
#include "widetext.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The atom table is the file "atoms" in the session folder, one line per atom:
// "<atom in hex> <references> <name as hex of its UTF-8>". Every call locks "atoms.lock" and
// replaces the table by rename, so a process killed half-way leaves the old table whole.

namespace {

constexpr ATOM kFirstAtom = 0xC000;
constexpr std::size_t kMaxNameLength = 255;

struct Entry
{
    ATOM atom = 0;
    unsigned long references = 0;
    std::string name;
};

std::optional<std::string> fromHex(const std::string &hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::string::size_type i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1)
            return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

std::vector<Entry> loadTable(const std::string &folder)
{
    std::vector<Entry> table;
    std::FILE *file = std::fopen((folder + "/atoms").c_str(), "re");
    if (!file)
        return table;
    unsigned atom = 0;
    unsigned long references = 0;
    char hex[2041];
    static_assert(sizeof hex == 2 * 4 * kMaxNameLength + 1, "the longest name in UTF-8, as hex");
    // A line that does not parse is dropped rather than trusted.
    while (std::fscanf(file, "%x %lu %2040s", &atom, &references, hex) == 3) {
        const auto name = fromHex(hex);
        if (name && atom >= kFirstAtom && atom <= 0xFFFF && references > 0)
            table.push_back(Entry{static_cast<ATOM>(atom), references, *name});
    }
    std::fclose(file);
    return table;
}

bool saveTable(const std::string &folder, const std::vector<Entry> &table)
{
    const std::string path = folder + "/atoms";
    const std::string temporary = path + ".new";
    std::FILE *file = std::fopen(temporary.c_str(), "we");
    if (!file)
        return false;
    bool written = true;
    for (const Entry &entry : table) {
        std::string hex;
        for (const char c : entry.name)
            hex += platform::hexDigits(static_cast<unsigned char>(c), 2);
        written = written && std::fprintf(file, "%x %lu %s\n", entry.atom, entry.references, hex.c_str()) > 0;
    }
    written = std::fclose(file) == 0 && written;
    return written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

ATOM saveOrFail(const std::string &folder, const std::vector<Entry> &table, ATOM atom)
{
    if (saveTable(folder, table))
        return atom;
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

Entry *findAtom(std::vector<Entry> &table, ATOM atom)
{
    for (Entry &entry : table) {
        if (entry.atom == atom)
            return &entry;
    }
    return nullptr;
}

} // namespace

ATOM GlobalAddAtomW(const wchar_t *name)
{
    const std::wstring wide = name ? std::wstring(name) : std::wstring();
    if (wide.empty() || wide.size() > kMaxNameLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string utf8 = platform::wideToUtf8(wide);
    const std::string folder = platform::desktopFolder();
    const platform::FileLock lock(folder + "/atoms.lock");
    if (!lock.held()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::vector<Entry> table = loadTable(folder);
    // The name in any case is the same atom, which keeps the spelling that made it.
    const std::wstring folded = platform::upperCase(wide);
    for (Entry &entry : table) {
        if (platform::upperCase(platform::utf8ToWide(entry.name)) == folded) {
            ++entry.references;
            return saveOrFail(folder, table, entry.atom);
        }
    }
    for (unsigned atom = kFirstAtom; atom <= 0xFFFF; ++atom) {
        if (!findAtom(table, static_cast<ATOM>(atom))) {
            table.push_back(Entry{static_cast<ATOM>(atom), 1, utf8});
            return saveOrFail(folder, table, static_cast<ATOM>(atom));
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

ATOM GlobalDeleteAtom(ATOM atom)
{
    const std::string folder = platform::desktopFolder();
    const platform::FileLock lock(folder + "/atoms.lock");
    std::vector<Entry> table = loadTable(folder);
    Entry *entry = lock.held() ? findAtom(table, atom) : nullptr;
    if (!entry) {
        SetLastError(ERROR_INVALID_HANDLE);
        return atom;
    }
    if (--entry->references == 0)
        table.erase(table.begin() + (entry - table.data()));
    if (!saveTable(folder, table)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return atom;
    }
    return 0;
}

UINT GlobalGetAtomNameW(ATOM atom, wchar_t *buffer, int size)
{
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string folder = platform::desktopFolder();
    const platform::FileLock lock(folder + "/atoms.lock");
    std::vector<Entry> table = loadTable(folder);
    const Entry *entry = lock.held() ? findAtom(table, atom) : nullptr;
    if (!entry) {
        SetLastError(ERROR_INVALID_HANDLE);
        buffer[0] = L'\0';
        return 0;
    }
    const std::wstring name = platform::utf8ToWide(entry->name);
    const std::size_t length = std::min(name.size(), static_cast<std::size_t>(size) - 1);
    name.copy(buffer, length);
    buffer[length] = L'\0';
    return static_cast<UINT>(length);
}
