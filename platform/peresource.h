#pragma once

#include "wintypes.h"

#include <cstdint>
#include <vector>

namespace platform {

// The first RT_VERSION resource (first name, first language) of the Windows executable (PE32
// or PE32+) open as fd, whose size is fileSize. Reads only what the headers point at, each
// piece checked against the file. ERROR_SUCCESS with the resource's bytes in block, else
// the error GetFileVersionInfoSizeW reports (fileversion.h). Thread safe.
DWORD readVersionResource(int fd, std::uint64_t fileSize, std::vector<char> &block);

} // namespace platform
