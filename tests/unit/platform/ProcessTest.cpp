/*
 * Tests starting programs detached: StartProgram runs a Windows program (here gameupdater.EXE)
 * through the Wine runner named by ZENTAVO_WINE with the fake home's WINEPREFIX, and other
 * programs directly; StartDetached takes a ProcessSpec with extra environment; OpenUrl hands web
 * addresses to xdg-open. A shell script stands in for each program and records its environment,
 * folder and arguments, which the tests wait for and compare. After each start no child may be
 * left to reap.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/Process.h"

using namespace zentavo::platform;
using zentavo::test::FakeHome;
using zentavo::test::TempDir;
using zentavo::test::WaitForFile;
using zentavo::test::WriteAll;
namespace fs = std::filesystem;

namespace {

// A stand-in program that writes what it was started with (WINEPREFIX, an extra variable,
// its folder, its arguments one per line) to `record`, in one rename so a reader never
// sees half of it.
fs::path WriteRecorder(const fs::path& script, const fs::path& record) {
    // The record path sits in single quotes inside the script, so it must not itself hold a single
    // quote.
    WriteAll(script, "#!/bin/sh\n"
                     "out='" +
                         record.string() +
                         "'\n"
                         "{\n"
                         "  printf 'prefix=%s\\n' \"$WINEPREFIX\"\n"
                         "  printf 'keep=%s\\n' \"$ZENTAVO_TEST_KEEP\"\n"
                         "  printf 'pwd=%s\\n' \"$(pwd)\"\n"
                         "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                         "} > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
    // Mode 0744, so the owner can run it.
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return script;
}

std::vector<std::string> WaitForRecord(const fs::path& record) {
    std::vector<std::string> lines;
    // Waits up to five seconds; on a timeout the list is empty and the comparison fails instead of
    // hanging.
    std::istringstream in(WaitForFile(record, std::chrono::seconds(5)).value_or(""));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every process we started was handed to init: none is left for us to reap.
void ExpectNoChildren() {
    // Cleared first so that an errno left by earlier code cannot pass the check.
    errno = 0;
    // With WNOHANG a running child would give 0 and a finished unreaped one its pid; only -1 with
    // ECHILD means there is no child at all.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

class ProcessTest : public ::testing::Test {
protected:
    ProcessTest() {
        // Lets the record show whether the inherited environment reaches the program.
        m_home.Env().Set("ZENTAVO_TEST_KEEP", "kept");
        // Unset so that WineRunner starts from its default.
        m_home.Env().Set("ZENTAVO_WINE", std::nullopt);
    }

    FakeHome m_home;
    TempDir m_dir;
};

} // namespace

TEST_F(ProcessTest, ExeGoesThroughTheWineRunnerWithThePrefix) {
    const fs::path record = m_dir / "record.txt";
    const fs::path runner = WriteRecorder(m_dir / "fake wine", record);
    m_home.Env().Set("ZENTAVO_WINE", runner.string());
    EXPECT_EQ(WineRunner(), runner.string());

    const fs::path exe = m_dir / "Program Files" / "JX3 game" / "gameupdater.EXE";
    fs::create_directories(m_dir / "work dir");
    // The second argument holds shell syntax that must arrive as literal text.
    ASSERT_TRUE(StartProgram(exe, {"first arg", "$HOME;echo x"}, m_dir / "work dir"));
    // The runner gets the Windows program as its first argument, ahead of the caller's arguments.
    EXPECT_EQ(WaitForRecord(record), (std::vector<std::string>{
                                         "prefix=" + m_home.WinePrefix().string(),
                                         "keep=kept",
                                         "pwd=" + fs::canonical(m_dir / "work dir").string(),
                                         "arg=" + exe.string(),
                                         "arg=first arg",
                                         "arg=$HOME;echo x",
                                     }));
    ExpectNoChildren();
}

TEST_F(ProcessTest, OtherProgramsStartDirectly) {
    const fs::path record = m_dir / "record.txt";
    const fs::path program = WriteRecorder(m_dir / "my updater.sh", record);
    // Points at nothing, so the start would fail if this script were sent through Wine.
    m_home.Env().Set("ZENTAVO_WINE", (m_dir / "must not run").string());

    ASSERT_TRUE(StartProgram(program, {"a b", "", "'quoted'"}));
    const auto lines = WaitForRecord(record);
    // Three header lines and three arguments: the program path is not passed, an empty argument
    // survives and quotes stay literal.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "arg=a b");
    EXPECT_EQ(lines[4], "arg=");
    EXPECT_EQ(lines[5], "arg='quoted'");
    ExpectNoChildren();
}

TEST_F(ProcessTest, ExtraEnvironmentReplacesAndAdds) {
    const fs::path record = m_dir / "record.txt";
    ProcessSpec spec;
    spec.program = WriteRecorder(m_dir / "rec", record);
    spec.extraEnv = {{"ZENTAVO_TEST_KEEP", "changed"}, {"WINEPREFIX", "/x y"}};
    ASSERT_TRUE(StartDetached(spec));
    const auto lines = WaitForRecord(record);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "prefix=/x y");
    EXPECT_EQ(lines[1], "keep=changed");
    ExpectNoChildren();
}

TEST_F(ProcessTest, FailuresToStartReturnFalse) {
    WriteAll(m_dir / "not-executable", "#!/bin/sh\n");
    WriteRecorder(m_dir / "ok", m_dir / "never.txt");

    struct Case {
        const char* name;
        ProcessSpec spec;
    };
    const Case cases[] = {
        {"missing file", {m_dir / "missing", {}, {}, {}}},
        {"not on PATH", {"zentavo-no-such-program", {}, {}, {}}},
        {"empty name", {"", {}, {}, {}}},
        {"not executable", {m_dir / "not-executable", {}, {}, {}}},
        {"a folder", {m_dir.Path(), {}, {}, {}}},
        {"missing working folder", {m_dir / "ok", {}, m_dir / "no such dir", {}}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(StartDetached(c.spec)) << c.name;
    // The ok recorder, used only by the missing-working-folder case, never ran.
    EXPECT_FALSE(fs::exists(m_dir / "never.txt"));

    m_home.Env().Set("ZENTAVO_WINE", (m_dir / "no wine here").string());
    // A Wine runner that cannot be started makes StartProgram fail.
    EXPECT_FALSE(StartProgram(m_dir / "game.exe", {}));
    ExpectNoChildren();
}

TEST_F(ProcessTest, WineRunnerDefaultsToWine) {
    EXPECT_EQ(WineRunner(), "wine");
    m_home.Env().Set("ZENTAVO_WINE", "");
    // An empty value falls back like an unset one.
    EXPECT_EQ(WineRunner(), "wine");
}

TEST_F(ProcessTest, OpenUrlHandsOnlyWebAddressesToTheOpener) {
    const fs::path bin = m_dir / "bin";
    const fs::path record = m_dir / "record.txt";
    WriteRecorder(bin / "xdg-open", record);
    // The fake xdg-open comes first on PATH.
    m_home.Env().Set("PATH", bin.string() + ":/usr/bin:/bin");

    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "--help",
                                "smb://host/share", "", "http://a\nb"})
        EXPECT_FALSE(OpenUrl(refused)) << refused;
    // No refused value reached the opener.
    EXPECT_FALSE(fs::exists(record));

    ASSERT_TRUE(OpenUrl("HTTPS://example.com/news?a=1&b=2"));
    const auto lines = WaitForRecord(record);
    // Three header lines and the address as one unchanged argument, query characters intact.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "arg=HTTPS://example.com/news?a=1&b=2");
    ExpectNoChildren();
}
