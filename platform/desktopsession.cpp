#include "desktopsession.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folders this process made or found: one stat of a known folder costs a fraction of making
// the whole path again, and a known folder that has gone since is made again.
struct KnownFolders
{
    std::mutex mutex;
    std::vector<std::string> paths;
};

KnownFolders &knownFolders()
{
    static KnownFolders known;
    return known;
}

bool isKnownFolder(const std::string &path)
{
    KnownFolders &known = knownFolders();
    {
        std::lock_guard<std::mutex> lock(known.mutex);
        if (std::find(known.paths.begin(), known.paths.end(), path) == known.paths.end())
            return false;
    }
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void noteFolder(const std::string &path)
{
    KnownFolders &known = knownFolders();
    std::lock_guard<std::mutex> lock(known.mutex);
    if (std::find(known.paths.begin(), known.paths.end(), path) == known.paths.end())
        known.paths.push_back(path);
}

// Like mkdir -p; a folder another process creates at the same moment is no failure.
void makeFolders(const std::string &path)
{
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
    ::mkdir(path.c_str(), 0700);
}

} // namespace

namespace platform {

std::string desktopFolderPath()
{
    std::string folder;
    if (const char *chosen = std::getenv("HALVANE_DESKTOP"); chosen && *chosen) {
        folder = chosen;
    } else {
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        folder = std::string(runtime && *runtime ? runtime : "/tmp") + "/halvane-desktop-"
                 + std::to_string(::getuid());
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string desktopFolder()
{
    const std::string folder = desktopFolderPath();
    if (!isKnownFolder(folder)) {
        makeFolders(folder);
        noteFolder(folder);
    }
    return folder;
}

std::string desktopSubfolder(const std::string &name)
{
    const std::string path = desktopFolder() + '/' + name;
    if (!isKnownFolder(path)) {
        ::mkdir(path.c_str(), 0700);
        noteFolder(path);
    }
    return path;
}

} // namespace platform
