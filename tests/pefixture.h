#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// A minimal Windows executable around a version block: DOS header, PE header, optional
// header, one .rsrc section with the three-level resource directory (type, name 1,
// language) and the block. Offsets are returned so that tests can damage chosen fields.
namespace pefixture {

enum class Format { Pe32, Pe32Plus };
// The version resource; a resource of another type only (RT_MANIFEST); no resource directory.
enum class Resources { Version, OtherType, None };

struct Image
{
    QByteArray bytes;
    int peHeader = 0;          // "PE\0\0"
    int optionalHeader = 0;
    int resourceDirectory = 0; // (RVA, size) in the optional header's data directories
    int sectionTable = 0;
    int resources = 0;         // the .rsrc section's data: root directory
    int nameDirectory = 0;
    int languageDirectory = 0;
    int dataEntry = 0;         // (RVA, size, code page, reserved) of the version block
    int versionBlock = 0;
    int versionBlockEnd = 0;
};

inline void put16(QByteArray &bytes, int at, quint16 value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

inline void put32(QByteArray &bytes, int at, quint32 value)
{
    put16(bytes, at, quint16(value & 0xFFFF));
    put16(bytes, at + 2, quint16(value >> 16));
}

inline int alignUp(int n, int alignment)
{
    return (n + alignment - 1) / alignment * alignment;
}

inline Image make(const std::vector<char> &block, Resources resources = Resources::Version,
                  Format format = Format::Pe32Plus, quint16 language = 0x0409)
{
    constexpr int kFileAlignment = 0x200;
    constexpr int kSectionAlignment = 0x1000;
    constexpr quint32 kSectionRva = 0x1000;
    const bool plus = format == Format::Pe32Plus;

    Image image;
    image.peHeader = 0x40;
    const int coff = image.peHeader + 4;
    image.optionalHeader = coff + 20;
    const int optionalSize = plus ? 240 : 224;
    const int directories = image.optionalHeader + (plus ? 112 : 96);
    image.resourceDirectory = directories + 2 * 8;
    image.sectionTable = image.optionalHeader + optionalSize;
    image.resources = kFileAlignment;

    // Each directory: a 16-byte header and one 8-byte entry.
    const int root = 0;
    const int name = 0x18;
    const int lang = 0x30;
    const int data = 0x48;
    const int blockAt = 0x58;
    image.nameDirectory = image.resources + name;
    image.languageDirectory = image.resources + lang;
    image.dataEntry = image.resources + data;
    image.versionBlock = image.resources + blockAt;
    image.versionBlockEnd = image.versionBlock + int(block.size());
    const int contentSize = blockAt + int(block.size());
    const int rawSize = alignUp(contentSize, kFileAlignment);

    QByteArray &b = image.bytes;
    b = QByteArray(image.resources + rawSize, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, quint32(image.peHeader));
    b.replace(image.peHeader, 4, QByteArray("PE\0\0", 4));

    put16(b, coff, plus ? 0x8664 : 0x014C);
    put16(b, coff + 2, 1);
    put16(b, coff + 16, quint16(optionalSize));
    put16(b, coff + 18, plus ? 0x0022 : 0x0102); // executable, large-address-aware / 32-bit

    const int o = image.optionalHeader;
    put16(b, o, plus ? 0x20B : 0x10B);
    if (plus) {
        put32(b, o + 24, 0x40000000); // ImageBase 0x140000000, low and high halves
        put32(b, o + 28, 0x1);
    } else {
        put32(b, o + 28, 0x00400000);
    }
    put32(b, o + 32, kSectionAlignment);
    put32(b, o + 36, kFileAlignment);
    put16(b, o + 40, 6); // operating system 6.0
    put16(b, o + 48, 6); // subsystem 6.0
    put32(b, o + 56, quint32(kSectionRva + alignUp(contentSize, kSectionAlignment)));
    put32(b, o + 60, quint32(kFileAlignment));
    put16(b, o + 68, 2); // GUI
    put32(b, directories - 4, 16);
    if (resources != Resources::None) {
        put32(b, image.resourceDirectory, kSectionRva);
        put32(b, image.resourceDirectory + 4, quint32(contentSize));
    }

    const int s = image.sectionTable;
    b.replace(s, 5, QByteArray(".rsrc"));
    put32(b, s + 8, quint32(contentSize));
    put32(b, s + 12, kSectionRva);
    put32(b, s + 16, quint32(rawSize));
    put32(b, s + 20, quint32(image.resources));
    put32(b, s + 36, 0x40000040); // initialised data, readable

    const auto directory = [&](int at, quint32 id, quint32 target) {
        put16(b, image.resources + at + 14, 1); // one ID entry
        put32(b, image.resources + at + 16, id);
        put32(b, image.resources + at + 20, target);
    };
    constexpr quint32 kSubdirectory = 0x80000000u;
    directory(root, resources == Resources::OtherType ? 24 : 16, kSubdirectory | name);
    directory(name, 1, kSubdirectory | lang);
    directory(lang, language, data);
    put32(b, image.dataEntry, kSectionRva + blockAt);
    put32(b, image.dataEntry + 4, quint32(block.size()));
    b.replace(image.versionBlock, int(block.size()), QByteArray(block.data(), int(block.size())));
    return image;
}

} // namespace pefixture
