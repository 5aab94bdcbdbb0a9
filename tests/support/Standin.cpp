/*
 * Runs the zentavo-standin executable as a child process for a test and talks to it through its
 * stdout and its command line. Start spawns "serve", reads its startup lines up to "ready" within
 * 30 seconds, keeps host URLs in m_urls, then loads NAME=VALUE lines from the environment file it
 * named into m_env. m_pid marks a running child; Stop sends SIGTERM, reaps it and clears m_pid,
 * and every failed start after the spawn calls it too. Admin requests and make-game run the same
 * executable once more to its end and are judged by its exit code.
 */
#include "Standin.h"

#include <cstdlib>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zentavo::test {

namespace fs = std::filesystem;

namespace {

#ifdef ZENTAVO_STANDIN_EXE
constexpr const char* kExe = ZENTAVO_STANDIN_EXE;
constexpr const char* kSample = ZENTAVO_STANDIN_SAMPLE;
#else
constexpr const char* kExe = "";
constexpr const char* kSample = "";
#endif

// Starts the stand-in with `args`; its stdout comes through `outFd`. -1 on failure.
pid_t Spawn(const std::vector<std::string>& args, int& outFd, bool dieWithParent) {
    int fds[2];
    // Both ends are close-on-exec so the child keeps neither after execv; the copy dup2 makes on
    // stdout does not carry the flag and so survives.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    // argv is built before fork because allocating in the child is not async-signal-safe; its
    // pointers borrow from `args`, which outlives execv.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kExe));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before fork so the child can tell whether its parent already died before prctl took
    // effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (dieWithParent) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent ended between fork and prctl, no death signal would ever come; the
            // child has then been reparented, so getppid differs and it quits.
            if (::getppid() != parent)
                ::_exit(127);
        }
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(kExe, argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    // The parent's write end is closed above, so reads on outFd see end of file once the child no
    // longer holds its stdout.
    outFd = fds[0];
    return pid;
}

// Reads one line, waiting at most until `deadline`. False at end of file or time-out.
bool ReadLine(int fd, std::string& buffer, std::string& line,
              std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Bytes past a newline from an earlier read stay in `buffer`, so a complete line is taken
        // from there before any new wait.
        const auto nl = buffer.find('\n');
        if (nl != std::string::npos) {
            line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return true;
        }
        // Recomputed on every pass so several partial reads together never wait beyond the one
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        // An interrupted poll is retried with the time left recomputed.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Runs the stand-in to its end; its stdout goes to `output`. The exit code, or -1.
int RunToEnd(const std::vector<std::string>& args, std::string* output) {
    int fd = -1;
    // The pipe is drained to end of file before waitpid, so a child writing more than the pipe
    // holds cannot block while the parent waits.
    const pid_t pid = Spawn(args, fd, true);
    if (pid < 0)
        return -1;
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    int status = 0;
    // The empty body retries only on EINTR.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output)
        *output = text;
    // A child ended by a signal counts as -1, like a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

StandinServer::StandinServer() : StandinServer(Options{}) {}

StandinServer::StandinServer(Options options) {
    Start(std::move(options));
}

StandinServer::~StandinServer() {
    Stop();
}

fs::path StandinServer::SampleDir() {
    return kSample;
}

void StandinServer::Start(Options options) {
    if (std::string(kExe).empty()) {
        m_error = "the build has no zentavo-standin target";
        return;
    }
    if (options.data.empty()) {
        m_ownData = std::make_unique<TempDir>();
        m_data = m_ownData->Path() / "standin";
    } else {
        m_data = options.data;
    }
    std::vector<std::string> args = {"serve", "--data",   m_data.string(), "--port",
                                     "0",     "--sample", kSample,         "--quiet"};
    if (!options.seedSample)
        args.push_back("--no-sample");
    args.insert(args.end(), options.args.begin(), options.args.end());

    int fd = -1;
    const pid_t pid = Spawn(args, fd, true);
    if (pid < 0) {
        m_error = "cannot start " + std::string(kExe);
        return;
    }
    m_pid = pid;
    // One 30-second limit for the whole handshake, shared by every ReadLine call below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string buffer, line, envFile;
    bool ready = false;
    while (ReadLine(fd, buffer, line, deadline)) {
        if (line == "ready") {
            ready = true;
            break;
        }
        const auto space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        if (key == "env")
            envFile = value;
        else if (key != "data")
            m_urls[key] = value;
    }
    // Nothing more is read from the stand-in; it ignores SIGPIPE.
    ::close(fd);
    // Stop kills and reaps the child and sets m_pid to -1, so Started() reports false.
    if (!ready) {
        m_error = "the stand-in did not get ready (see its messages above)";
        Stop();
        return;
    }
    try {
        // With no "env" line envFile is empty, ReadAll throws and the start fails; each line
        // splits at its first '=', so a value may itself hold '='.
        std::istringstream lines(ReadAll(envFile));
        while (std::getline(lines, line)) {
            const auto eq = line.find('=');
            if (eq != std::string::npos)
                m_env[line.substr(0, eq)] = line.substr(eq + 1);
        }
    } catch (const std::exception& e) {
        m_error = e.what();
        Stop();
    }
}

// Returns at once when nothing runs, so the destructor after a failed start or an earlier Stop
// does nothing.
void StandinServer::Stop() {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 10 ms for up to 10 seconds, then sends SIGKILL and waits without limit; a
    // waitpid error also ends the loop.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}

// An unknown host gives an empty string.
std::string StandinServer::Url(const std::string& host) const {
    const auto it = m_urls.find(host);
    return it == m_urls.end() ? std::string() : it->second;
}

std::string StandinServer::EnvValue(const std::string& name) const {
    const auto it = m_env.find(name);
    return it == m_env.end() ? std::string() : it->second;
}

void StandinServer::ApplyEnv(ScopedEnv& env) const {
    for (const auto& [name, value] : m_env)
        env.Set(name, value);
}

// Percent-encodes the user name byte by byte with upper-case hex, keeping letters, digits and
// "-._~": "a b@c" becomes "a%20b%40c".
fs::path StandinServer::CloudFolder(const std::string& user) const {
    std::string encoded;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : user) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0x0F];
        }
    }
    return m_data / "cloud" / "users" / encoded / "app_folder";
}

bool StandinServer::Admin(const std::string& pathAndQuery, std::string* answer, bool get) const {
    if (!Started())
        return false;
    std::vector<std::string> args = {"admin", MakerUrl(), pathAndQuery};
    if (get)
        args.push_back("--get");
    return RunToEnd(args, answer) == 0;
}

bool StandinServer::SetFault(const std::string& path, const std::string& mode, int count,
                             const std::string& host) const {
    std::string query = "/_admin/fault?path=" + path + "&mode=" + mode;
    // A count of 0 or less leaves the parameter out.
    if (count > 0)
        query += "&count=" + std::to_string(count);
    if (!host.empty())
        query += "&host=" + host;
    return Admin(query);
}

std::string StandinServer::RequestLog() const {
    std::string log;
    // A failed request gives an empty log.
    Admin("/_admin/log", &log, true);
    return log;
}

int StandinServer::Stat(const std::string& name) const {
    std::string stats;
    if (!Admin("/_admin/stats", &stats, true))
        return -1;
    // The leading "\n" lets the first line match, and the trailing space keeps "run" from matching
    // "running". For "requests 5\nconcurrent 2", "concurrent" is found at 11, the start of the
    // name in `stats`, and atoi reads from 11 + 10 + 1, giving 2.
    const auto at = ("\n" + stats).find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atoi(stats.c_str() + at + name.size() + 1);
}

bool StandinServer::MakeGame(const fs::path& prefix, std::string* output) {
    if (std::string(kExe).empty())
        return false;
    // Static: it needs no running server, only the built executable.
    return RunToEnd({"make-game", prefix.string(), "--sample", kSample}, output) == 0;
}

} // namespace zentavo::test
