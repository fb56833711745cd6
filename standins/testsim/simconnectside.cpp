#include "simconnectside.h"

#include "aircraftmodel.h"
#include "desktopsession.h"
#include "simconnect.h"
#include "simconnectparts.h"

#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The SimConnect side's connection and dispatch: the socket, the clients, the packets in and
// the records out after their delay, and the open call. Data definitions and requests live in
// simconnectdata.cpp, weather in simconnectweather.cpp, texts and events in
// simconnectevents.cpp.

using namespace simconnectparts;
using simconnectwire::Reader;

namespace {

constexpr int kSendTimeoutMs = 1000;
constexpr int kStatePollMs = 50; // how soon a `sim stop` reaches the subscribers

} // namespace

SimConnectSide::SimConnectSide(AircraftModel &model, Options options, EventHandler events)
    : m_model(model)
    , m_options(std::move(options))
    , m_events(std::move(events))
    , m_answerDelayMs(m_options.answerDelayMs)
{
}

SimConnectSide::~SimConnectSide()
{
    if (m_thread.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    m_clients.clear();
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(m_path.c_str());
    }
    if (m_tcpListener >= 0)
        ::close(m_tcpListener);
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool SimConnectSide::listenOnTcp(std::uint16_t port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return false;
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 16) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(listener);
        return false;
    }
    m_tcpListener = listener;
    m_tcpPort = ntohs(address.sin_port);
    return true;
}

bool SimConnectSide::start()
{
    m_path = platform::desktopFolder() + "/" + simconnectwire::kSocketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    const auto *raw = reinterpret_cast<const sockaddr *>(&address);

    // A socket left by a simulator that died is taken over; a live one is not.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool live = ::connect(probe, raw, sizeof address) == 0;
    ::close(probe);
    if (live)
        return false;
    ::unlink(m_path.c_str());

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return false;
    if (::bind(listener, raw, sizeof address) != 0 || ::listen(listener, 16) != 0
        || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(listener);
        return false;
    }
    ::chmod(m_path.c_str(), 0600);
    m_listener = listener;
    m_simRunning = m_model.state().simRunning;
    m_thread = std::thread([this] { serve(); });
    return true;
}

void SimConnectSide::serve()
{
    for (;;) {
        // The TCP listener, when there is none, is a negative descriptor that poll passes over.
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}, {m_tcpListener, POLLIN, 0}};
        constexpr std::size_t kFirstClient = 3;
        for (const auto &client : m_clients)
            fds.push_back({client->fd, POLLIN, 0});
        const int due = sendDue();
        const int ready = ::poll(fds.data(), fds.size(), due < 0 ? kStatePollMs : std::min(due, kStatePollMs));
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN)
            accept(m_listener);
        if (fds[2].revents & POLLIN)
            accept(m_tcpListener);
        std::vector<Client *> gone;
        for (std::size_t i = kFirstClient; i < fds.size(); ++i) {
            if (fds[i].revents && !readFrom(*m_clients[i - kFirstClient]))
                gone.push_back(m_clients[i - kFirstClient].get());
        }
        m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                       [&](const auto &c) { return std::count(gone.begin(), gone.end(), c.get()) > 0; }),
                        m_clients.end());
        const bool running = m_model.state().simRunning;
        if (running != m_simRunning) {
            m_simRunning = running;
            announceSimState(running);
        }
    }
}

void SimConnectSide::accept(int listener)
{
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (listener == m_tcpListener) {
            // Answers go out one small record at a time; none is held back for the next.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        m_clients.push_back(std::make_unique<Client>(fd));
    }
}

bool SimConnectSide::readFrom(Client &client)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            client.input.insert(client.input.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return false;
    }
    std::size_t at = 0;
    bool keep = true;
    while (keep && client.input.size() - at >= sizeof(std::uint32_t)) {
        std::uint32_t size = 0;
        std::memcpy(&size, client.input.data() + at, sizeof size);
        if (size > simconnectwire::kMaxPacket)
            return false;
        if (client.input.size() - at - sizeof size < size)
            break;
        keep = handle(client, client.input.data() + at + sizeof size, size);
        at += sizeof size + size;
    }
    client.input.erase(client.input.begin(), client.input.begin() + std::ptrdiff_t(at));
    return keep;
}

bool SimConnectSide::handle(Client &client, const char *packet, std::uint32_t size)
{
    Reader in(packet, size);
    std::uint32_t packetId = 0, call = 0;
    if (!in.word(packetId) || !in.word(call))
        return false;
    if (call == simconnectwire::Close)
        return false;
    if (call == simconnectwire::Open) {
        open(client, packetId, in);
        return true;
    }
    if (!client.opened) {
        exception(client, SIMCONNECT_EXCEPTION_UNOPENED, packetId, 0);
        return true;
    }
    if (ignoredWeatherCall(call))
        return true;
    switch (call) {
    case simconnectwire::AddToDataDefinition: addToDefinition(client, packetId, in); break;
    case simconnectwire::ClearDataDefinition: {
        std::uint32_t define = 0;
        if (in.word(define))
            client.definitions.erase(define);
        break;
    }
    case simconnectwire::SubscribeToSystemEvent: subscribe(client, packetId, in); break;
    case simconnectwire::RequestSystemState: systemState(client, packetId, in); break;
    case simconnectwire::RequestDataOnSimObject: requestData(client, packetId, in); break;
    case simconnectwire::SetDataOnSimObject: setData(client, packetId, in); break;
    case simconnectwire::Text: text(in); break;
    case simconnectwire::FlightPlanLoad: flightPlan(client, packetId, in); break;
    case simconnectwire::WeatherSetModeTheme: theme(client, packetId, in); break;
    case simconnectwire::WeatherSetModeCustom: custom(); break;
    case simconnectwire::WeatherSetObservation: observation(client, packetId, in); break;
    case simconnectwire::WeatherRequestObservationAtNearestStation: nearestObservation(client, in); break;
    case simconnectwire::WeatherCreateStation: createStation(client, packetId, in); break;
    default: exception(client, SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID, packetId, 0); return true;
    }
    if (!in.ok())
        exception(client, SIMCONNECT_EXCEPTION_SIZE_MISMATCH, packetId, 0);
    return true;
}

bool SimConnectSide::ignoredWeatherCall(std::uint32_t call)
{
    if (m_options.takesWeather)
        return false;
    const char *name = nullptr;
    switch (call) {
    case simconnectwire::WeatherSetModeTheme: name = "WeatherSetModeTheme"; break;
    case simconnectwire::WeatherSetModeCustom: name = "WeatherSetModeCustom"; break;
    case simconnectwire::WeatherSetObservation: name = "WeatherSetObservation"; break;
    case simconnectwire::WeatherRequestObservationAtNearestStation: name = "WeatherRequestObservationAtNearestStation"; break;
    case simconnectwire::WeatherCreateStation: name = "WeatherCreateStation"; break;
    default: return false;
    }
    m_events({{"event", "weather-ignored"}, {"call", QString::fromLatin1(name)}});
    return true;
}

void SimConnectSide::send(Client &client, const std::vector<char> &record)
{
    const int delay = std::max(0, m_answerDelayMs.load());
    client.lastDue = std::max(client.lastDue, std::chrono::steady_clock::now() + std::chrono::milliseconds(delay));
    client.outgoing.emplace(client.lastDue, record);
}

int SimConnectSide::sendDue()
{
    const auto now = std::chrono::steady_clock::now();
    int next = -1;
    for (const auto &client : m_clients) {
        auto &outgoing = client->outgoing;
        while (!outgoing.empty() && outgoing.begin()->first <= now) {
            transmit(*client, outgoing.begin()->second);
            outgoing.erase(outgoing.begin());
        }
        if (!outgoing.empty()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(outgoing.begin()->first - now);
            const int ms = int(std::max<std::chrono::milliseconds::rep>(wait.count() + 1, 1));
            next = next < 0 ? ms : std::min(next, ms);
        }
    }
    return next;
}

bool SimConnectSide::transmit(Client &client, const std::vector<char> &record)
{
    std::vector<char> packet(sizeof(std::uint32_t));
    const auto size = std::uint32_t(record.size());
    std::memcpy(packet.data(), &size, sizeof size);
    packet.insert(packet.end(), record.begin(), record.end());
    std::size_t sent = 0;
    while (sent < packet.size()) {
        const ssize_t n = ::send(client.fd, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += std::size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{client.fd, POLLOUT, 0};
            if (::poll(&p, 1, kSendTimeoutMs) <= 0)
                return false;
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

void SimConnectSide::exception(Client &client, std::uint32_t code, std::uint32_t packetId, std::uint32_t index)
{
    SIMCONNECT_RECV_EXCEPTION record{};
    record.dwException = code;
    record.dwSendID = packetId;
    record.dwIndex = index;
    send(client, recordBytes(record, SIMCONNECT_RECV_ID_EXCEPTION));
}

void SimConnectSide::open(Client &client, std::uint32_t packetId, Reader &in)
{
    std::optional<std::string> name;
    std::uint32_t configIndex = 0;
    if (!in.string(name) || !in.word(configIndex))
        return exception(client, SIMCONNECT_EXCEPTION_SIZE_MISMATCH, packetId, 0);
    if (client.opened)
        return exception(client, SIMCONNECT_EXCEPTION_ALREADY_CREATED, packetId, 0);
    client.opened = true;
    m_events({{"event", "simconnect-open"}, {"name", QString::fromStdString(name.value_or(std::string()))}});
    if (!m_sendsOpen.load())
        return;
    SIMCONNECT_RECV_OPEN record{};
    copyText(record.szApplicationName, sizeof record.szApplicationName, m_options.applicationName);
    record.dwApplicationVersionMajor = m_options.applicationVersion[0];
    record.dwApplicationVersionMinor = m_options.applicationVersion[1];
    record.dwApplicationBuildMajor = m_options.applicationVersion[2];
    record.dwApplicationBuildMinor = m_options.applicationVersion[3];
    record.dwSimConnectVersionMajor = simconnectwire::kVersionMajor;
    record.dwSimConnectVersionMinor = simconnectwire::kVersionMinor;
    record.dwSimConnectBuildMajor = simconnectwire::kBuildMajor;
    record.dwSimConnectBuildMinor = simconnectwire::kBuildMinor;
    send(client, recordBytes(record, SIMCONNECT_RECV_ID_OPEN));
}
