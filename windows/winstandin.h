#pragma once

#include "fsuipccases.h"
#include "winapi.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// halvane-winfsuipc (or another program that speaks its events) as a child process, started
// from the folder of the running program and driven over its standard input and output, as
// tst_fsuipccases drives halvane-testsim.
class WinStandIn : public fsuipccases::StandIn
{
public:
    explicit WinStandIn(std::wstring program = L"halvane-winfsuipc.exe");
    ~WinStandIn() override;

    bool start(const std::vector<std::string> &options) override;
    bool command(const std::string &line) override;
    void stop() override;

private:
    void readLines();
    bool waitForLine(const std::string &wanted);
    void closePipes();

    const std::wstring m_program;
    HANDLE m_process = nullptr;
    HANDLE m_input = nullptr;
    HANDLE m_output = nullptr;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::string> m_lines;
    bool m_ended = false;
};
