#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A client of FlightGear's telnet property server in its raw data mode: every `get` is answered
// by one line holding the bare value, `set` and `run` by nothing. A batch of commands goes out in
// one write and FlightGear answers it in one pass of its main loop, so a batch costs one round
// trip however many properties it reads.
// Not thread safe: its owner serialises every use. Blocking, with a deadline on every call, so it
// works from whichever thread calls it (plain sockets, no event loop).
class PropsClient
{
public:
    PropsClient() = default;
    ~PropsClient();
    PropsClient(const PropsClient &) = delete;
    PropsClient &operator=(const PropsClient &) = delete;

    // Connects and switches the channel to data mode; false with the reason in error().
    bool open(const std::string &host, std::uint16_t port);
    void close();
    bool isOpen() const { return m_socket != -1; }

    // Sends the commands in one write and reads one answer line per `get` among them, in order.
    // False, with the link closed, on a time-out, a closed or failed socket, an error line from
    // FlightGear or an answer that is not text; the reason is in error().
    bool exchange(const std::vector<std::string> &commands, std::vector<std::string> &answers);

    // How long open() and exchange() may take; a FlightGear silent this long counts as gone.
    static constexpr std::chrono::milliseconds kDefaultTimeout{3000};
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    const std::string &error() const { return m_error; }

    // A value as one command line takes it: line breaks and other control characters would end
    // the command early or start another, so they become spaces, and the line is kept short
    // enough for FlightGear's command buffer.
    static std::string lineSafe(const std::string &value);
    // A property path or command name needs no quoting when it has no blank or control character.
    static bool isPlainWord(const std::string &word);

    // The longest value lineSafe() lets through.
    static constexpr std::size_t kMaxValueLength = 400;

private:
    bool fail(const std::string &reason);
    bool writeAll(const std::string &bytes, std::chrono::steady_clock::time_point deadline);
    bool readLine(std::string &line, std::chrono::steady_clock::time_point deadline);

    std::intptr_t m_socket = -1; // a platform::SocketHandle (netsocket.h)
    std::string m_pending;
    std::string m_error;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
};
