#include "fsuipcexchange.h"

#include "fsuipcoffsets.h"

#include <iterator>

namespace {

std::uint32_t u32In(const std::uint8_t *block, std::uint32_t position)
{
    return std::uint32_t(block[position]) | std::uint32_t(block[position + 1]) << 8
           | std::uint32_t(block[position + 2]) << 16 | std::uint32_t(block[position + 3]) << 24;
}

} // namespace

// The client's block, found by the name its atom holds; the name changes with every open.
class MappedBlock
{
public:
    explicit MappedBlock(const std::wstring &name)
    {
        m_mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, 0, name.c_str());
        if (m_mapping)
            m_view = static_cast<std::uint8_t *>(
                MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, FsuipcExchange::kBlockSize));
    }
    ~MappedBlock()
    {
        if (m_view)
            UnmapViewOfFile(m_view);
        if (m_mapping)
            CloseHandle(m_mapping);
    }
    MappedBlock(const MappedBlock &) = delete;
    MappedBlock &operator=(const MappedBlock &) = delete;

    std::uint8_t *view() const { return m_view; }

private:
    HANDLE m_mapping = nullptr;
    std::uint8_t *m_view = nullptr;
};

FsuipcExchange::FsuipcExchange(Mapping mapping)
    : m_mapping(mapping)
    , m_message(RegisterWindowMessageW(L"FsasmLib:IPC"))
{
}

FsuipcExchange::~FsuipcExchange() = default;

bool FsuipcExchange::blockNameOf(ATOM atom, std::wstring &name)
{
    wchar_t buffer[256];
    if (GlobalGetAtomNameW(atom, buffer, int(std::size(buffer))) == 0)
        return false;
    name.assign(buffer);
    return true;
}

std::uint8_t *FsuipcExchange::map(const std::wstring &name)
{
    if (!m_block || m_blockName != name) {
        m_block.reset(); // the old block goes first, so a name is never held twice
        m_block = std::make_unique<MappedBlock>(name);
        m_blockName = name;
    }
    return m_block->view();
}

void FsuipcExchange::done()
{
    if (m_mapping == Mapping::PerExchange) {
        m_block.reset();
        m_blockName.clear();
    }
}

bool FsuipcExchange::walk(const std::uint8_t *block, std::vector<Request> &requests, std::uint32_t &end)
{
    requests.clear();
    std::uint64_t position = 0;
    for (;;) {
        end = std::uint32_t(position);
        if (position + 4 > kBlockSize)
            return false; // no terminator
        const std::uint32_t kind = u32In(block, std::uint32_t(position));
        if (kind == 0)
            return true;
        if (kind != kReadRequest && kind != kWriteRequest)
            return false;
        const std::uint64_t header = kind == kReadRequest ? kReadHeaderSize : kWriteHeaderSize;
        if (position + header > kBlockSize)
            return false;
        const std::uint32_t offset = u32In(block, std::uint32_t(position + 4));
        const std::uint32_t size = u32In(block, std::uint32_t(position + 8));
        const std::uint64_t data = position + header;
        if (data + size > kBlockSize || std::uint64_t(offset) + size > fsuipcoffsets::kSpaceSize)
            return false;
        requests.push_back({kind, offset, size, std::uint32_t(data), std::uint32_t(position)});
        position = data + size;
    }
}
