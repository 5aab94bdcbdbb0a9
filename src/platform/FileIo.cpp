#include "platform/FileIo.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

namespace zentavo::platform {

namespace fs = std::filesystem;

namespace {

std::mutex g_hookMutex;
SaveFaultHook g_hook;

void SetError(std::string* error, const std::string& text) {
    if (error)
        *error = text;
}

std::string Describe(const std::string& what, const fs::path& path, int err) {
    // A full disk (or a used-up quota) is said as such: the player can do something about it.
    if (err == ENOSPC || err == EDQUOT)
        return what + " " + path.string() + ": the disk is full (" + std::strerror(err) + ")";
    return what + " " + path.string() + ": " + std::strerror(err);
}

using Fd = UniqueFd;

// A name beside the target that no other writer, thread or process, picks at the same time;
// O_EXCL turns the rare clash into a retry.
fs::path TempNameFor(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    return target.parent_path() /
           ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
            std::to_string(counter++) + "-" + std::to_string(rng() % 1000000));
}

bool WriteAll(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Makes the rename itself survive a crash; a file system that cannot sync folders is no
// reason to report the save as failed.
void SyncFolder(const fs::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0)
        ::fsync(dir.Get());
}

} // namespace

bool SaveFileAtomic(const fs::path& target, std::string_view data, std::string* error) {
    if (target.filename().empty()) {
        SetError(error, "not a file path: " + target.string());
        return false;
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        SetError(error, "cannot create folder " + folder.string() + ": " + ec.message());
        return false;
    }

    const fs::path absTarget = folder / target.filename();
    fs::path temp;
    Fd fd;
    for (int attempt = 0; attempt < 100 && fd.Get() < 0; ++attempt) {
        temp = TempNameFor(absTarget);
        fd.Reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.Get() < 0 && errno != EEXIST) {
            SetError(error, Describe("cannot create", temp, errno));
            return false;
        }
    }
    if (fd.Get() < 0) {
        SetError(error, "cannot find a free temporary name beside " + absTarget.string());
        return false;
    }

    auto fail = [&](const std::string& why) {
        fd.Close();
        ::unlink(temp.c_str());
        SetError(error, why);
        return false;
    };

    // The replacement keeps the permissions of the file it replaces.
    struct stat old {};
    if (::stat(absTarget.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd.Get(), old.st_mode & 07777);

    if (!WriteAll(fd.Get(), data))
        return fail(Describe("cannot write", temp, errno));
    if (::fsync(fd.Get()) != 0)
        return fail(Describe("cannot flush", temp, errno));
    if (fd.Close() != 0)
        return fail(Describe("cannot close", temp, errno));

    SaveFaultHook hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook && !hook(target))
        return fail("cannot write " + temp.string() + ": simulated failure");

    if (::rename(temp.c_str(), absTarget.c_str()) != 0)
        return fail(Describe("cannot replace", absTarget, errno));
    SyncFolder(folder);
    return true;
}

std::optional<std::string> ReadFileLimited(const fs::path& file, std::uintmax_t maxBytes,
                                           std::string* error) {
    // O_NONBLOCK keeps the open itself from waiting for a writer when a FIFO stands where a
    // file should; only regular files are read, so nothing after it can block either (a
    // device or a socket could stream forever or wait for ever).
    Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        SetError(error, Describe("cannot open", file, errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        SetError(error, Describe("cannot read", file, errno));
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        SetError(error, "cannot read " + file.string() + ": it is a folder");
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        SetError(error, "cannot read " + file.string() + ": it is not a regular file");
        return std::nullopt;
    }
    const auto tooLarge = [&] {
        SetError(error, "file too large: " + file.string() + " (limit " + std::to_string(maxBytes) +
                            " bytes)");
        return std::nullopt;
    };
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
        return tooLarge();

    // The size is checked again while reading: the file may grow.
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetError(error, Describe("cannot read", file, errno));
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (out.size() + static_cast<size_t>(n) > maxBytes)
            return tooLarge();
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

void SetSaveFaultHookForTesting(SaveFaultHook hook) {
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

void SyncFileSystemOf(const std::filesystem::path& folder, std::set<dev_t>* flushed) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (!flushed || (::fstat(fd, &st) == 0 && flushed->insert(st.st_dev).second))
        ::syncfs(fd);
    ::close(fd);
}

} // namespace zentavo::platform
