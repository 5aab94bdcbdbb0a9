// Real zentavo-cli processes killed at random points of an update, run twice at once, and the
// state of every add-on afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "AddonTree.h"
#include "AddonsSession.h"
#include "platform/Codec.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The mirror's version 2.0 of an add-on: info.ini and twenty files of 1 to 4 KB.
Tree NewTree(const std::string& name) {
    Tree tree{{"info.ini", InfoIni(name, "2.0")}};
    for (int i = 0; i < 20; ++i)
        tree["f" + std::to_string(i) + ".lua"] =
            Filler("new " + name + std::to_string(i), 1024 + 150 * i);
    tree["sub/deep.lua"] = Filler("new deep " + name, 2048);
    return tree;
}

// The installed version 1.0: ten of the same file names, a file the new version dropped and
// the settings the add-on writes for the player.
Tree OldTree(const std::string& name) {
    Tree tree{{"info.ini", InfoIni(name, "1.0")},
              {"legacy.lua", "-- only in 1.0"},
              {"user_settings.dat", "the player's own settings of " + name}};
    for (int i = 0; i < 10; ++i)
        tree["f" + std::to_string(i) + ".lua"] = Filler("old " + name + std::to_string(i), 900);
    return tree;
}

Tree Merged(const std::string& name) {
    Tree tree = OldTree(name);
    for (const auto& [rel, bytes] : NewTree(name))
        tree[rel] = bytes;
    return tree;
}

// The formal mirror offers ten add-ons that all need updating (the full package); the
// experimental one eight that need it and seven current ones (file by file).
std::vector<std::string> Updated(const std::string& edition) {
    std::vector<std::string> names;
    for (int i = 0; i < (edition == "formal" ? 10 : 8); ++i)
        names.push_back((edition == "formal" ? "P" : "F") + std::to_string(i));
    return names;
}
std::vector<std::string> Current(const std::string& edition) {
    std::vector<std::string> names;
    for (int i = 0; edition == "exp" && i < 7; ++i)
        names.push_back("C" + std::to_string(i));
    return names;
}

std::string GameEdition(const std::string& edition) {
    return edition == "formal" ? "zhcn" : "zhcn_exp";
}

// A zentavo-cli process of its own, with this process's environment.
class CliProcess {
public:
    CliProcess(const std::vector<std::string>& args, const fs::path& logs) {
        static int s_count = 0;
        m_err = logs / ("err" + std::to_string(s_count++) + ".txt");
        const int fd = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        m_pid = fork();
        if (m_pid == 0) {
            ::dup2(fd, 2);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            std::vector<char*> argv{const_cast<char*>(ZENTAVO_CLI_EXE)};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(ZENTAVO_CLI_EXE, argv.data());
            _exit(127);
        }
        ::close(fd);
    }
    ~CliProcess() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
    void Kill() { ::kill(m_pid, SIGKILL); }
    void Signal(int signal) { ::kill(m_pid, signal); }
    // The exit code; -1 when it was killed.
    int Wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Err() const { return ReadAll(m_err); }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    fs::path m_err;
};

// A folder below /dev/shm, a file system other than the one of the game, for the staging
// folder; empty when there is none here.
class OtherFileSystemDir {
public:
    OtherFileSystemDir() {
        char name[] = "/dev/shm/zentavo-test-XXXXXX";
        if (::mkdtemp(name))
            m_path = name;
    }
    ~OtherFileSystemDir() {
        std::error_code ec;
        if (!m_path.empty())
            fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

bool SameFileSystem(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

class CrashSafety : public AddonsSession {
public:
    static void SetUpTestSuite() {
        AddonsSession::SetUpTestSuite();
        StartStandin([](const fs::path& data) {
            for (const std::string edition : {"formal", "exp"}) {
                for (const auto& name : Updated(edition))
                    Make(data / "addons" / edition / name, NewTree(name));
                for (const auto& name : Current(edition))
                    Make(data / "addons" / edition / name, {{"info.ini", InfoIni(name, "1.0")}});
            }
        });
    }

protected:
    void SetUp() override {
        AddonsSession::SetUp();
        m_logs = std::make_unique<TempDir>();
    }

    // Where the player keeps the add-ons that are links in the add-on folder (m_linked).
    fs::path Shelf(const std::string& edition) const { return m_home->Home() / "shelf" / edition; }
    bool Linked(std::size_t index) const { return m_linked && index < 3; }

    // Puts the installed add-ons of the edition back to their old state.
    void LayOutOldAddons(const std::string& edition) {
        const fs::path addons = Addons(GameEdition(edition));
        fs::remove_all(addons);
        fs::remove_all(Shelf(edition));
        const auto updated = Updated(edition);
        for (std::size_t i = 0; i < updated.size(); ++i) {
            const std::string& name = updated[i];
            if (!Linked(i)) {
                Make(addons / name, OldTree(name));
                continue;
            }
            Make(Shelf(edition) / name, OldTree(name));
            fs::create_directories(addons);
            fs::create_directory_symlink(Shelf(edition) / name, addons / name);
        }
        for (const auto& name : Current(edition))
            Make(addons / name, {{"info.ini", InfoIni(name, "1.0")}});
    }

    fs::path StagingRoot() const {
        return fs::path(::getenv("XDG_DATA_HOME")) / "Orlenta" / "Zentavo";
    }

    // Every add-on is old or merged-new; nothing else is in the game folder nor, unless
    // another process still works there, in the staging folder.
    struct Count {
        int addons = 0, old = 0, fresh = 0, neither = 0;
    };
    void Check(const std::string& edition, Count& count, bool othersRunning = false) {
        const fs::path game = Game(GameEdition(edition));
        const auto updated = Updated(edition);
        for (std::size_t i = 0; i < updated.size(); ++i) {
            const std::string& name = updated[i];
            if (Linked(i)) {
                EXPECT_TRUE(fs::is_symlink(game / "Interface" / name)) << name;
            }
            const Tree now = Read(game / "Interface" / name);
            ++count.addons;
            if (now == OldTree(name))
                ++count.old;
            else if (now == Merged(name))
                ++count.fresh;
            else {
                ++count.neither;
                ADD_FAILURE() << name << " is neither the old nor the new add-on";
            }
        }
        for (const auto& entry : fs::directory_iterator(game)) {
            const std::string leaf = entry.path().filename().string();
            EXPECT_EQ(leaf.find("Interface."), std::string::npos) << "left in the game: " << leaf;
        }
        std::error_code shelfEc;
        for (auto it = fs::directory_iterator(Shelf(edition), shelfEc);
             m_linked && !shelfEc && it != fs::directory_iterator(); it.increment(shelfEc)) {
            const std::string leaf = it->path().filename().string();
            EXPECT_EQ(leaf.find(".zentavo-"), std::string::npos) << "left on the shelf: " << leaf;
        }
        std::error_code ec;
        for (auto it = fs::directory_iterator(StagingRoot(), ec);
             !othersRunning && !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (it->path().filename() == "addon-rollback")
                CheckKeptCopies(it->path());
            else
                ADD_FAILURE() << "left in the staging folder: " << it->path().filename();
        }
    }

    // The folders the updates replaced, kept for a rollback: each one whole, none half-made.
    static void CheckKeptCopies(const fs::path& store) {
        for (const auto& edition : fs::directory_iterator(store)) {
            for (const auto& entry : fs::directory_iterator(edition.path())) {
                const std::string leaf = entry.path().filename().string();
                EXPECT_NE(leaf.front(), '.') << "left in the rollback store: " << leaf;
                if (leaf.front() != '.') {
                    EXPECT_EQ(Read(entry.path() / "addon"), OldTree(leaf)) << "kept " << leaf;
                }
            }
        }
    }

    // Kills `runs` updates of the edition at random points, each followed by the next command
    // (which mends what the kill left), and checks every add-on after each.
    void KillRuns(const std::string& edition, int runs, const char* what) {
        const std::vector<std::string> update{"addons", "update", "--edition", edition};
        LayOutOldAddons(edition);
        const auto start = Clock::now();
        {
            CliProcess whole(update, m_logs->Path());
            ASSERT_EQ(whole.Wait(), 0) << whole.Err();
        }
        const auto length = Clock::now() - start;
        Count full;
        Check(edition, full);
        ASSERT_EQ(full.fresh, static_cast<int>(Updated(edition).size()));

        std::mt19937 random(20261214);
        std::uniform_int_distribution<long> at(
            0, std::chrono::duration_cast<std::chrono::microseconds>(length).count());
        Count count;
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            LayOutOldAddons(edition);
            CliProcess victim(update, m_logs->Path());
            std::this_thread::sleep_for(std::chrono::microseconds(at(random)));
            victim.Kill();
            victim.Wait();
            const auto next = RunCommand({"addons", "list", "--edition", edition});
            ASSERT_EQ(next.code, 0) << next.err;
            Check(edition, count);
        }
        std::cout << "[ figures  ] " << what << ": " << runs << " runs killed, " << count.addons
                  << " add-ons checked, " << count.old << " old, " << count.fresh << " new, "
                  << count.neither << " neither" << std::endl;
        RecordProperty(what, std::to_string(count.neither) + " of " + std::to_string(count.addons) +
                                 " neither old nor new");
        EXPECT_EQ(count.neither, 0);
        EXPECT_GT(count.old, 0) << "no kill came before the first add-on was placed";
        EXPECT_GT(count.fresh, 0) << "no kill came after an add-on was placed";

        // And the next update finishes the job.
        CliProcess after(update, m_logs->Path());
        EXPECT_EQ(after.Wait(), 0) << after.Err();
        Count last;
        Check(edition, last);
        EXPECT_EQ(last.fresh, static_cast<int>(Updated(edition).size()));
    }

    std::unique_ptr<TempDir> m_logs;
    bool m_linked = false; // three of the updated add-ons are links to folders elsewhere
};

TEST_F(CrashSafety, KilledUpdatesLeaveEveryAddonOldOrNewOnOneFileSystem) {
    KillRuns("formal", 60, "full package, one file system");
    KillRuns("exp", 60, "file by file, one file system");
}

TEST_F(CrashSafety, KilledUpdatesLeaveEveryAddonOldOrNewWithStagingOnAnotherFileSystem) {
    OtherFileSystemDir other;
    if (other.Path().empty() || SameFileSystem(other.Path(), m_home->Home()))
        GTEST_SKIP() << "no second file system (/dev/shm) here";
    m_home->Env().Set("XDG_DATA_HOME", other.Path().string());
    KillRuns("formal", 60, "full package, staging on another file system");
    KillRuns("exp", 60, "file by file, staging on another file system");
}

// An update that runs out of its time (shortened here) while a file or the package trickles
// in stops with the time-limit message and exit code 1, long before the trickling transfer's
// own stall limit would end it. What it placed is new, the rest is old, nothing is in between,
// and the next update finishes the job.
TEST_F(CrashSafety, AnUpdateOutOfTimeStopsWithItsMessageAndLeavesEveryAddonOldOrNew) {
    struct Case {
        const char* what;
        std::string edition;
        std::vector<std::string> trickled;
        std::size_t firstOld; // this add-on and the later ones stay old
    };
    const Case cases[] = {
        {"file by file, a file of F3 trickles", "exp", {"/mirror/exp/Interface/F3/f5.lua"}, 3},
        {"the full package trickles",
         "formal",
         {"/mirror/formal/Interface.zip", "/mirror/formal-b/Interface.zip"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> update{"addons", "update", "--edition", c.edition};
        LayOutOldAddons(c.edition);
        for (const auto& path : c.trickled)
            ASSERT_TRUE(s_standin->SetFault(path, "trickle"));
        m_home->Env().Set("ZENTAVO_ADDON_RUN_TIME_LIMIT", "4");
        const auto start = Clock::now();
        CliProcess run(update, m_logs->Path());
        const int code = run.Wait();
        const auto took = Clock::now() - start;
        m_home->Env().Set("ZENTAVO_ADDON_RUN_TIME_LIMIT", std::nullopt);
        ASSERT_TRUE(s_standin->ClearFaults());
        const std::string err = run.Err();
        EXPECT_EQ(code, 1) << err;
        EXPECT_NE(err.find("插件更新超时：本次更新超过了允许的 4 秒，已停止"), std::string::npos)
            << err;
        EXPECT_EQ(err.find("所有插件更新完成"), std::string::npos) << err;
        EXPECT_LT(took, std::chrono::seconds(40)) << "ended by the transfer's stall limit";

        Count count;
        Check(c.edition, count);
        EXPECT_EQ(count.neither, 0);
        const auto updated = Updated(c.edition);
        for (std::size_t i = c.firstOld; i < updated.size(); ++i)
            EXPECT_EQ(Read(Addons(GameEdition(c.edition)) / updated[i]), OldTree(updated[i]))
                << updated[i];

        CliProcess after(update, m_logs->Path());
        EXPECT_EQ(after.Wait(), 0) << after.Err();
        Count last;
        Check(c.edition, last);
        EXPECT_EQ(last.fresh, static_cast<int>(updated.size()));
    }
}

// Linked add-ons are updated where their links lead, beside the targets: a kill there is
// mended as well, and the links stay.
TEST_F(CrashSafety, KilledUpdatesLeaveLinkedAddonsOldOrNewWhereTheLinksLead) {
    m_linked = true;
    KillRuns("formal", 40, "full package, linked add-ons");
    KillRuns("exp", 40, "file by file, linked add-ons");
}

TEST_F(CrashSafety, OfTwoUpdatesAtOnceOneWritesAndTheOtherChangesNothing) {
    LayOutOldAddons("formal");
    // The first run holds the game folder while its package download hangs.
    for (const std::string mirror : {"formal", "formal-b"})
        ASSERT_TRUE(s_standin->SetFault("/mirror/" + mirror + "/Interface.zip", "stall"));
    CliProcess first({"addons", "update"}, m_logs->Path());
    const auto until = Clock::now() + std::chrono::seconds(20);
    auto comparing = [&] { return first.Err().find("开始对比本地插件") != std::string::npos; };
    while (!comparing() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(comparing()) << first.Err();

    CliProcess second({"addons", "update"}, m_logs->Path());
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.Err().find("another Zentavo operation is using this game folder"),
              std::string::npos)
        << second.Err();
    CliProcess removal({"addons", "remove", "P0"}, m_logs->Path());
    EXPECT_EQ(removal.Wait(), 1) << removal.Err();
    Count before;
    Check("formal", before, true);
    EXPECT_EQ(before.old, 10) << "the second writer changed something";

    ASSERT_TRUE(s_standin->ClearFaults());
    EXPECT_EQ(first.Wait(), 0) << first.Err();
    Count after;
    Check("formal", after);
    EXPECT_EQ(after.fresh, 10);
    EXPECT_TRUE(!fs::exists(IniFile()) ||
                ReadAll(IniFile()).find("UnList = P0") == std::string::npos);
}

TEST_F(CrashSafety, UpdatesStartedTogetherNeverLeaveAPartialAddon) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LayOutOldAddons(round % 2 ? "exp" : "formal");
        const std::vector<std::string> update{"addons", "update", "--edition",
                                              round % 2 ? "exp" : "formal"};
        CliProcess a(update, m_logs->Path());
        CliProcess b(update, m_logs->Path());
        const int codeA = a.Wait();
        const int codeB = b.Wait();
        // Both may succeed when one ends before the other starts; one that lost says so.
        for (const auto& [code, err] : {std::pair{codeA, a.Err()}, std::pair{codeB, b.Err()}}) {
            if (code != 0) {
                EXPECT_EQ(code, 1);
                EXPECT_NE(err.find("another Zentavo operation"), std::string::npos) << err;
            }
        }
        EXPECT_TRUE(codeA == 0 || codeB == 0);
        Count count;
        Check(round % 2 ? "exp" : "formal", count);
        EXPECT_EQ(count.fresh, static_cast<int>(Updated(round % 2 ? "exp" : "formal").size()));
    }
}

// Ctrl-C or SIGTERM during a hanging package download: the process stops the transfer, cleans
// its work folder and staging files, leaves every add-on as it was and says which signal
// ended it (130 or 143), where it used to die on the spot like a kill -9.
TEST_F(CrashSafety, InterruptDuringATransferCleansUpAndExitsWithTheSignalsCode) {
    struct Case {
        int signal;
        int code;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        SCOPED_TRACE("signal " + std::to_string(c.signal));
        LayOutOldAddons("formal");
        for (const std::string mirror : {"formal", "formal-b"})
            ASSERT_TRUE(s_standin->SetFault("/mirror/" + mirror + "/Interface.zip", "stall"));
        CliProcess update({"addons", "update"}, m_logs->Path());
        const auto until = Clock::now() + std::chrono::seconds(20);
        auto comparing = [&] { return update.Err().find("开始对比本地插件") != std::string::npos; };
        while (!comparing() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(comparing()) << update.Err();
        // Time to reach the stalled package (it is logged only once answered); a signal that
        // came earlier would stop the run as well, at its first transfer.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        update.Signal(c.signal);
        EXPECT_EQ(update.Wait(), c.code) << update.Err();
        Count count;
        Check("formal", count);
        EXPECT_EQ(count.old, static_cast<int>(Updated("formal").size()));
        ASSERT_TRUE(s_standin->ClearFaults());
    }
}

} // namespace
} // namespace zentavo::test
