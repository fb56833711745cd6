#include "propsclient.h"

#include "netsocket.h"

#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// No property value comes near this; a longer line means the other end speaks something else.
constexpr std::size_t kMaxAnswerLine = 64 * 1024;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool waitFor(platform::SocketHandle socket, short events, Clock::time_point deadline)
{
    for (;;) {
        const int ready = platform::pollSocket(socket, events, remainingMs(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || !platform::interrupted(platform::lastSocketError()))
            return false;
    }
}

bool isGet(const std::string &command)
{
    return command.compare(0, 4, "get ") == 0;
}

} // namespace

PropsClient::~PropsClient()
{
    close();
}

bool PropsClient::fail(const std::string &reason)
{
    m_error = reason;
    close();
    return false;
}

void PropsClient::close()
{
    if (m_socket != platform::kNoSocket)
        platform::closeSocket(m_socket);
    m_socket = platform::kNoSocket;
    m_pending.clear();
}

bool PropsClient::open(const std::string &host, std::uint16_t port)
{
    close();
    const Clock::time_point deadline = Clock::now() + m_timeout;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (!platform::startSockets())
        return fail("no sockets");
    if (const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); code != 0)
        return fail("cannot resolve " + host + ": " + platform::resolveErrorText(code));

    std::string reason = "no address";
    for (addrinfo *address = found; address && m_socket == platform::kNoSocket; address = address->ai_next) {
        const platform::SocketHandle candidate =
            platform::openSocket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (candidate == platform::kNoSocket)
            continue;
        platform::setNonBlocking(candidate);
        int error = 0;
        if (::connect(candidate, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
            error = platform::lastSocketError();
            if (platform::connectPending(error))
                error = waitFor(candidate, platform::kPollOut, deadline) ? platform::socketOptionError(candidate) : -1;
        }
        if (error == 0) {
            m_socket = candidate;
        } else {
            reason = error < 0 ? std::string("timed out") : platform::socketErrorText(error);
            platform::closeSocket(candidate);
        }
    }
    ::freeaddrinfo(found);
    if (m_socket == platform::kNoSocket)
        return fail(reason);

    // A fresh channel prompts and decorates its answers; data mode answers bare values.
    if (!writeAll("data\r\n", deadline))
        return false;
    m_error.clear();
    return true;
}

bool PropsClient::exchange(const std::vector<std::string> &commands, std::vector<std::string> &answers)
{
    answers.clear();
    if (m_socket == platform::kNoSocket)
        return fail(m_error.empty() ? "not connected" : m_error);
    const Clock::time_point deadline = Clock::now() + m_timeout;

    std::string batch;
    std::size_t expected = 0;
    for (const std::string &command : commands) {
        batch += command;
        batch += "\r\n";
        expected += isGet(command) ? 1 : 0;
    }
    if (!writeAll(batch, deadline))
        return false;

    while (answers.size() < expected) {
        std::string line;
        if (!readLine(line, deadline))
            return false;
        // The server's only error form; after one the count of answers no longer lines up.
        if (line.compare(0, 4, "-ERR") == 0)
            return fail("FlightGear answered: " + line);
        answers.push_back(std::move(line));
    }
    return true;
}

bool PropsClient::writeAll(const std::string &bytes, Clock::time_point deadline)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long written = platform::sendSome(m_socket, bytes.data() + sent, bytes.size() - sent);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        const int error = platform::lastSocketError();
        if (written < 0 && platform::interrupted(error))
            continue;
        if (written < 0 && platform::wouldBlock(error)) {
            if (!waitFor(m_socket, platform::kPollOut, deadline))
                return fail("timed out sending to FlightGear");
            continue;
        }
        return fail("sending failed: " + platform::socketErrorText(error));
    }
    return true;
}

bool PropsClient::readLine(std::string &line, Clock::time_point deadline)
{
    for (;;) {
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            line.assign(m_pending, 0, end);
            m_pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            for (const char c : line) {
                if (c == '\0')
                    return fail("FlightGear's answer is not text");
            }
            return true;
        }
        if (m_pending.size() > kMaxAnswerLine)
            return fail("FlightGear's answer is not property values");
        if (!waitFor(m_socket, platform::kPollIn, deadline))
            return fail("FlightGear did not answer in time");
        char chunk[4096];
        const long received = platform::receiveSome(m_socket, chunk, sizeof chunk);
        if (received > 0) {
            m_pending.append(chunk, static_cast<std::size_t>(received));
        } else if (received == 0) {
            return fail("FlightGear closed the connection");
        } else {
            const int error = platform::lastSocketError();
            if (!platform::interrupted(error) && !platform::wouldBlock(error))
                return fail("receiving failed: " + platform::socketErrorText(error));
        }
    }
}

std::string PropsClient::lineSafe(const std::string &value)
{
    std::string safe = value.substr(0, kMaxValueLength);
    for (char &c : safe) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return safe;
}

bool PropsClient::isPlainWord(const std::string &word)
{
    if (word.empty())
        return false;
    for (const char c : word) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    }
    return true;
}
