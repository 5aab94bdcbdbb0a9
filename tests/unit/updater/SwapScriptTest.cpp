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

// Runs the script as the updater starts it: /bin/sh with the script's path as its argument.
int RunScript(const fs::path& script) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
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
