// Add-on updates on small file systems: the staging folder and the game folder each on a
// tmpfs of their own, mounted in a mount namespace of a child process (so the mounts vanish
// with it and nothing of the test's system is touched). The child runs zentavo-cli in-process
// and writes what it saw into files outside the mounts; the test then judges them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AddonsSession.h"
#include "platform/DiskBudget.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

constexpr int kNoNamespace = 77;
constexpr std::uint64_t kMB = 1ull << 20;
constexpr std::uint64_t kReserve = 16 * kMB;

bool WriteFd(int fd, const std::string& text) {
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// In the child: a mount namespace of its own (as root directly, else through a user
// namespace that maps the caller to root), with mounts that do not reach the parent's.
bool EnterMountNamespace(uid_t uid, gid_t gid) {
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        const int groups = ::open("/proc/self/setgroups", O_WRONLY);
        if (groups >= 0) {
            WriteFd(groups, "deny");
            ::close(groups);
        }
        const int uids = ::open("/proc/self/uid_map", O_WRONLY);
        const int gids = ::open("/proc/self/gid_map", O_WRONLY);
        if (uids < 0 || gids < 0 || !WriteFd(uids, "0 " + std::to_string(uid) + " 1") ||
            !WriteFd(gids, "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

struct SmallDisk {
    fs::path folder;
    std::uint64_t bytes;
};

// Runs `body` in a child process where each folder of `disks` is a tmpfs of the given size,
// holding what the folder held before. The child's exit code; kNoNamespace when the system
// allows no such mounts.
int WithSmallDisks(const std::vector<SmallDisk>& disks, const fs::path& aside,
                   const std::function<int()>& body) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    if (child == 0) {
        if (!EnterMountNamespace(uid, gid))
            ::_exit(kNoNamespace);
        for (std::size_t i = 0; i < disks.size(); ++i) {
            const fs::path& folder = disks[i].folder;
            const fs::path kept = aside / std::to_string(i);
            std::error_code ec;
            fs::create_directories(folder, ec);
            fs::create_directories(kept, ec);
            fs::copy(folder, kept, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                     ec);
            if (ec)
                ::_exit(2);
            const std::string options = "size=" + std::to_string(disks[i].bytes);
            if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
                ::_exit(kNoNamespace);
            fs::copy(kept, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                     ec);
            if (ec)
                ::_exit(3);
        }
        int code = 4;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::uint64_t FreeBytes(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// The least free space each folder's file system had while it runs, looked at every
// millisecond.
class FreeSpaceWatch {
public:
    explicit FreeSpaceWatch(std::vector<fs::path> folders)
        : m_folders(std::move(folders)), m_least(m_folders.size(), UINT64_MAX) {
        Look();
        m_thread = std::thread([this] {
            while (!m_stop) {
                Look();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~FreeSpaceWatch() { Stop(); }
    const std::vector<std::uint64_t>& Stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_least;
    }

private:
    void Look() {
        for (std::size_t i = 0; i < m_folders.size(); ++i)
            m_least[i] = std::min(m_least[i], FreeBytes(m_folders[i]));
    }

    std::vector<fs::path> m_folders;
    std::vector<std::uint64_t> m_least;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Regular files below `root`, relative.
std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec))
            files.push_back(fs::relative(it->path(), root, ec).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

class DiskReserve : public AddonsSession {
public:
    static void SetUpTestSuite() {
        AddonsSession::SetUpTestSuite();
        StartStandin();
    }

protected:
    void SetUp() override {
        AddonsSession::SetUp();
        m_home->Env().Set(platform::kDiskReserveVariable, std::to_string(kReserve));
        fs::create_directories(Staging());
        // What the mirror's deletion list removes on every run: gone already, so that a
        // changed game folder can only come from an install.
        fs::remove_all(Addons() / "OldBossTimer");
    }

    fs::path Staging() const { return m_home->DataHome(); }

    // What the child saw, read back in the parent.
    struct Seen {
        int exit = -1;
        std::string err;
        std::string gameBefore;
        std::string gameAfter;
        std::string stagingBefore;
        std::string stagingAfter;
        std::uint64_t leastStagingFree = 0;
        std::uint64_t leastGameFree = 0;
    };

    // `addons update` with the staging folder on a tmpfs of `stagingBytes` and the game folder
    // on one of `gameBytes`; `fillGameTo`, when not 0, first fills the game's file system
    // until only that much is free.
    std::optional<Seen> UpdateOnSmallDisks(std::uint64_t stagingBytes, std::uint64_t gameBytes,
                                           std::uint64_t fillGameTo = 0) {
        TempDir results;
        const fs::path game = Game();
        const fs::path staging = Staging();
        const int code =
            WithSmallDisks({{staging, stagingBytes}, {game, gameBytes}}, results / "aside", [&]() {
                if (fillGameTo != 0) {
                    const int fd = ::open((game / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
                    const std::string block(4096, 'x');
                    while (FreeBytes(game) > fillGameTo &&
                           ::write(fd, block.data(), block.size()) > 0) {
                    }
                    ::close(fd);
                }
                const FileTree gameBefore = ReadTree(game);
                WriteAll(results / "game-before", Joined(FilesBelow(game)));
                WriteAll(results / "staging-before", Joined(FilesBelow(staging)));
                FreeSpaceWatch watch({staging, game});
                const CliResult update = RunCommand({"addons", "update"});
                const std::vector<std::uint64_t> least = watch.Stop();
                WriteAll(results / "err", update.err);
                WriteAll(results / "least",
                         std::to_string(least[0]) + " " + std::to_string(least[1]));
                WriteAll(results / "game-after", ReadTree(game) == gameBefore
                                                     ? Joined(FilesBelow(game))
                                                     : "changed\n" + Joined(FilesBelow(game)));
                WriteAll(results / "staging-after", Joined(FilesBelow(staging)));
                return update.code;
            });
        if (code == kNoNamespace)
            return std::nullopt;
        Seen seen;
        seen.exit = code;
        seen.err = ReadAll(results / "err");
        seen.gameBefore = ReadAll(results / "game-before");
        seen.gameAfter = ReadAll(results / "game-after");
        seen.stagingBefore = ReadAll(results / "staging-before");
        seen.stagingAfter = ReadAll(results / "staging-after");
        std::istringstream least(ReadAll(results / "least"));
        least >> seen.leastStagingFree >> seen.leastGameFree;
        return seen;
    }
};

// A package or add-on files that never end, on a staging disk of 64 MB that keeps 16 MB:
// the download stops before the reserve, the run says why and fails, no partial file stays
// and the game's folder is as it was.
TEST_F(DiskReserve, EndlessDownloadsStopAtTheReserveOfTheStagingDisk) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> faults; // path, mode
    };
    const Case cases[] = {
        {"an endless package",
         {{"/mirror/formal/Interface.zip", "endless"},
          {"/mirror/formal-b/Interface.zip", "endless"}}},
        {"endless add-on files, several at once",
         {{"/mirror/formal/Interface.zip", "404"},
          {"/mirror/formal-b/Interface.zip", "404"},
          {"/mirror/formal/Interface/", "endless"},
          {"/mirror/formal-b/Interface/", "endless"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [path, mode] : c.faults)
            ASSERT_TRUE(s_standin->SetFault(path, mode));
        const std::optional<Seen> seen = UpdateOnSmallDisks(64 * kMB, 64 * kMB);
        ASSERT_TRUE(s_standin->ClearFaults());
        if (!seen)
            GTEST_SKIP() << "no mount namespace for a small file system here";
        EXPECT_EQ(seen->exit, 1) << seen->err;
        EXPECT_NE(seen->err.find("not enough free disk space: Zentavo keeps 16 MB free on the "
                                 "file system of " +
                                 Staging().string()),
                  std::string::npos)
            << seen->err;
        EXPECT_EQ(seen->err.find("所有插件更新完成"), std::string::npos) << seen->err;
        EXPECT_GE(seen->leastStagingFree, kReserve);
        EXPECT_GE(seen->leastGameFree, kReserve);
        EXPECT_EQ(seen->stagingAfter, seen->stagingBefore);
        EXPECT_EQ(seen->gameAfter, seen->gameBefore);
    }
}

// A whole package arrives and unpacks on the staging disk, but the game's disk has only a few
// kilobytes above its reserve: no add-on is placed, the run says which disk is short, and the
// staged files go.
TEST_F(DiskReserve, AddonsThatDoNotFitAboveTheGameDisksReserveAreNotPlaced) {
    fs::remove_all(Addons());
    fs::create_directories(Addons());
    const std::optional<Seen> seen = UpdateOnSmallDisks(64 * kMB, 24 * kMB, kReserve + 4096);
    if (!seen)
        GTEST_SKIP() << "no mount namespace for a small file system here";
    EXPECT_EQ(seen->exit, 1) << seen->err;
    EXPECT_NE(seen->err.find("not enough free disk space: Zentavo keeps 16 MB free on the file "
                             "system of " +
                             Addons().string()),
              std::string::npos)
        << seen->err;
    EXPECT_EQ(seen->stagingAfter, seen->stagingBefore);
    EXPECT_EQ(seen->gameAfter, seen->gameBefore);
    EXPECT_GE(seen->leastGameFree, kReserve);
}

// The same disks with room to spare: the update goes through, so the refusals above come
// from the reserve and not from the mounts.
TEST_F(DiskReserve, AnUpdateWithRoomToSpareGoesThrough) {
    fs::remove_all(Addons());
    fs::create_directories(Addons());
    const std::optional<Seen> seen = UpdateOnSmallDisks(64 * kMB, 64 * kMB);
    if (!seen)
        GTEST_SKIP() << "no mount namespace for a small file system here";
    EXPECT_EQ(seen->exit, 0) << seen->err;
    EXPECT_NE(seen->err.find("所有插件更新完成"), std::string::npos) << seen->err;
    EXPECT_NE(seen->gameAfter.find("Interface/BagSort/info.ini"), std::string::npos)
        << seen->gameAfter;
    EXPECT_EQ(seen->stagingAfter, seen->stagingBefore);
}

} // namespace
} // namespace zentavo::test
