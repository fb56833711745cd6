/*
 * Finds the first version resource in a PE image by reading the file directly with pread.
 * Image::readHeaders checks the DOS and PE signatures, takes the resource directory's RVA and size
 * from the optional header and loads the section table. readVersion then walks the resource tree
 * by type, name and language down to a data entry and reads the bytes it points at. Every read
 * goes through read, which rejects ranges outside the file, and every read within the tree also
 * goes through readResource, which keeps it inside the declared resource directory.
 * readVersionResource builds a fresh Image for each call, so calls share no state.
 */
#include "peresource.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

constexpr std::uint32_t kVersionType = 16; // RT_VERSION
// Set in a directory entry's offset when it leads to another directory rather than to a data
// entry; it is masked off to get the offset itself.
constexpr std::uint32_t kHighBit = 0x80000000u;
// A VS_VERSIONINFO measures itself in a WORD; a larger resource is no version block.
constexpr std::uint32_t kMaxVersionSize = 0x10000;

// On-disk sizes of the COFF header, a section header, a resource directory header, a directory
// entry and a data entry; the resource table is entry 2 of the optional header's data directories.
constexpr std::size_t kCoffSize = 20;
constexpr std::size_t kSectionSize = 40;
constexpr std::size_t kDirectorySize = 16;
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
constexpr std::size_t kResourceDirectoryIndex = 2;

// Little-endian values are assembled byte by byte, so neither the host's byte order nor the
// buffer's alignment matters.
std::uint16_t le16(const unsigned char *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Section
{
    std::uint64_t virtualAddress;
    std::uint64_t extent; // bytes of the section that are both mapped and in the file
    std::uint64_t rawPointer;
};

// A resource directory entry; offset counts from the start of the resource directory, not from the
// file.
struct Entry
{
    std::uint32_t name;
    std::uint32_t offset;
};

class Image
{
public:
    Image(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}

    // False when [offset, offset + n) is not all inside the file.
    bool read(std::uint64_t offset, void *out, std::size_t n) const
    {
        // The check is written as n > m_size - offset after testing offset, so no sum can
        // overflow; e.g. size 100, offset 90, n 20 fails.
        if (offset > m_size || n > m_size - offset)
            return false;
        auto *p = static_cast<char *>(out);
        while (n > 0) {
            // pread takes its own offset and leaves the descriptor's position alone, so concurrent
            // readers of the same fd do not disturb each other.
            const ssize_t got = ::pread(m_fd, p, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            // The file shrank under us.
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }

    bool readHeaders()
    {
        unsigned char dos[64];
        if (!read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
            return false;
        // The word at 0x3C gives the file offset of the PE signature; read checks it against the
        // file size like any other offset.
        const std::uint64_t pe = le32(dos + 0x3C);
        unsigned char nt[4 + kCoffSize];
        if (!read(pe, nt, sizeof nt) || std::memcmp(nt, "PE\0\0", 4) != 0)
            return false;
        // Section count at COFF offset 2, optional header size at 16; the section table follows
        // the optional header directly.
        const std::size_t sectionCount = le16(nt + 4 + 2);
        const std::size_t optionalSize = le16(nt + 4 + 16);
        const std::uint64_t optionalOffset = pe + sizeof nt;

        std::vector<unsigned char> optional(optionalSize);
        if (optionalSize < 2 || !read(optionalOffset, optional.data(), optionalSize))
            return false;
        std::size_t countAt = 0;
        switch (le16(optional.data())) {
        case 0x10B: countAt = 92; break;  // PE32
        case 0x20B: countAt = 108; break; // PE32+
        default: return false;
        }
        // The data directories follow the count; e.g. PE32: count at 92, directories at 96,
        // resource entry at 112, so the header must be at least 120 bytes and list at least 3
        // directories.
        const std::size_t directoriesAt = countAt + 4;
        const std::size_t resourceAt = directoriesAt + kResourceDirectoryIndex * 8;
        if (optionalSize < resourceAt + 8 || le32(optional.data() + countAt) <= kResourceDirectoryIndex)
            return false;
        m_resourceRva = le32(optional.data() + resourceAt);
        m_resourceSize = le32(optional.data() + resourceAt + 4);
        if (m_resourceRva == 0 || m_resourceSize == 0)
            return false;

        // The count comes from a 16-bit field, so the table holds at most 65535 rows of 40 bytes.
        std::vector<unsigned char> table(sectionCount * kSectionSize);
        if (!read(optionalOffset + optionalSize, table.data(), table.size()))
            return false;
        m_sections.reserve(sectionCount);
        for (std::size_t i = 0; i < sectionCount; ++i) {
            const unsigned char *s = table.data() + i * kSectionSize;
            const std::uint64_t virtualSize = le32(s + 8);
            const std::uint64_t rawSize = le32(s + 16);
            // Past the virtual size the loader maps nothing; past the raw size it zero-fills.
            const std::uint64_t extent = virtualSize != 0 && virtualSize < rawSize ? virtualSize : rawSize;
            m_sections.push_back({le32(s + 12), extent, le32(s + 20)});
        }
        return true;
    }

    // The file offset of n bytes at the relative virtual address; they must lie in one
    // section's data and in the file.
    bool locate(std::uint64_t rva, std::size_t n, std::uint64_t &offset) const
    {
        // The first section holding the whole range wins; e.g. section at 0x2000, extent 0x1000,
        // raw 0x400: rva 0x2800 with 0x100 bytes maps to file offset 0xC00.
        for (const Section &section : m_sections) {
            if (rva >= section.virtualAddress && rva - section.virtualAddress <= section.extent
                && n <= section.extent - (rva - section.virtualAddress)) {
                offset = section.rawPointer + (rva - section.virtualAddress);
                return offset <= m_size && n <= m_size - offset;
            }
        }
        return false;
    }

    bool readRva(std::uint64_t rva, void *out, std::size_t n) const
    {
        std::uint64_t offset = 0;
        return locate(rva, n, offset) && read(offset, out, n);
    }

    // Reads n bytes at an offset into the resource directory, which they must not leave.
    bool readResource(std::uint64_t offset, void *out, std::size_t n) const
    {
        // Same overflow-free bounds test as read, against the resource directory's declared size.
        if (offset > m_resourceSize || n > m_resourceSize - offset)
            return false;
        return readRva(m_resourceRva + offset, out, n);
    }

    bool readDirectory(std::uint32_t offset, std::vector<Entry> &entries) const
    {
        unsigned char header[kDirectorySize];
        if (!readResource(offset, header, sizeof header))
            return false;
        // Named and numbered entries sit in one array after the header, their two 16-bit counts
        // added together.
        const std::size_t count = static_cast<std::size_t>(le16(header + 12)) + le16(header + 14);
        std::vector<unsigned char> raw(count * kEntrySize);
        if (!readResource(static_cast<std::uint64_t>(offset) + kDirectorySize, raw.data(), raw.size()))
            return false;
        entries.clear();
        for (std::size_t i = 0; i < count; ++i)
            entries.push_back({le32(raw.data() + i * kEntrySize), le32(raw.data() + i * kEntrySize + 4)});
        return true;
    }

    DWORD readVersion(std::vector<char> &block) const
    {
        std::vector<Entry> entries;
        if (!readDirectory(0, entries))
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        const Entry *type = nullptr;
        for (const Entry &entry : entries) {
            if (entry.name == kVersionType) {
                type = &entry;
                break;
            }
        }
        if (!type)
            return ERROR_RESOURCE_TYPE_NOT_FOUND;
        const std::uint32_t typeOffset = type->offset;
        // Type and name entries lead to directories, language entries to data.
        if (!(typeOffset & kHighBit) || !readDirectory(typeOffset & ~kHighBit, entries))
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        if (entries.empty())
            return ERROR_RESOURCE_NAME_NOT_FOUND;
        // Only the first name and, below, the first language are used; entries is reused for each
        // level.
        const std::uint32_t nameOffset = entries.front().offset;
        if (!(nameOffset & kHighBit) || !readDirectory(nameOffset & ~kHighBit, entries))
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        if (entries.empty())
            return ERROR_RESOURCE_LANG_NOT_FOUND;
        const std::uint32_t dataOffset = entries.front().offset;
        unsigned char data[kDataEntrySize];
        if ((dataOffset & kHighBit) || !readResource(dataOffset, data, sizeof data))
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        // The data entry holds the data's RVA at 0 and its size at 4; that RVA is image-relative,
        // so it goes through locate rather than readResource.
        const std::uint32_t size = le32(data + 4);
        std::uint64_t offset = 0;
        if (size == 0 || size > kMaxVersionSize || !locate(le32(data), size, offset))
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        block.resize(size);
        return read(offset, block.data(), block.size()) ? ERROR_SUCCESS : ERROR_RESOURCE_DATA_NOT_FOUND;
    }

private:
    int m_fd;
    std::uint64_t m_size;
    std::uint64_t m_resourceRva = 0;
    std::uint64_t m_resourceSize = 0;
    std::vector<Section> m_sections;
};

} // namespace

namespace platform {

DWORD readVersionResource(int fd, std::uint64_t fileSize, std::vector<char> &block)
{
    // Cleared first so block is empty on every failed return, including a bad header.
    block.clear();
    Image image(fd, fileSize);
    if (!image.readHeaders())
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    const DWORD error = image.readVersion(block);
    if (error != ERROR_SUCCESS)
        block.clear();
    return error;
}

} // namespace platform
