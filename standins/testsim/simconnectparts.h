#pragma once

// What the rooms of the SimConnect side share: a client's state, and the helpers that build
// the records they send. Inside halvane-testsim only.

#include "simconnectside.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace simconnectparts {

// A simulation variable the data definitions can name (simconnectdata.cpp).
struct Variable;

inline std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

inline std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

template <typename T>
void append(std::vector<char> &out, T value)
{
    const char *bytes = reinterpret_cast<const char *>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

template <typename Record>
std::vector<char> recordBytes(Record record, std::uint32_t id, const std::vector<char> &tail = {})
{
    std::vector<char> out(sizeof record);
    record.dwSize = std::uint32_t(sizeof record + tail.size());
    record.dwVersion = simconnectwire::kVersionMajor;
    record.dwID = id;
    std::memcpy(out.data(), &record, sizeof record);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

inline void copyText(char *target, std::size_t size, const std::string &text)
{
    std::memset(target, 0, size);
    std::memcpy(target, text.data(), std::min(text.size(), size - 1));
}

// The model's zulu time as calendar parts.
std::tm zulu(const AircraftState &state);

} // namespace simconnectparts

struct SimConnectSide::Datum
{
    const simconnectparts::Variable *variable;
    int index;
    std::string unit; // key of units(); empty for text
    std::uint32_t type;
};

struct SimConnectSide::Client
{
    explicit Client(int descriptor) : fd(descriptor) {}
    ~Client() { ::close(fd); }
    const int fd;
    bool opened = false;
    std::vector<char> input;
    std::map<std::uint32_t, std::vector<Datum>> definitions;
    std::map<std::uint32_t, std::string> systemEvents; // client event -> upper-case name
    // Records waiting for their time; equal times keep the order they were queued in.
    std::multimap<std::chrono::steady_clock::time_point, std::vector<char>> outgoing;
    std::chrono::steady_clock::time_point lastDue; // of the record queued last
};
