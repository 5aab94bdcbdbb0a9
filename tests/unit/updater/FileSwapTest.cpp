// The swap of a staged release into the program's folder: what it moves and leaves, that it
// never moves anything through a link, and that a swap stopped at any change on disk is put
// right to one whole release.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "TempDir.h"
#include "updater/FileSwap.h"

namespace zentavo::updater {
namespace {

namespace fs = std::filesystem;
using test::FileTree;
using test::MakeTree;
using test::ReadAll;
using test::ReadTree;
using test::TempDir;

// Runs the swap in a child process, as the updater does, so that the stop hook
// ($ZENTAVO_SWAP_STOP_AFTER) kills only the child. The child's exit code is the SwapEnd;
// -1 when a signal ended it.
int SwapInChild(const fs::path& target, int stopAfter = 0) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (stopAfter > 0)
            ::setenv("ZENTAVO_SWAP_STOP_AFTER", std::to_string(stopAfter).c_str(), 1);
        ::_exit(static_cast<int>(SwapStagedFiles(target)));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Stages `staged` (name -> new bytes) under target/update and writes the plan for `names`.
void Stage(const fs::path& target, const FileTree& staged, const std::vector<std::string>& names) {
    for (const auto& [name, bytes] : staged)
        test::WriteAll(target / "update" / (name + ".updatetmp"), bytes);
    ASSERT_TRUE(WriteSwapPlan(target / "update", names));
}

TEST(FileSwap, ReplacesStagedFilesKeepsOthersAndRemovesTheStagingFolder) {
    TempDir dir;
    const fs::path target = dir / "inst";
    MakeTree(target, {{"zentavo", "old program"},
                      {"share/data.txt", "old data"},
                      {"player.ini", "the player's own"}});
    Stage(target,
          {{"zentavo", "new program"},
           {"share/data.txt", "new data"},
           {"share/deeper/new.txt", "a new file"},
           {"version.txt", "3.05\n"}},
          {"share/data.txt", "share/deeper/new.txt", "zentavo", "version.txt"});
    EXPECT_EQ(SwapStagedFiles(target), SwapEnd::Committed);
    const FileTree expected{{"player.ini", "the player's own"},
                            {"share", "/"},
                            {"share/data.txt", "new data"},
                            {"share/deeper", "/"},
                            {"share/deeper/new.txt", "a new file"},
                            {"version.txt", "3.05\n"},
                            {"zentavo", "new program"}};
    EXPECT_EQ(ReadTree(target), expected);
}

// A folder or file of the install that is a link (made before the update, or after the
// updater looked) is never followed: the whole swap is refused before anything moves, and
// nothing outside the folder changes.
TEST(FileSwap, APathThroughALinkRefusesTheWholeSwap) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"a folder is a link", {"zentavo", "lib/evil.txt"}},
        {"a deeper folder is a link", {"zentavo", "share/lib/evil.txt"}},
        {"the file itself is a link", {"zentavo", "linked.txt"}},
        {"a new folder below a link", {"zentavo", "lib/new/evil.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path target = dir / "inst";
        const fs::path outside = dir / "elsewhere";
        MakeTree(target, {{"zentavo", "old program"}, {"share/data.txt", "old data"}});
        MakeTree(outside, {{"kept.txt", "kept"}});
        fs::create_directory_symlink(outside, target / "lib");
        fs::create_directory_symlink(outside, target / "share/lib");
        fs::create_symlink(outside / "kept.txt", target / "linked.txt");
        FileTree staged;
        for (const auto& name : c.names)
            staged[name] = "new " + name;
        Stage(target, staged, c.names);
        std::string why;
        EXPECT_EQ(SwapStagedFiles(target, &why), SwapEnd::Undone);
        EXPECT_NE(why.find("link"), std::string::npos) << why;
        EXPECT_EQ(ReadTree(outside), (FileTree{{"kept.txt", "kept"}}));
        EXPECT_EQ(ReadAll(target / "zentavo"), "old program");
        EXPECT_TRUE(fs::is_symlink(target / "lib"));
        EXPECT_TRUE(fs::is_symlink(target / "linked.txt"));
        EXPECT_FALSE(fs::exists(target / "update"));
    }
}

// An install of three files (one the swap leaves alone) and a staged release that replaces
// two, adds one in a new folder and writes the version file.
void MakeStoppableSwap(const fs::path& target) {
    MakeTree(target, {{"zentavo", "old program"},
                      {"share/data.txt", "old data"},
                      {"player.ini", "the player's own"}});
    Stage(target,
          {{"zentavo", "new program"},
           {"share/data.txt", "new data"},
           {"share/deeper/new.txt", "a new file"},
           {"version.txt", "3.05\n"}},
          {"zentavo", "share/data.txt", "share/deeper/new.txt", "version.txt"});
}
const FileTree kNew{{"player.ini", "the player's own"},
                    {"share", "/"},
                    {"share/data.txt", "new data"},
                    {"share/deeper", "/"},
                    {"share/deeper/new.txt", "a new file"},
                    {"version.txt", "3.05\n"},
                    {"zentavo", "new program"}};

// Killed right after each of its changes on disk in turn, and then recovered: the install is
// byte for byte the new release, never a mix, and the staging folder is gone. The first change
// is the journal's begun mark, and a begun swap whose moves can all be made is finished.
TEST(FileSwap, KilledAfterAnyStepTheRecoveryFinishesTheSwap) {
    bool ranToTheEnd = false;
    int stops = 0;
    for (int step = 1; step < 60 && !ranToTheEnd; ++step) {
        SCOPED_TRACE("stopped after step " + std::to_string(step));
        TempDir dir;
        const fs::path target = dir / "inst";
        MakeStoppableSwap(target);
        const int code = SwapInChild(target, step);
        ranToTheEnd = code == static_cast<int>(SwapEnd::Committed);
        if (!ranToTheEnd) {
            ASSERT_EQ(code, -1);
            ++stops;
            // The program's start puts it right without removing anything else...
            const SwapEnd end = FinishStoppedSwap(target, false);
            EXPECT_TRUE(end == SwapEnd::Committed || end == SwapEnd::Nothing);
        }
        // ...and the updater's start also removes a staging folder without a begun swap.
        FinishStoppedSwap(target, true);
        EXPECT_EQ(ReadTree(target), kNew);
        EXPECT_FALSE(fs::exists(target / "update"));
    }
    EXPECT_TRUE(ranToTheEnd);
    EXPECT_GT(stops, 8); // every keep, mark and move of the four files
}

// A move that fails halfway (a folder the new file needs is a file) puts every replaced file
// back and removes the folders it made, and so does the recovery of a swap killed at any step
// of that: the old release stays, byte for byte.
TEST(FileSwap, AMoveThatFailsPutsEveryFileBack) {
    const auto make = [](const fs::path& target) {
        MakeTree(target, {{"zentavo", "old program"},
                          {"share/data.txt", "old data"},
                          {"conf", "a file where the release has a folder"}});
        Stage(target,
              {{"zentavo", "new program"},
               {"added.txt", "a new file"},
               {"plugins/a/b.txt", "in new folders"},
               {"share/data.txt", "new data"},
               {"conf/x.txt", "new x"}},
              {"zentavo", "added.txt", "plugins/a/b.txt", "share/data.txt", "conf/x.txt"});
    };
    const FileTree old{{"conf", "a file where the release has a folder"},
                       {"share", "/"},
                       {"share/data.txt", "old data"},
                       {"zentavo", "old program"}};
    bool ranToTheEnd = false;
    for (int step = 0; step < 60 && !ranToTheEnd; ++step) {
        SCOPED_TRACE(step == 0 ? std::string("not stopped")
                               : "stopped after step " + std::to_string(step));
        TempDir dir;
        const fs::path target = dir / "inst";
        make(target);
        const int code = SwapInChild(target, step);
        if (code == -1) {
            FinishStoppedSwap(target, true);
        } else {
            EXPECT_EQ(code, static_cast<int>(SwapEnd::Undone));
            ranToTheEnd = step > 0;
        }
        EXPECT_EQ(ReadTree(target), old);
        EXPECT_FALSE(fs::exists(target / "update"));
    }
    EXPECT_TRUE(ranToTheEnd);
}

// A folder that becomes a link while a swap is stopped halfway (anyone who can write the
// folder may make it one) is not followed by the recovery either: nothing is written through
// it, the swap is undone as far as it can be, and nothing outside changes.
TEST(FileSwap, ALinkMadeWhileTheSwapWasStoppedIsNotFollowed) {
    TempDir dir;
    const fs::path target = dir / "inst";
    const fs::path outside = dir / "elsewhere";
    MakeTree(outside, {{"kept.txt", "kept"}});
    MakeTree(target, {{"a.txt", "old a"}, {"z.txt", "old z"}});
    Stage(target, {{"a.txt", "new a"}, {"lib/evil.txt", "evil"}, {"z.txt", "new z"}},
          {"a.txt", "lib/evil.txt", "z.txt"});
    // Stopped once the first file is in place: the journal's begun mark, a.txt kept, moved.
    ASSERT_EQ(SwapInChild(target, 3), -1);
    ASSERT_EQ(ReadAll(target / "a.txt"), "new a");
    fs::create_directory_symlink(outside, target / "lib");
    EXPECT_EQ(FinishStoppedSwap(target, true), SwapEnd::Undone);
    EXPECT_EQ(ReadTree(outside), (FileTree{{"kept.txt", "kept"}}));
    EXPECT_EQ(ReadAll(target / "a.txt"), "old a");
    EXPECT_EQ(ReadAll(target / "z.txt"), "old z");
    EXPECT_TRUE(fs::is_symlink(target / "lib"));
    EXPECT_FALSE(fs::exists(target / "update"));
}

// A journal whose plan is gone cannot be finished: it stays for a later try, and the files are
// left as they are rather than guessed at.
TEST(FileSwap, ABegunSwapWithoutItsPlanStays) {
    TempDir dir;
    const fs::path target = dir / "inst";
    MakeTree(target, {{"a.txt", "old a"}});
    Stage(target, {{"a.txt", "new a"}}, {"a.txt"});
    ASSERT_EQ(SwapInChild(target, 1), -1); // the begun mark only
    fs::remove(target / "update" / kSwapPlanFile);
    EXPECT_EQ(FinishStoppedSwap(target, true), SwapEnd::Unfinished);
    EXPECT_TRUE(fs::exists(target / "update" / kSwapJournalBegun));
    EXPECT_EQ(ReadAll(target / "a.txt"), "old a");
}

// The program that does not end within about three seconds is ended, first politely.
TEST(FileSwap, EndsTheProgramThatDoesNotEnd) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGTERM, SIG_IGN); // the stubborn case: only SIGKILL ends it
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // Reaps the child as soon as it ends, so that it is seen gone.
    int status = 0;
    std::thread reaper([&] { ::waitpid(child, &status, 0); });
    const auto start = std::chrono::steady_clock::now();
    EndProgram(child);
    const auto took = std::chrono::steady_clock::now() - start;
    reaper.join();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_GE(took, std::chrono::seconds(3)); // it was given its time first
}

} // namespace
} // namespace zentavo::updater
