#pragma once

#include "winapi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// FSUIPC's half of an exchange up to the offsets: the registered message, the atom that names
// the client's block, the block mapped, and its requests walked. What the requests do to an
// offset space is the caller's: the stand-ins' responder carries them out on the aircraft
// model, the tests' own FSUIPC windows on offsets they poke and watch.
class FsuipcExchange
{
public:
    static constexpr std::uint32_t kBlockSize = 0x8000; // the client's shared block
    static constexpr std::uint32_t kReadRequest = 1;
    static constexpr std::uint32_t kWriteRequest = 2;
    static constexpr std::uint32_t kReadHeaderSize = 16;
    static constexpr std::uint32_t kWriteHeaderSize = 12;

    struct Request
    {
        std::uint32_t kind;
        std::uint32_t offset;
        std::uint32_t size;
        std::uint32_t data; // position of the data in the block
        std::uint32_t at;   // position of the request itself
    };

    // Kept: the block stays mapped while the client's block name is the same. A client keeps
    // one block for as long as its link is open, and mapping it again for every exchange costs
    // more than the exchange itself. PerExchange: let go at done(), so that nothing of the
    // client's outlives an exchange (a name lives while any handle to it does).
    enum class Mapping { Kept, PerExchange };

    explicit FsuipcExchange(Mapping mapping);
    ~FsuipcExchange();
    FsuipcExchange(const FsuipcExchange &) = delete;
    FsuipcExchange &operator=(const FsuipcExchange &) = delete;

    bool isExchange(UINT message) const { return message == m_message; }

    // The name the atom holds into name; false when it holds none. The caller's string is
    // reused, so an exchange allocates nothing once the first has been answered.
    static bool blockNameOf(ATOM atom, std::wstring &name);
    // The client's block of that name, mapped whole; null when there is none.
    std::uint8_t *map(const std::wstring &name);
    // The end of an exchange: PerExchange lets the block go.
    void done();

    // The block's requests from its start up to the terminator, or up to the first one that
    // is not well formed (unknown kind, past the block, past the offset space). True when a
    // terminator ended them; end is where the walk stopped.
    static bool walk(const std::uint8_t *block, std::vector<Request> &requests, std::uint32_t &end);

private:
    const Mapping m_mapping;
    const UINT m_message;
    std::wstring m_blockName;
    std::unique_ptr<class MappedBlock> m_block;
};
