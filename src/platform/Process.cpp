#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/KnownFolders.h"

extern char** environ;

namespace zentavo::platform {

namespace fs = std::filesystem;

namespace {

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool IsExecutableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The program's file: a name without a slash is looked up on PATH, as a shell would; the
// lookup happens before fork because the child may only make async-signal-safe calls.
std::optional<fs::path> ResolveProgram(const fs::path& program) {
    const std::string text = program.string();
    if (text.empty())
        return std::nullopt;
    if (text.find('/') != std::string::npos) {
        // Made absolute now: the child changes its folder before exec.
        std::error_code ec;
        const fs::path absolute = fs::absolute(program, ec);
        return ec ? program : absolute;
    }
    const char* pathVar = std::getenv("PATH");
    const std::string_view dirs = (pathVar && *pathVar) ? pathVar : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string_view::npos)
            end = dirs.size();
        const std::string_view dir = dirs.substr(start, end - start);
        const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / program;
        if (IsExecutableFile(candidate)) {
            std::error_code ec;
            const fs::path absolute = fs::absolute(candidate, ec);
            return ec ? candidate : absolute;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<std::string>
BuildEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : extra)
            replaced = replaced || name == key;
        if (!replaced)
            env.emplace_back(text);
    }
    for (const auto& [key, value] : extra)
        env.push_back(key + "=" + value);
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Runs in the grandchild after fork: only async-signal-safe calls from here on.
[[noreturn]] void ExecChild(int errorFd, const char* program, char* const* argv, char* const* envp,
                            const char* workingDir) {
    // Our own descriptors (sockets, files, the lock of the single instance) must not live on
    // in the started program; 0-2 stay.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 1024; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);

    int err = 0;
    if (workingDir && ::chdir(workingDir) != 0)
        err = errno;
    if (err == 0) {
        ::execve(program, argv, envp);
        err = errno;
    }
    ssize_t ignored = ::write(errorFd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

} // namespace

bool StartDetached(const ProcessSpec& spec) {
    const auto program = ResolveProgram(spec.program);
    if (!program)
        return false;

    std::vector<std::string> argTexts;
    argTexts.push_back(spec.program.string());
    argTexts.insert(argTexts.end(), spec.args.begin(), spec.args.end());
    std::vector<std::string> envTexts = BuildEnvironment(spec.extraEnv);
    const std::vector<char*> argv = Pointers(argTexts);
    const std::vector<char*> envp = Pointers(envTexts);
    const std::string programText = program->string();
    const std::string dirText = spec.workingDir.string();
    const char* dir = dirText.empty() ? nullptr : dirText.c_str();

    // The child's exec closes the write end (close-on-exec); anything read from the pipe
    // is the errno of a failed chdir or exec.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        // The middle process ends at once, so the program is adopted by init (or the
        // nearest subreaper), which reaps it: nobody here has to wait for it.
        ::close(pipeFds[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            ExecChild(pipeFds[1], programText.c_str(), argv.data(), envp.data(), dir);
        if (grandchild < 0) {
            int err = errno;
            ssize_t ignored = ::write(pipeFds[1], &err, sizeof err);
            (void)ignored;
        }
        ::_exit(0);
    }

    ::close(pipeFds[1]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t got = 0;
    do {
        got = ::read(pipeFds[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(pipeFds[0]);
    return got == 0;
}

std::string WineRunner() {
    const char* wine = std::getenv("ZENTAVO_WINE");
    return (wine && *wine) ? wine : "wine";
}

bool StartProgram(const fs::path& program, const std::vector<std::string>& args,
                  const fs::path& workingDir) {
    ProcessSpec spec;
    spec.workingDir = workingDir;
    if (LowerAscii(program.extension().string()) == ".exe") {
        spec.program = WineRunner();
        spec.args.push_back(program.string());
        spec.args.insert(spec.args.end(), args.begin(), args.end());
        // A program installed in a prefix of its own finds its drive C:, its registry and its
        // fonts only there; $WINEPREFIX may name another prefix altogether.
        const fs::path prefix = WinePrefixContaining(program).value_or(WinePrefixFolder());
        spec.extraEnv.emplace_back("WINEPREFIX", prefix.string());
    } else {
        spec.program = program;
        spec.args = args;
    }
    return StartDetached(spec);
}

bool OpenUrl(const std::string& url) {
    // Addresses can come from a web page (a link that asks for a new window); only web
    // addresses are handed on, so a page cannot make the desktop open local files or
    // start other URL handlers.
    const std::string lower = LowerAscii(url.substr(0, 8));
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0)
        return false;
    if (url.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
        return false;
    ProcessSpec spec;
    spec.program = "xdg-open";
    spec.args.push_back(url);
    return StartDetached(spec);
}

} // namespace zentavo::platform
