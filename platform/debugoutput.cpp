#include "debugoutput.h"

#include "widetext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifndef _WIN32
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
        platform::writeTrace(text);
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
#endif // _WIN32

namespace platform {

bool traceOutputAsked()
{
    static const bool asked = [] {
        const char *value = std::getenv("HALVANE_DEBUG_OUTPUT");
        return value && std::strcmp(value, "1") == 0;
    }();
    return asked;
}

void writeTrace(const std::string &utf8Text)
{
    if (traceOutputAsked())
        printTrace(utf8Text);
}

void printTrace(const std::string &utf8Text)
{
    const auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    std::size_t begin = 0;
    std::size_t end = utf8Text.size();
    while (begin < end && isBreak(utf8Text[begin]))
        ++begin;
    while (end > begin && isBreak(utf8Text[end - 1]))
        --end;
    if (begin == end)
        return;
    std::string lines;
    while (begin < end) {
        std::size_t lineEnd = utf8Text.find('\n', begin);
        if (lineEnd == std::string::npos || lineEnd > end)
            lineEnd = end;
        std::size_t textEnd = lineEnd;
        if (textEnd > begin && utf8Text[textEnd - 1] == '\r')
            --textEnd;
        lines += "debug: " + utf8Text.substr(begin, textEnd - begin) + '\n';
        begin = lineEnd + 1;
    }
    // One write, so lines of two threads never interleave within a line.
    std::fputs(lines.c_str(), stderr);
}

} // namespace platform
