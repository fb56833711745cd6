#include "winapi.h"

#include "desktopsession.h"
#include "eventobjects.h"
#include "filelock.h"
#include "objectnames.h"
#include "widetext.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As on Windows, a name lives for as long as any process holds a handle to it: every handle
// holds a shared flock on the name's lock file in the session folder, and the handle that
// closes last, finding nobody else's lock, removes the name. A process that dies lets go of
// its locks with it, so whoever next meets the name finds it stale and removes it. Creating,
// opening and closing hold the session's mapping guard, so none of them sees another half-way.
struct Mapping
{
    int fd = -1;
    std::size_t size = 0;
    std::string shmName;
    int nameLock = -1;
    // In the session the name was made in, whichever session is current when it closes.
    std::string lockFile;
    std::string guardFile;
};

// Handles and views are checked against these, so a stale or foreign value fails like a bad
// handle instead of reaching munmap or close.
struct Registry
{
    std::mutex mutex;
    std::set<Mapping *> mappings;
    std::map<const void *, std::size_t> views;
};

// Shared memory outlives its process, unlike the real thing: handles still open at exit are
// closed here, so that names nobody else holds go at once.
void closeAllAtExit();

Registry &registry()
{
    // Never destroyed, so that a handle closed by some other object's destructor still finds it.
    static Registry *instance = [] {
        std::atexit(closeAllAtExit);
        return new Registry;
    }();
    return *instance;
}

void closeMapping(Mapping *mapping);

void closeAllAtExit()
{
    Registry &all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (Mapping *mapping : all.mappings)
        closeMapping(mapping);
    all.mappings.clear();
}

// Shared memory names are one flat namespace per machine: the session's folder goes into the
// prefix so that parallel sessions (and tests) never meet, and '/' must not appear at all.
std::string shmName(const std::wstring &name)
{
    constexpr std::size_t kLongestEscaped = 200;
    const std::string utf8 = platform::wideToUtf8(name);
    std::string escaped = platform::escapeName(utf8);
    // '#' is always escaped, so a hashed name cannot equal an escaped one.
    if (escaped.size() > kLongestEscaped)
        escaped = '#' + platform::hexDigits(platform::fnv1a64(utf8), 16);
    return "/halvane-" + platform::hexDigits(platform::fnv1a64(platform::desktopFolder()), 12) + '-'
           + escaped;
}

std::string lockPath(const std::string &shm)
{
    return platform::desktopSubfolder("mappings") + '/' + shm.substr(1);
}

std::string guardPath()
{
    return platform::desktopSubfolder("mappings") + "/.guard";
}

// Under the guard: true when no other handle holds the name, and then this lock is exclusive.
bool nobodyElseHolds(int nameLock)
{
    return ::flock(nameLock, LOCK_EX | LOCK_NB) == 0;
}

// Under the guard: the name's block is gone, and so is its lock file.
void removeName(const std::string &shm, const std::string &lockFile)
{
    ::shm_unlink(shm.c_str());
    ::unlink(lockFile.c_str());
}

// Takes over the shm descriptor and the lock (already shared); nullptr when the block cannot
// be looked at, with both closed.
HANDLE addMapping(int fd, const std::string &name, int nameLock)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        ::close(nameLock);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto *mapping = new Mapping{fd, static_cast<std::size_t>(status.st_size), name, nameLock, lockPath(name),
                                guardPath()};
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().mappings.insert(mapping);
    return mapping;
}

void closeMapping(Mapping *mapping)
{
    const platform::FileLock guard(mapping->guardFile);
    ::close(mapping->fd);
    if (guard.held() && nobodyElseHolds(mapping->nameLock))
        removeName(mapping->shmName, mapping->lockFile);
    ::close(mapping->nameLock);
    delete mapping;
}

Mapping *findMapping(HANDLE handle)
{
    auto *mapping = static_cast<Mapping *>(handle);
    return registry().mappings.count(mapping) ? mapping : nullptr;
}

} // namespace

HANDLE CreateFileMappingW(HANDLE file, void *, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, const wchar_t *name)
{
    const std::uint64_t size = (std::uint64_t(maximumSizeHigh) << 32) | maximumSizeLow;
    if (file != INVALID_HANDLE_VALUE || protect != PAGE_READWRITE || size == 0 || !name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string shm = shmName(name);
    const platform::FileLock guard(guardPath());
    const int nameLock = ::open(lockPath(shm).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (!guard.held() || nameLock < 0) {
        if (nameLock >= 0)
            ::close(nameLock);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!nobodyElseHolds(nameLock)) {
        ::flock(nameLock, LOCK_SH);
        const int existing = ::shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (existing < 0) {
            ::close(nameLock);
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        HANDLE handle = addMapping(existing, shm, nameLock);
        if (handle)
            SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
    }
    // Nobody holds the name: a block of that name is left by a process that died.
    ::shm_unlink(shm.c_str());
    const int fd = ::shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (fd >= 0)
            ::close(fd);
        removeName(shm, lockPath(shm));
        ::close(nameLock);
        SetLastError(fd < 0 ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ::flock(nameLock, LOCK_SH);
    HANDLE handle = addMapping(fd, shm, nameLock);
    if (handle)
        SetLastError(ERROR_SUCCESS);
    else
        removeName(shm, lockPath(shm));
    return handle;
}

HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL, const wchar_t *name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool writable = (desiredAccess & FILE_MAP_WRITE) != 0;
    const std::string shm = shmName(name);
    const platform::FileLock guard(guardPath());
    const int nameLock = guard.held() ? ::open(lockPath(shm).c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (nameLock < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (nobodyElseHolds(nameLock)) {
        // Left by a process that died holding the last handle.
        removeName(shm, lockPath(shm));
        ::close(nameLock);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    ::flock(nameLock, LOCK_SH);
    const int fd = ::shm_open(shm.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0) {
        const DWORD error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        ::close(nameLock);
        SetLastError(error);
        return nullptr;
    }
    return addMapping(fd, shm, nameLock);
}

void *MapViewOfFile(HANDLE handle, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    const Mapping *mapping = findMapping(handle);
    if (!mapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::uint64_t offset = (std::uint64_t(offsetHigh) << 32) | offsetLow;
    const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    if (bytes == 0 && offset < mapping->size)
        bytes = mapping->size - offset;
    if (offset % pageSize != 0 || bytes == 0 || offset > mapping->size || bytes > mapping->size - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int protection = (desiredAccess & FILE_MAP_WRITE) ? PROT_READ | PROT_WRITE : PROT_READ;
    void *view = ::mmap(nullptr, bytes, protection, MAP_SHARED, mapping->fd, static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    registry().views.emplace(view, bytes);
    return view;
}

BOOL UnmapViewOfFile(const void *view)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    const auto found = registry().views.find(view);
    if (found == registry().views.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ::munmap(const_cast<void *>(view), found->second);
    registry().views.erase(found);
    return 1;
}

BOOL CloseHandle(HANDLE handle)
{
    if (platform::closeEvent(handle))
        return 1;
    Mapping *mapping = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        mapping = findMapping(handle);
        if (mapping)
            registry().mappings.erase(mapping);
    }
    if (!mapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    closeMapping(mapping);
    return 1;
}
