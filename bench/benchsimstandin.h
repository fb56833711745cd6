#pragma once
// The simulator stand-in (halvane-testsim, a child process) and the private desktop folder it
// shares with the benchmark, plus the request through the bridge to it and that request's floor.
#include "benchbridge.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace halvane::bench {

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(5);

// One private desktop folder for the whole run, named in the environment before the first
// platform call so that this process and every stand-in meet there; removed at exit.
class Desktop
{
public:
    static const std::string &folder()
    {
        static Desktop instance;
        return instance.m_folder;
    }

private:
    Desktop()
    {
        // A stand-in that died must not take the run down when we write to its pipe.
        std::signal(SIGPIPE, SIG_IGN);
        char name[] = "/tmp/halvane-bench-XXXXXX";
        if (::mkdtemp(name)) {
            m_folder = name;
            ::setenv("HALVANE_DESKTOP", name, 1);
        }
    }
    ~Desktop()
    {
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }

    std::string m_folder;
};

// halvane-testsim as a child process with the given options, ready once its windows listen; told
// to quit (and killed if it does not) when this object goes, whatever happened meanwhile. Its
// events after the ready one are read and dropped: a run that makes many (an open per session, a
// METAR each) would otherwise fill the pipe and stall the stand-in mid-answer.
class StandIn
{
public:
    explicit StandIn(std::vector<std::string> options = {})
    {
        if (Desktop::folder().empty())
            return;
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        if (::pipe2(input, O_CLOEXEC) != 0)
            return;
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::string path = HALVANE_TESTSIM_PATH;
        std::vector<char *> argv{&path[0]};
        for (std::string &option : options)
            argv.push_back(&option[0]);
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
        m_ready = m_pid > 0 && waitForReady();
        if (m_ready)
            discardOutput();
    }

    ~StandIn()
    {
        if (m_input >= 0) {
            const char quit[] = "quit\n";
            [[maybe_unused]] const ssize_t ignored = ::write(m_input, quit, sizeof quit - 1);
            ::close(m_input);
        }
        if (m_pid > 0) {
            const Clock::time_point deadline = Clock::now() + kStopTimeout;
            while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (m_discarder.joinable())
            m_discarder.join(); // its read ends at the pipe's end, once the stand-in is gone
        if (m_output >= 0)
            ::close(m_output);
    }

    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;

    bool ready() const { return m_ready; }

    // CPU time of all its threads so far, in nanoseconds; for the per-exchange cost of the other side.
    double cpuNs() const
    {
        double total = 0;
        std::error_code error;
        const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
        for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream stat(task.path() / "schedstat");
            double running = 0;
            if (stat >> running)
                total += running;
        }
        return total;
    }

private:
    void discardOutput()
    {
        m_discarder = std::thread([fd = m_output] {
            char chunk[4096];
            for (;;) {
                const ssize_t got = ::read(fd, chunk, sizeof chunk);
                if (got == 0 || (got < 0 && errno != EINTR))
                    return;
            }
        });
    }

    bool waitForReady()
    {
        const Clock::time_point deadline = Clock::now() + kStartTimeout;
        std::string text;
        for (;;) {
            for (std::string::size_type end = text.find('\n'); end != std::string::npos; end = text.find('\n')) {
                // The ready event may say where a side listens, after its name.
                if (text.compare(0, end, R"({"event":"ready"})") == 0 || text.rfind(R"({"event":"ready",)", 0) == 0)
                    return true;
                text.erase(0, end + 1);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd waiting{m_output, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            char chunk[512];
            const ssize_t got = ::read(m_output, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            text.append(chunk, static_cast<size_t>(got));
        }
    }

    std::thread m_discarder;
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    bool m_ready = false;
};

// The stand-in and a bridge linked to it; when either did not start, the benchmark is skipped
// with the reason and this tests false.
class BridgeOnStandIn
{
public:
    BridgeOnStandIn(benchmark::State &state, const std::vector<std::string> &standInOptions, const BridgeSetup &setup)
        : m_standIn(standInOptions)
    {
        if (!m_standIn.ready()) {
            state.SkipWithError("the stand-in did not start");
            return;
        }
        m_bridge = std::make_unique<BridgeHost>(setup);
        if (m_bridge->port() == 0) {
            state.SkipWithError("no server listening");
            m_bridge.reset();
        }
    }

    explicit operator bool() const { return m_bridge != nullptr; }
    BridgeHost &bridge() { return *m_bridge; }

private:
    StandIn m_standIn;
    std::unique_ptr<BridgeHost> m_bridge;
};

// ---- one REQUEST 2 through the bridge to the stand-in, and its floor ----

constexpr int kStandInWarmUpRoundTrips = 100;

// What the bridge answered to REQUEST 2 the last time; the floor sends these bytes.
inline std::string &lastAircraftAnswer()
{
    static std::string answer;
    return answer;
}

// A typical answer when the floor runs alone: the stand-in's aircraft as the bridge encodes it.
inline const std::string &floorAnswer(const std::vector<std::string> &standInOptions, const BridgeSetup &setup)
{
    std::string &answer = lastAircraftAnswer();
    if (!answer.empty())
        return answer;
    StandIn standIn(standInOptions);
    BridgeHost bridge(setup);
    const int fd = standIn.ready() && bridge.port() != 0 ? connectLoopback(bridge.port()) : -1;
    std::string buffer;
    if (fd >= 0 && exchangeMessage(fd, kStatusRequest, kConnectedAnswer, buffer)
        && exchangeMessage(fd, kRequest, kAircraftAnswer, buffer))
        answer = buffer;
    if (fd >= 0)
        ::close(fd);
    return answer;
}

inline void measureBridgeRoundTrips(benchmark::State &state, const std::vector<std::string> &standInOptions,
                                    const BridgeSetup &setup)
{
    BridgeOnStandIn both(state, standInOptions, setup);
    if (!both)
        return;
    const int fd = connectLoopback(both.bridge().port());
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    // The link opens here, with any settling pause it has; none of it is timed.
    std::string buffer;
    if (!exchangeMessage(fd, kStatusRequest, kConnectedAnswer, buffer)) {
        ::close(fd);
        state.SkipWithError("the bridge did not connect to the stand-in");
        return;
    }
    measureRoundTrips(state, kStandInWarmUpRoundTrips,
                      [&] { return exchangeMessage(fd, kRequest, kAircraftAnswer, buffer); });
    ::close(fd);
    if (buffer.size() > FsbMessage::kHeaderLength && payloadLength(buffer.data(), kAircraftAnswer) > 0)
        lastAircraftAnswer() = buffer;
}

template <typename Link>
void measureFloorRoundTrips(benchmark::State &state, const std::vector<std::string> &standInOptions,
                            const BridgeSetup &setup)
{
    const std::string &answer = floorAnswer(standInOptions, setup);
    if (answer.empty()) {
        state.SkipWithError("no answer of the bridge to send");
        return;
    }
    EchoFloor<Link> floor(answer, true);
    if (floor.port() == 0) {
        state.SkipWithError("the floor did not listen");
        return;
    }
    const int fd = connectLoopback(floor.port());
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    std::string buffer;
    measureRoundTrips(state, kStandInWarmUpRoundTrips, [&] {
        return exchangeMessage(fd, kRequest, kAircraftAnswer, buffer) && buffer == answer;
    });
    ::close(fd);
}

} // namespace halvane::bench
