/*
 * Runs zentavo-cli as a real process for each entry of two case tables and checks its exit code
 * and both streams. Each stream is matched by substring, or must be empty when the expected text
 * is "". The fixture records a sorted listing of the fake home when it is built. Every exit-0 case
 * must leave that listing unchanged. Separate tests check the exact `--version` line and the
 * command areas that the top-level usage names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "TempDir.h"
#include "platform/BuildSettings.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

// One expected run: `code` must match exactly, while `outHas` and `errHas` only need to appear
// somewhere in their stream.
struct Case {
    std::vector<std::string> args;
    int code;
    std::string outHas; // text standard output must hold ("" = output must be empty)
    std::string errHas; // text standard error must hold ("" = nothing may be written there)
};

// Builds the command line shown by SCOPED_TRACE, e.g. {"help", "addons"} gives "zentavo-cli help
// addons"; empty args give just "zentavo-cli".
std::string Describe(const std::vector<std::string>& args) {
    std::string text = "zentavo-cli";
    for (const auto& arg : args)
        text += " " + arg;
    return text;
}

// Shared by top-level help cases and by usage errors that print the top-level usage, such as no
// arguments at all.
const char* const kTopUsage = "usage: zentavo-cli COMMAND";

// Every way of asking for usage, at every level: the usage of that level on standard output,
// nothing on standard error, exit 0.
const Case kHelpCases[] = {
    {{"--help"}, 0, kTopUsage, ""},
    {{"-h"}, 0, kTopUsage, ""},
    {{"help"}, 0, kTopUsage, ""},
    {{"help", "--help"}, 0, kTopUsage, ""},
    {{"--help", "addons"}, 0, kTopUsage, ""},
    {{"help", "addons"}, 0, "zentavo-cli addons list", ""},
    {{"help", "account"}, 0, "zentavo-cli account login USER", ""},
    {{"version", "--help"}, 0, "usage: zentavo-cli version", ""},
    {{"account", "--help"}, 0, "zentavo-cli account login USER", ""},
    {{"account", "login", "--help"}, 0, "zentavo-cli account login USER", ""},
    {{"account", "login", "someone", "-h"}, 0, "zentavo-cli account status", ""},
    {{"backup", "--help"}, 0, "zentavo-cli backup upload ACCOUNT", ""},
    {{"backup", "restore", "-h"}, 0, "zentavo-cli backup restore NAME", ""},
    {{"backup", "upload", "a", "b", "--help"}, 0, "zentavo-cli backup list", ""},
    {{"saves", "--help"}, 0, "zentavo-cli saves upload", ""},
    {{"saves", "upload", "--help"}, 0, "zentavo-cli saves restore", ""},
    {{"addons", "--help"}, 0, "zentavo-cli addons update", ""},
    {{"addons", "update", "--help"}, 0, "zentavo-cli addons remove NAME", ""},
    {{"addons", "install", "--edition", "exp", "-h"}, 0, "--edition formal|exp", ""},
    {{"game", "--help"}, 0, "zentavo-cli game set-path", ""},
    {{"game", "set-path", "-h"}, 0, "zentavo-cli game start", ""},
    {{"game", "start", "--help"}, 0, "zentavo-cli game show", ""},
};

// Usage errors: a message and the usage on standard error, nothing on standard output, 2.
const Case kUsageErrorCases[] = {
    {{}, 2, "", kTopUsage},
    {{"--helpme"}, 2, "", "unknown command '--helpme'"},
    {{"frobnicate"}, 2, "", "unknown command 'frobnicate'"},
    {{"help", "frobnicate"}, 2, "", "no help for 'frobnicate'"},
    {{"help", "addons", "list"}, 2, "", kTopUsage},
    {{"version", "extra"}, 2, "", "usage: zentavo-cli version"},
    {{"account"}, 2, "", "zentavo-cli account login USER"},
    {{"account", "login"}, 2, "", "zentavo-cli account login USER"},
    {{"backup", "restore"}, 2, "", "zentavo-cli backup restore NAME"},
    {{"saves", "upload", "--none", "x"}, 2, "", "zentavo-cli saves upload"},
    {{"addons"}, 2, "", "zentavo-cli addons list"},
    {{"addons", "--bogus"}, 2, "", "unknown option '--bogus'"},
    {{"addons", "list", "--edition", "beta"}, 2, "", "unknown edition 'beta'"},
    {{"addons", "install"}, 2, "", "zentavo-cli addons install NAME"},
    {{"game", "set-path", "beta", "/tmp"}, 2, "", "zentavo-cli game set-path"},
    {{"game", "launch"}, 2, "", "zentavo-cli game start"},
};

class CommandLineTest : public ::testing::Test {
protected:
    // Asking for usage leaves the home as it was.
    void ExpectCase(const Case& c) {
        // Without the trace, a failure inside the table loops would not say which case failed.
        SCOPED_TRACE(Describe(c.args));
        // A run still going after 30 seconds comes back with code -2 and "hung: " in err, so it
        // fails the code check instead of stalling.
        const ProcessResult result = RunCliProcess(c.args, std::chrono::seconds(30));
        EXPECT_EQ(result.code, c.code) << result.err;
        if (c.outHas.empty())
            EXPECT_EQ(result.out, "");
        else
            EXPECT_NE(result.out.find(c.outHas), std::string::npos) << result.out;
        if (c.errHas.empty())
            EXPECT_EQ(result.err, "");
        else
            EXPECT_NE(result.err.find(c.errHas), std::string::npos) << result.err;
        // Only exit-0 cases compare the home; usage errors may write below it unchecked.
        if (c.code == 0)
            EXPECT_EQ(Listing(), m_before) << "asking for usage wrote below the home";
    }

    // Walks the fake home recursively and sorts the full paths, so the comparison ignores
    // iteration order; it sees names only, never file contents.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_home.Home()))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeHome m_home;
    // Initialized after `m_home` because members are built in declaration order; moving it above
    // `m_home` would list a home that does not exist yet. Every case in one test compares against
    // this single snapshot.
    const std::vector<std::string> m_before = Listing();
};

TEST_F(CommandLineTest, HelpAtEveryLevelGoesToStandardOutputWithZero) {
    for (const Case& c : kHelpCases)
        ExpectCase(c);
}

TEST_F(CommandLineTest, UsageErrorsGoToStandardErrorWithTwo) {
    for (const Case& c : kUsageErrorCases)
        ExpectCase(c);
}

TEST_F(CommandLineTest, VersionOptionPrintsTheBuildsVersion) {
    const ProcessResult result = RunCliProcess({"--version"}, std::chrono::seconds(30));
    EXPECT_EQ(result.code, 0);
    // Exact match, trailing newline included, so any extra output fails.
    EXPECT_EQ(result.out, std::string("zentavo-cli ") + platform::ProgramVersion() + "\n");
    EXPECT_EQ(result.err, "");
}

// The top-level usage names every command area, and each area's usage can be had on its own.
TEST_F(CommandLineTest, TopUsageNamesEveryArea) {
    const ProcessResult top = RunCliProcess({"--help"}, std::chrono::seconds(30));
    for (const char* area : {"version", "account", "backup", "saves", "addons", "game", "help"})
        EXPECT_NE(top.out.find(std::string("\n  ") + area + " "), std::string::npos) << area;
    EXPECT_NE(top.out.find("exit codes:"), std::string::npos) << top.out;
}

} // namespace
} // namespace zentavo::test
