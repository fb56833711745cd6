#include "fileversion.h"

#include "buildversion.h"
#include "peresource.h"
#include "versionblock.h"
#include "widetext.h"
#include "winapi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

static_assert(sizeof(wchar_t) == 4, "texts are widened to one wchar_t per character");

constexpr std::size_t kHeaderSize = 6;
constexpr char kSelfLink[] = "/proc/self/exe";

std::size_t align4(std::size_t n)
{
    return (n + 3) & ~std::size_t(3);
}

std::size_t le16(const unsigned char *p)
{
    return static_cast<std::size_t>(p[0] | (p[1] << 8));
}

// Behind the block, one wchar_t for each of its UTF-16 units and one more: a text at offset o
// of the block is widened to offset 2 * o of this area, where its NUL always fits, since a
// header at least lies between two texts.
std::size_t wideArea(std::size_t blockLength)
{
    return align4(blockLength);
}

std::size_t reservedSize(std::size_t blockLength)
{
    return 3 * align4(blockLength) + sizeof(wchar_t);
}

// What GetFileVersionInfoW may trust: the root's length, never past the bytes read.
std::size_t rootLength(const std::vector<char> &block)
{
    return block.size() < 2 ? 0 : std::min(le16(reinterpret_cast<const unsigned char *>(block.data())), block.size());
}

std::wstring versionText()
{
    return std::to_wstring(platform::kVersionMajor) + L'.' + std::to_wstring(platform::kVersionMinor) + L'.'
        + std::to_wstring(platform::kVersionPatch) + L'.' + std::to_wstring(platform::kVersionBuild);
}

const std::vector<char> &ownBlock()
{
    static const std::vector<char> block = platform::makeVersionBlock(
        platform::kVersionMajor, platform::kVersionMinor, platform::kVersionPatch, platform::kVersionBuild, 0x0409,
        1200, {{L"FileVersion", versionText()}, {L"ProductVersion", versionText()}});
    return block;
}

bool isRunningProgram(const struct stat &file)
{
    struct stat self;
    return ::stat(kSelfLink, &self) == 0 && self.st_dev == file.st_dev && self.st_ino == file.st_ino;
}

DWORD openError(int error)
{
    switch (error) {
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_FILE_NOT_FOUND;
    }
}

DWORD loadBlock(const wchar_t *fileName, std::vector<char> &block)
{
    if (!fileName)
        return ERROR_INVALID_PARAMETER;
    const std::string path = platform::wideToUtf8(fileName);
    // Non-blocking, or a FIFO would hold the caller until a writer comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return openError(errno);
    DWORD error = ERROR_SUCCESS;
    struct stat file;
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode))
        error = ERROR_ACCESS_DENIED;
    else if (isRunningProgram(file))
        block = ownBlock();
    else
        error = platform::readVersionResource(fd, static_cast<std::uint64_t>(file.st_size), block);
    ::close(fd);
    if (error == ERROR_SUCCESS && rootLength(block) < kHeaderSize)
        error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return error;
}

void putWide(unsigned char *slot, std::size_t index, char32_t c)
{
    const wchar_t w = static_cast<wchar_t>(c);
    std::memcpy(slot + index * sizeof(wchar_t), &w, sizeof w);
}

// Writes each text of the block, NUL-terminated, into the wide area.
void widenTexts(unsigned char *data, std::size_t length)
{
    unsigned char *wide = data + wideArea(length);
    for (const platform::VersionValue &text : platform::versionTexts(data, length)) {
        const unsigned char *units = data + text.offset;
        const std::size_t room = text.bytes / 2;
        unsigned char *slot = wide + 2 * text.offset;
        std::size_t written = 0;
        for (std::size_t i = 0; i < room; ++i) {
            char32_t c = static_cast<char32_t>(le16(units + 2 * i));
            if (c == 0)
                break;
            if (c >= 0xD800 && c <= 0xDFFF) {
                const char32_t low = i + 1 < room ? static_cast<char32_t>(le16(units + 2 * (i + 1))) : 0;
                if (c <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                } else {
                    c = 0xFFFD;
                }
            }
            putWide(slot, written++, c);
        }
        putWide(slot, written, 0);
    }
}

} // namespace

DWORD GetModuleFileNameW(HMODULE module, wchar_t *buffer, DWORD size)
{
    if (module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string path(256, '\0');
    for (;;) {
        const ssize_t got = ::readlink(kSelfLink, path.data(), path.size());
        if (got < 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        if (static_cast<std::size_t>(got) < path.size()) {
            path.resize(static_cast<std::size_t>(got));
            break;
        }
        path.resize(path.size() * 2);
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::wstring wide = platform::utf8ToWide(path);
    if (wide.size() >= size) {
        std::wmemcpy(buffer, wide.data(), size - 1);
        buffer[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::wmemcpy(buffer, wide.data(), wide.size());
    buffer[wide.size()] = L'\0';
    return static_cast<DWORD>(wide.size());
}

DWORD GetFileVersionInfoSizeW(const wchar_t *fileName, DWORD *handle)
{
    if (handle)
        *handle = 0;
    std::vector<char> block;
    const DWORD error = loadBlock(fileName, block);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    return static_cast<DWORD>(reservedSize(rootLength(block)));
}

BOOL GetFileVersionInfoW(const wchar_t *fileName, DWORD, DWORD length, void *data)
{
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<char> block;
    const DWORD error = loadBlock(fileName, block);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    std::size_t root = rootLength(block);
    // The largest cut, a multiple of 4, whose texts fit behind it.
    if (reservedSize(root) > length)
        root = length < sizeof(wchar_t) ? 0 : (length - sizeof(wchar_t)) / 12 * 4;
    if (root < kHeaderSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    auto *out = static_cast<unsigned char *>(data);
    std::memcpy(out, block.data(), root);
    // The root's length is all VerQueryValueW knows of the block's size: never past the copy.
    out[0] = static_cast<unsigned char>(root & 0xFF);
    out[1] = static_cast<unsigned char>(root >> 8);
    std::memset(out + root, 0, reservedSize(root) - root);
    widenTexts(out, root);
    return 1;
}

BOOL VerQueryValueW(const void *block, const wchar_t *subBlock, void **buffer, UINT *length)
{
    static const wchar_t empty[1] = {L'\0'};
    if (!block || !subBlock || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto *bytes = static_cast<const unsigned char *>(block);
    const std::size_t root = le16(bytes);
    const auto value = platform::findVersionValue(bytes, root, subBlock);
    if (!value) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    UINT answered = 0;
    if (!value->text) {
        *buffer = const_cast<unsigned char *>(bytes + value->offset);
        answered = static_cast<UINT>(value->bytes);
    } else if (value->bytes / 2 == 0) {
        *buffer = const_cast<wchar_t *>(empty);
    } else {
        const unsigned char *slot = bytes + wideArea(root) + 2 * value->offset;
        const std::size_t room = value->bytes / 2;
        std::size_t n = 0;
        for (wchar_t c = L'\0'; n < room; ++n) {
            std::memcpy(&c, slot + n * sizeof c, sizeof c);
            if (c == L'\0')
                break;
        }
        *buffer = const_cast<unsigned char *>(slot);
        answered = static_cast<UINT>(n + 1);
    }
    if (length)
        *length = answered;
    return 1;
}
