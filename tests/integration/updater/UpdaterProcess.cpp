/*
 * Starts child processes with fork and execv for the updater tests. RunProcess runs a child to its
 * end or a time limit and collects its exit code, output and peak memory. BackgroundProcess keeps
 * a child running, reaps it on demand and kills it on destruction. Both go through Spawn, which
 * points the child's stdin at /dev/null and its output at files. ProcessesWith scans /proc command
 * lines to find processes by text.
 */
#include "UpdaterProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "TempDir.h"

namespace zentavo::test {

namespace fs = std::filesystem;

namespace {

// In the child, `env` adds to or overrides the inherited environment, and an empty `out` leaves
// stdout shared with the parent. If execv fails, the child exits with 127 through _exit, so none
// of the parent's destructors run.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env, const fs::path& out,
            const fs::path& err) {
    // argv[0] is the program path itself, and the arguments are built before fork so the child
    // only takes their pointers.
    std::vector<std::string> argTexts{program};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    for (const auto& [name, value] : env)
        ::setenv(name.c_str(), value.c_str(), 1);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    if (!out.empty()) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
    }
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    std::vector<char*> argv;
    for (auto& a : argTexts)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

} // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env,
                         std::chrono::milliseconds limit) {
    TempDir dir;
    const pid_t pid = Spawn(program, args, env, dir / "out", dir / "err");
    ProcessResult result;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    struct rusage usage {};
    // wait4 with WNOHANG returns 0 while the child is still running; polling every 10 ms continues
    // until it exits and fills `usage`.
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // -1 marks a timeout, so code keeps its default -1 and peakKb stays unknown.
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal also leaves code at -1.
    if (status != -1 && WIFEXITED(status))
        result.code = WEXITSTATUS(status);
    if (status != -1)
        result.peakKb = usage.ru_maxrss;
    result.out = ReadAll(dir / "out");
    result.err = ReadAll(dir / "err");
    return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::pair<std::string, std::string>>& env,
                                     const fs::path& errFile) {
    // The child opens the file only once it runs; made here first, a caller polling it
    // never finds it missing.
    std::ofstream(errFile, std::ios::binary | std::ios::trunc);
    m_pid = Spawn(program, args, env, {}, errFile);
}

BackgroundProcess::~BackgroundProcess() {
    // Ended reaps the child if it has already exited, so the kill reaches only a process that is
    // still running.
    if (m_pid > 0 && !Ended()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool BackgroundProcess::Ended() {
    if (m_ended)
        return true;
    int status = 0;
    // The child counts as reaped only when waitpid returns this pid. m_ended then stays set,
    // because a second waitpid on a reaped pid would fail.
    if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_ended = true;
        // 0 after a normal exit, otherwise the signal number, such as SIGTERM when the updater
        // ended the waiting program.
        m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return m_ended;
}

bool BackgroundProcess::WaitEnded(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!Ended()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<pid_t> ProcessesWith(const std::string& text) {
    std::vector<pid_t> pids;
    std::error_code ec;
    // Only all-digit names under /proc are processes. The error code keeps an unreadable /proc
    // from throwing and gives an empty result. cmdline holds arguments separated by NUL bytes, and
    // `text` is searched in those raw bytes.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        if (buffer.str().find(text) != std::string::npos)
            pids.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
    }
    return pids;
}

} // namespace zentavo::test
