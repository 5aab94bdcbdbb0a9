#pragma once

// Starting real zentavo-updater processes and the programs they wait for.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zentavo::test {

struct ProcessResult {
    int code = -1; // exit code; -1 when it did not end in time (it was then killed)
    std::string out;
    std::string err;
    long peakKb = -1; // the process's peak resident memory (ru_maxrss), KB; -1 when unknown
};

// Runs `program` with `args` and `env` added to ours, to its end or until `limit`.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env,
                         std::chrono::milliseconds limit);

// A started process whose stderr goes to a file; killed (and reaped) when the object goes.
class BackgroundProcess {
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env,
                      const std::filesystem::path& errFile);
    ~BackgroundProcess();
    pid_t Pid() const { return m_pid; }
    // True once the process has ended (reaping it).
    bool Ended();
    bool WaitEnded(std::chrono::milliseconds limit);
    int Signal() const { return m_signal; }

private:
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_signal = 0;
};

// The pids of processes whose command line contains `text`.
std::vector<pid_t> ProcessesWith(const std::string& text);

} // namespace zentavo::test
