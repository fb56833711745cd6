#include "winapi.h"

#include "desktopsession.h"
#include "objectnames.h"
#include "widetext.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Mapping
{
    int fd = -1;
    std::size_t size = 0;
    std::string shmName;
    bool creator = false;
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
// closed here, so that the names go and a later process of the same id can use them.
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

void closeAllAtExit()
{
    Registry &all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (const Mapping *mapping : all.mappings) {
        if (mapping->creator)
            ::shm_unlink(mapping->shmName.c_str());
        ::close(mapping->fd);
        delete mapping;
    }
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

HANDLE addMapping(int fd, std::string name, bool creator)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto *mapping = new Mapping{fd, static_cast<std::size_t>(status.st_size), std::move(name), creator};
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().mappings.insert(mapping);
    return mapping;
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
    // An existing block may vanish between the two opens; then it is ours to create again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
                ::close(fd);
                ::shm_unlink(shm.c_str());
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            HANDLE handle = addMapping(fd, shm, true);
            if (handle)
                SetLastError(ERROR_SUCCESS);
            else
                ::shm_unlink(shm.c_str());
            return handle;
        }
        if (errno != EEXIST)
            break;
        const int existing = ::shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (existing >= 0) {
            HANDLE handle = addMapping(existing, shm, false);
            if (handle)
                SetLastError(ERROR_ALREADY_EXISTS);
            return handle;
        }
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL, const wchar_t *name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool writable = (desiredAccess & FILE_MAP_WRITE) != 0;
    const std::string shm = shmName(name);
    const int fd = ::shm_open(shm.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return addMapping(fd, shm, false);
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
    ::close(mapping->fd);
    if (mapping->creator)
        ::shm_unlink(mapping->shmName.c_str());
    delete mapping;
    return 1;
}
