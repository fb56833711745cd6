#include "debugoutput.h"

#include "widetext.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex &sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

platform::DebugOutputSink &currentSink()
{
    static platform::DebugOutputSink sink;
    return sink;
}

void write(const std::string &text)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (currentSink())
        currentSink()(text);
    else
        std::fputs(text.c_str(), stderr);
}

} // namespace

void OutputDebugStringA(const char *text)
{
    write(text ? std::string(text) : std::string());
}

void OutputDebugStringW(const wchar_t *text)
{
    write(text ? platform::wideToUtf8(text) : std::string());
}

namespace platform {

DebugOutputSink setDebugOutputSink(DebugOutputSink sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    DebugOutputSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

} // namespace platform
