#include "winapi.h"

#include "desktopsession.h"
#include "filelock.h"
#include "objectnames.h"
#include "widetext.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

// The atom table is the file "atoms" in the session folder, one line per atom:
// "<atom in hex> <references> <name as hex of its UTF-8>". Every change locks "atoms.lock" and
// replaces the table by rename, so a process killed half-way leaves the old table whole.
// As a table is never changed in place, the file's identity tells whether it changed, and
// resolving an atom (once per FSUIPC exchange) reads a copy kept in memory until it does.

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

std::vector<Entry> readTable(std::FILE *file)
{
    std::vector<Entry> table;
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
    return table;
}

std::vector<Entry> loadTable(const std::string &folder)
{
    std::FILE *file = std::fopen((folder + "/atoms").c_str(), "re");
    if (!file)
        return {};
    std::vector<Entry> table = readTable(file);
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

// The table last resolved from, with its file kept open: while it is, no new table can get
// its inode number, so a file at the path with that number is still this table.
struct ResolvedTable
{
    std::mutex mutex;
    std::string folder;
    std::FILE *file = nullptr;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<Entry> table;
};

ResolvedTable &resolvedTable()
{
    static ResolvedTable cache;
    return cache;
}

// Makes the cache hold the table at the path; false when there is none to read.
bool reload(ResolvedTable &cache, const std::string &folder)
{
    if (cache.file)
        std::fclose(cache.file);
    cache.file = nullptr;
    cache.table.clear();
    cache.folder = folder;
    const platform::FileLock lock(folder + "/atoms.lock");
    if (!lock.held())
        return false;
    cache.file = std::fopen((folder + "/atoms").c_str(), "re");
    struct stat status {};
    if (!cache.file || ::fstat(::fileno(cache.file), &status) != 0) {
        if (cache.file)
            std::fclose(cache.file);
        cache.file = nullptr;
        return false;
    }
    cache.device = status.st_dev;
    cache.inode = status.st_ino;
    cache.table = readTable(cache.file);
    return true;
}

// The name of an atom, or nothing when the table has no such atom (or cannot be read).
std::optional<std::string> resolve(ATOM atom)
{
    const std::string folder = platform::desktopFolderPath();
    ResolvedTable &cache = resolvedTable();
    std::lock_guard<std::mutex> cached(cache.mutex);
    struct stat status {};
    const bool unchanged = cache.file && cache.folder == folder
                           && ::stat((folder + "/atoms").c_str(), &status) == 0 && status.st_dev == cache.device
                           && status.st_ino == cache.inode;
    if (!unchanged && !reload(cache, folder))
        return std::nullopt;
    const Entry *entry = findAtom(cache.table, atom);
    if (!entry)
        return std::nullopt;
    return entry->name;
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
    const std::optional<std::string> resolved = resolve(atom);
    if (!resolved) {
        SetLastError(ERROR_INVALID_HANDLE);
        buffer[0] = L'\0';
        return 0;
    }
    const std::wstring name = platform::utf8ToWide(*resolved);
    const std::size_t length = std::min(name.size(), static_cast<std::size_t>(size) - 1);
    name.copy(buffer, length);
    buffer[length] = L'\0';
    return static_cast<UINT>(length);
}
