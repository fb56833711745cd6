#include "desktopsession.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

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

std::string desktopFolder()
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
    makeFolders(folder);
    return folder;
}

std::string desktopSubfolder(const std::string &name)
{
    const std::string path = desktopFolder() + '/' + name;
    ::mkdir(path.c_str(), 0700);
    return path;
}

} // namespace platform
