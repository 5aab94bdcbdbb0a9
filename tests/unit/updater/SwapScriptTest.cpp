// The swap script run by /bin/sh on a staged folder: what it moves, what it leaves, what it
// starts, and that a folder name full of shell syntax stays a name.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "TempDir.h"
#include "updater/SwapScript.h"

namespace zentavo::updater {
namespace {

namespace fs = std::filesystem;
using test::FileTree;
using test::MakeTree;
using test::ReadAll;
using test::ReadTree;
using test::TempDir;
using test::WaitForFile;

// Runs the script as the updater starts it: /bin/sh with the script's path as its argument
// (and `mode`, "recover" as the updater runs it after a stop). -1 when a signal ended it.
int RunScript(const fs::path& script, const char* mode = nullptr) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sh", "sh", script.c_str(), mode, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SwapScript, MovesStagedFilesKeepsOthersRemovesStagingAndStartsTheProgram) {
    TempDir dir;
    // A folder name the shell would love to run: quotes, $(...), backquotes, a ';'.
    const fs::path target = dir / "inst 'x' $(touch pwned) `touch pwned2`; echo";
    const fs::path marker = dir / "started.txt";
    const std::string newProgram = "#!/bin/sh\necho \"new $(pwd)\" > \"$ZENTAVO_TEST_MARKER\"\n";
    MakeTree(target, {{"zentavo", "old program"},
                      {"share/data.txt", "old data"},
                      {"player.ini", "the player's own"},
                      {"update/zentavo.updatetmp", newProgram},
                      {"update/share/data.txt.updatetmp", "new data"},
                      {"update/share/deeper/new.txt.updatetmp", "a new file"}});
    ::chmod((target / "update/zentavo.updatetmp").c_str(), 0755);
    SwapPlan plan;
    plan.target = target;
    plan.staging = target / "update";
    plan.names = {"share/data.txt", "share/deeper/new.txt", "zentavo"};
    plan.mainExe = "zentavo";
    plan.versionFile = "version.txt";
    plan.version = "3.05";
    const fs::path script = plan.staging / "swap.sh";
    test::WriteAll(script, SwapScriptText(plan));
    ::setenv("ZENTAVO_TEST_MARKER", marker.c_str(), 1);
    ::setenv("ZENTAVO_UPDATE_PID", "1", 1);
    EXPECT_EQ(RunScript(script), 0);
    ::unsetenv("ZENTAVO_UPDATE_PID");

    const FileTree expected{{"player.ini", "the player's own"},
                            {"share", "/"},
                            {"share/data.txt", "new data"},
                            {"share/deeper", "/"},
                            {"share/deeper/new.txt", "a new file"},
                            {"version.txt", "3.05\n"},
                            {"zentavo", newProgram}};
    EXPECT_EQ(ReadTree(target), expected);
    const auto started = WaitForFile(marker, std::chrono::seconds(5));
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, "new " + target.string() + "\n"); // started in its own folder
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned2"));
    EXPECT_FALSE(fs::exists("pwned"));
}

// The program that does not end within about three seconds is ended, first politely.
TEST(SwapScript, EndsTheProgramThatDoesNotEnd) {
    TempDir dir;
    MakeTree(dir.Path(), {{"file.txt", "old"}, {"update/file.txt.updatetmp", "new"}});
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGTERM, SIG_IGN); // the stubborn case: only SIGKILL ends it
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Reaps the child as soon as it ends, so that the script sees it gone.
    int status = 0;
    std::thread reaper([&] { ::waitpid(child, &status, 0); });
    SwapPlan plan;
    plan.target = dir.Path();
    plan.staging = dir / "update";
    plan.names = {"file.txt"};
    plan.programPid = child;
    test::WriteAll(plan.staging / "swap.sh", SwapScriptText(plan));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunScript(plan.staging / "swap.sh"), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    reaper.join();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_GE(took, std::chrono::seconds(3)); // it was given its time first
    EXPECT_EQ(ReadAll(dir / "file.txt"), "new");
    EXPECT_FALSE(fs::exists(dir / "update"));
}

} // namespace
} // namespace zentavo::updater

namespace zentavo::updater {
namespace {

// A folder of the install that has become a link (after the updater checked it, or made by
// anyone else) is not followed: the swap moves nothing and starts the program as it was.
TEST(SwapScript, APathThroughALinkRefusesTheWholeSwap) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::string versionFile;
    };
    const Case cases[] = {
        {"a folder is a link", {"zentavo", "lib/evil.txt"}, ""},
        {"a deeper folder is a link", {"zentavo", "share/lib/evil.txt"}, ""},
        {"the file itself is a link", {"zentavo", "linked.txt"}, ""},
        {"the version file goes through a link", {"zentavo"}, "lib/version.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path target = dir / "inst";
        const fs::path outside = dir / "elsewhere";
        const fs::path marker = dir / "started.txt";
        const std::string oldProgram = "#!/bin/sh\necho old > \"$ZENTAVO_TEST_MARKER\"\n";
        MakeTree(target, {{"zentavo", oldProgram},
                          {"share/data.txt", "old data"},
                          {"update/zentavo.updatetmp", "#!/bin/sh\necho new\n"}});
        MakeTree(outside, {{"kept.txt", "kept"}});
        ::chmod((target / "zentavo").c_str(), 0755);
        fs::create_directory_symlink(outside, target / "lib");
        fs::create_directory_symlink(outside, target / "share/lib");
        fs::create_symlink(outside / "kept.txt", target / "linked.txt");
        SwapPlan plan;
        plan.target = target;
        plan.staging = target / "update";
        plan.names = c.names;
        for (const auto& name : c.names)
            test::WriteAll(plan.staging / (name + ".updatetmp"), "new " + name);
        test::WriteAll(plan.staging / "zentavo.updatetmp", "#!/bin/sh\necho new\n");
        plan.mainExe = "zentavo";
        plan.versionFile = c.versionFile;
        plan.version = "3.05";
        const fs::path script = plan.staging / "swap.sh";
        test::WriteAll(script, SwapScriptText(plan));
        ::setenv("ZENTAVO_TEST_MARKER", marker.c_str(), 1);
        RunScript(script);

        EXPECT_EQ(ReadTree(outside), (FileTree{{"kept.txt", "kept"}}));
        EXPECT_EQ(ReadAll(target / "zentavo"), oldProgram);
        EXPECT_EQ(ReadAll(target / "share/data.txt"), "old data");
        EXPECT_TRUE(fs::is_symlink(target / "lib"));
        EXPECT_TRUE(fs::is_symlink(target / "linked.txt"));
        EXPECT_FALSE(fs::exists(target / "update"));
        const auto started = WaitForFile(marker, std::chrono::seconds(10));
        ASSERT_TRUE(started);
        EXPECT_EQ(*started, "old\n");
    }
}

} // namespace
} // namespace zentavo::updater

namespace zentavo::updater {
namespace {

// An install of three files (one the swap leaves alone) and a staged release that replaces
// two, adds one in a new folder and writes the version file.
struct StoppableSwap {
    explicit StoppableSwap(const fs::path& target) {
        MakeTree(target, {{"zentavo", "#!/bin/sh\necho old\n"},
                          {"share/data.txt", "old data"},
                          {"player.ini", "the player's own"},
                          {"update/zentavo.updatetmp", "#!/bin/sh\necho new\n"},
                          {"update/share/data.txt.updatetmp", "new data"},
                          {"update/share/deeper/new.txt.updatetmp", "a new file"}});
        plan.target = target;
        plan.staging = target / "update";
        plan.names = {"zentavo", "share/data.txt", "share/deeper/new.txt"};
        plan.versionFile = "version.txt";
        plan.version = "3.05";
        script = plan.staging / "swap.sh";
        test::WriteAll(script, SwapScriptText(plan));
    }

    static FileTree Old() {
        return {{"player.ini", "the player's own"},
                {"share", "/"},
                {"share/data.txt", "old data"},
                {"zentavo", "#!/bin/sh\necho old\n"}};
    }
    static FileTree New() {
        return {{"player.ini", "the player's own"},
                {"share", "/"},
                {"share/data.txt", "new data"},
                {"share/deeper", "/"},
                {"share/deeper/new.txt", "a new file"},
                {"version.txt", "3.05\n"},
                {"zentavo", "#!/bin/sh\necho new\n"}};
    }

    SwapPlan plan;
    fs::path script;
};

// Killed right after each of its changes on disk in turn, and then recovered: the install is
// byte for byte the old release or the new one, never a mix, and the staging folder is gone.
// Before its journal says it has begun, nothing has moved and the old release stays; after,
// the recovery finishes the swap.
TEST(SwapScript, KilledAfterAnyStepTheRecoveryLeavesTheOldOrTheNewRelease) {
    bool sawOld = false;
    bool sawNew = false;
    bool ranToTheEnd = false;
    for (int step = 1; step < 50 && !ranToTheEnd; ++step) {
        SCOPED_TRACE("stopped after step " + std::to_string(step));
        TempDir dir;
        const fs::path target = dir / "inst";
        StoppableSwap swap(target);
        ::setenv("ZENTAVO_SWAP_STOP_AFTER", std::to_string(step).c_str(), 1);
        const int code = RunScript(swap.script);
        ::unsetenv("ZENTAVO_SWAP_STOP_AFTER");
        ranToTheEnd = code == 0;
        if (!ranToTheEnd) {
            ASSERT_EQ(code, -1); // killed, its staging folder left as it was then
            ASSERT_TRUE(fs::exists(swap.script));
            EXPECT_EQ(RunScript(swap.script, "recover"), 0);
        }
        const FileTree now = ReadTree(target);
        EXPECT_TRUE(now == StoppableSwap::Old() || now == StoppableSwap::New());
        sawOld = sawOld || now == StoppableSwap::Old();
        sawNew = sawNew || now == StoppableSwap::New();
        if (ranToTheEnd) {
            EXPECT_EQ(now, StoppableSwap::New());
        }
        EXPECT_FALSE(fs::exists(target / "update")); // the journal and the script with it
    }
    EXPECT_TRUE(ranToTheEnd);
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
}

// A move that fails halfway (a folder the new file needs is a file) puts every replaced file
// back and removes the folders it made, and so does the recovery of a swap killed at any step
// of that: the old release stays, byte for byte.
TEST(SwapScript, AMoveThatFailsPutsEveryFileBack) {
    const auto make = [](const fs::path& target) {
        MakeTree(target, {{"zentavo", "#!/bin/sh\necho old\n"},
                          {"share/data.txt", "old data"},
                          {"conf", "a file where the release has a folder"},
                          {"update/zentavo.updatetmp", "#!/bin/sh\necho new\n"},
                          {"update/added.txt.updatetmp", "a new file"},
                          {"update/plugins/a/b.txt.updatetmp", "in new folders"},
                          {"update/share/data.txt.updatetmp", "new data"},
                          {"update/conf/x.txt.updatetmp", "new x"}});
        SwapPlan plan;
        plan.target = target;
        plan.staging = target / "update";
        plan.names = {"zentavo", "added.txt", "plugins/a/b.txt", "share/data.txt", "conf/x.txt"};
        test::WriteAll(plan.staging / "swap.sh", SwapScriptText(plan));
        return plan.staging / "swap.sh";
    };
    const FileTree old{{"conf", "a file where the release has a folder"},
                       {"share", "/"},
                       {"share/data.txt", "old data"},
                       {"zentavo", "#!/bin/sh\necho old\n"}};
    bool ranToTheEnd = false;
    for (int step = 0; step < 50 && !ranToTheEnd; ++step) {
        SCOPED_TRACE(step == 0 ? std::string("not stopped")
                               : "stopped after step " + std::to_string(step));
        TempDir dir;
        const fs::path target = dir / "inst";
        const fs::path script = make(target);
        if (step > 0)
            ::setenv("ZENTAVO_SWAP_STOP_AFTER", std::to_string(step).c_str(), 1);
        const int code = RunScript(script);
        ::unsetenv("ZENTAVO_SWAP_STOP_AFTER");
        if (code == -1) {
            EXPECT_EQ(RunScript(script, "recover"), 0);
        } else {
            EXPECT_EQ(code, 0);
            ranToTheEnd = step > 0;
        }
        EXPECT_EQ(ReadTree(target), old);
    }
    EXPECT_TRUE(ranToTheEnd);
}

} // namespace
} // namespace zentavo::updater
