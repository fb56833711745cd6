#include "versionblock.h"

#include <algorithm>
#include <cstdio>

namespace {

std::u16string toUtf16(const std::wstring &text)
{
    std::u16string out;
    for (const wchar_t w : text) {
        char32_t c = static_cast<char32_t>(w);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

class BlockWriter
{
public:
    // Starts a node: header, key and the padding up to its value. Returns where it starts.
    std::size_t begin(const std::u16string &key, std::size_t valueLength, WORD type)
    {
        align();
        const std::size_t start = m_bytes.size();
        put16(0); // wLength, set by end()
        put16(static_cast<WORD>(valueLength));
        put16(type);
        putText(key);
        align();
        return start;
    }

    void end(std::size_t start)
    {
        const std::size_t length = m_bytes.size() - start;
        m_bytes[start] = static_cast<char>(length & 0xFF);
        m_bytes[start + 1] = static_cast<char>((length >> 8) & 0xFF);
    }

    void put16(WORD value)
    {
        m_bytes.push_back(static_cast<char>(value & 0xFF));
        m_bytes.push_back(static_cast<char>(value >> 8));
    }

    void put32(DWORD value)
    {
        put16(static_cast<WORD>(value & 0xFFFF));
        put16(static_cast<WORD>(value >> 16));
    }

    // The text and its NUL.
    void putText(const std::u16string &text)
    {
        for (const char16_t c : text)
            put16(c);
        put16(0);
    }

    void align()
    {
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
    }

    std::vector<char> take() { return std::move(m_bytes); }

private:
    std::vector<char> m_bytes;
};

constexpr WORD kBinary = 0;
constexpr WORD kText = 1;
constexpr std::size_t kHeaderSize = 6;
// Real blocks nest four deep (root, StringFileInfo, table, string).
constexpr int kMaxDepth = 8;

std::size_t align4(std::size_t n)
{
    return (n + 3) & ~std::size_t(3);
}

std::size_t le16(const unsigned char *p)
{
    return static_cast<std::size_t>(p[0] | (p[1] << 8));
}

char16_t foldAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

struct Node
{
    std::size_t end = 0;
    std::size_t key = 0;
    std::size_t keyUnits = 0;
    platform::VersionValue value;
    std::size_t children = 0;
};

// The node at start, which must end by limit.
bool parseNode(const unsigned char *block, std::size_t limit, std::size_t start, Node &node)
{
    if (start > limit || limit - start < kHeaderSize)
        return false;
    const std::size_t length = le16(block + start);
    if (length < kHeaderSize || length > limit - start)
        return false;
    node.end = start + length;
    const std::size_t valueLength = le16(block + start + 2);
    node.value.text = le16(block + start + 4) == kText;
    node.key = start + kHeaderSize;
    std::size_t p = node.key;
    for (;; p += 2) {
        if (node.end - p < 2)
            return false;
        if (le16(block + p) == 0)
            break;
    }
    node.keyUnits = (p - node.key) / 2;
    node.value.offset = std::min(align4(p + 2), node.end);
    const std::size_t room = node.end - node.value.offset;
    if (node.value.text) {
        // Some compilers count a text's bytes rather than its units: cut it to its node.
        node.value.bytes = std::min(valueLength * 2, room);
    } else {
        if (valueLength > room)
            return false;
        node.value.bytes = valueLength;
    }
    node.children = std::min(align4(node.value.offset + node.value.bytes), node.end);
    return true;
}

// Calls visit(child) for each child until it answers false.
template<typename Visit>
void forEachChild(const unsigned char *block, const Node &parent, Visit visit)
{
    Node child;
    for (std::size_t at = parent.children; parseNode(block, parent.end, at, child); at = align4(child.end)) {
        if (!visit(child))
            return;
    }
}

bool keyIs(const unsigned char *block, const Node &node, const std::u16string &key)
{
    if (node.keyUnits != key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (foldAscii(static_cast<char16_t>(le16(block + node.key + 2 * i))) != foldAscii(key[i]))
            return false;
    }
    return true;
}

bool parseRoot(const unsigned char *block, std::size_t length, Node &root)
{
    return parseNode(block, length, 0, root) && keyIs(block, root, u"VS_VERSION_INFO");
}

void collectTexts(const unsigned char *block, const Node &node, int depth, std::vector<platform::VersionValue> &texts)
{
    if (node.value.text && node.value.bytes > 0)
        texts.push_back(node.value);
    if (depth < kMaxDepth)
        forEachChild(block, node, [&](const Node &child) {
            collectTexts(block, child, depth + 1, texts);
            return true;
        });
}

} // namespace

namespace platform {

std::vector<char> makeVersionBlock(WORD major, WORD minor, WORD patch, WORD build, WORD language,
                                   WORD codePage, const VersionStrings &strings)
{
    const DWORD ms = (static_cast<DWORD>(major) << 16) | minor;
    const DWORD ls = (static_cast<DWORD>(patch) << 16) | build;

    BlockWriter w;
    const std::size_t root = w.begin(u"VS_VERSION_INFO", sizeof(VS_FIXEDFILEINFO), kBinary);
    for (const DWORD field : {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, ms, ls, ms, ls, VS_FFI_FILEFLAGSMASK,
                              DWORD(0), VOS_NT_WINDOWS32, VFT_APP, DWORD(0), DWORD(0), DWORD(0)})
        w.put32(field);

    if (!strings.empty()) {
        const std::size_t info = w.begin(u"StringFileInfo", 0, kText);
        char key[9];
        std::snprintf(key, sizeof key, "%04X%04X", static_cast<unsigned>(language), static_cast<unsigned>(codePage));
        const std::size_t table = w.begin(std::u16string(key, key + 8), 0, kText);
        for (const auto &[name, value] : strings) {
            const std::u16string text = toUtf16(value);
            // A text's value length counts UTF-16 units with the NUL.
            const std::size_t string = w.begin(toUtf16(name), text.size() + 1, kText);
            w.putText(text);
            w.end(string);
        }
        w.end(table);
        w.end(info);
    }

    const std::size_t var = w.begin(u"VarFileInfo", 0, kText);
    const std::size_t translation = w.begin(u"Translation", 4, kBinary);
    w.put16(language);
    w.put16(codePage);
    w.end(translation);
    w.end(var);

    w.align();
    w.end(root);
    return w.take();
}

std::optional<VersionValue> findVersionValue(const unsigned char *block, std::size_t length, const std::wstring &path)
{
    Node node;
    if (!parseRoot(block, length, node))
        return std::nullopt;
    std::size_t at = 0;
    while (at < path.size()) {
        if (path[at] == L'\\') {
            ++at;
            continue;
        }
        const std::size_t next = std::min(path.find(L'\\', at), path.size());
        const std::u16string key = toUtf16(path.substr(at, next - at));
        at = next;
        bool found = false;
        Node match;
        forEachChild(block, node, [&](const Node &child) {
            found = keyIs(block, child, key);
            if (found)
                match = child;
            return !found;
        });
        if (!found)
            return std::nullopt;
        node = match;
    }
    return node.value;
}

std::vector<VersionValue> versionTexts(const unsigned char *block, std::size_t length)
{
    std::vector<VersionValue> texts;
    Node root;
    if (parseRoot(block, length, root))
        collectTexts(block, root, 0, texts);
    return texts;
}

} // namespace platform
