// The updater's command line, its version rule and the names it lets near the file system.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ReleaseVersion.h"
#include "updater/SafeNames.h"
#include "updater/UpdateDescription.h"
#include "updater/UpdaterArgs.h"

namespace zentavo::updater {
namespace {

TEST(UpdaterArgs, NeedsUrlAndANumericVersion) {
    struct Case {
        std::vector<std::string> args;
        bool valid;
    };
    // Order is free and extra words such as quiet are allowed; url and version both need non-empty
    // values, version must be numeric in full so 3.04x fails, and target_version, when given, must
    // be numeric too.
    const Case cases[] = {
        {{"url=http://h/update.xml", "version=3.04"}, true},
        {{"version=3.04", "quiet", "url=http://h/update.xml"}, true},
        {{}, false},
        {{"quiet"}, false},
        {{"url=http://h/update.xml"}, false},
        {{"version=3.04"}, false},
        {{"url=", "version=3.04"}, false},
        {{"url=http://h/update.xml", "version="}, false},
        {{"url=http://h/update.xml", "version=abc"}, false},
        {{"url=http://h/update.xml", "version=3.04x"}, false},
        {{"url=http://h/update.xml", "version=3.04", "target_version=soon"}, false},
        {{"url=http://h/update.xml", "version=3.04", "target_version=3.05"}, true},
        // What the program passes, unchanged.
        {{"url=http://127.0.0.1:1/tools/zentavo/update.xml", "version=3.04"}, true},
    };
    for (const auto& c : cases) {
        // The joined arguments label each case in a failure message.
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(ParseUpdaterArgs(c.args).valid, c.valid);
    }
}

TEST(UpdaterArgs, ReadsEveryKeyAndWord) {
    const auto args =
        ParseUpdaterArgs({"url=http://h/u.xml?a=b", "version=3.04", "versionfile=version.txt",
                          "target_version=3.05", "debug", "quiet", "unknown", "other=1"});
    ASSERT_TRUE(args.valid);
    EXPECT_EQ(args.url, "http://h/u.xml?a=b");
    // The version is parsed to a double, hence the tolerant comparison.
    EXPECT_DOUBLE_EQ(args.versionNumber, 3.04);
    EXPECT_EQ(args.versionFile, "version.txt");
    EXPECT_EQ(args.targetVersion, "3.05");
    EXPECT_TRUE(args.debug);
    EXPECT_TRUE(args.quiet);
    // Words that are not given stay false.
    EXPECT_FALSE(ParseUpdaterArgs({"url=x", "version=1"}).quiet);
}

// The program's own comparison: the published number in single precision against the
// running one in double precision.
TEST(UpdaterVersion, PublishedVersionIsNewerOnlyWhenItsSinglePrecisionValueIsGreater) {
    // An equal number is not newer, and empty or non-numeric published text is never newer.
    EXPECT_FALSE(platform::IsNewerRelease("3.04", 3.04));
    EXPECT_FALSE(platform::IsNewerRelease("3.03", 3.04));
    EXPECT_FALSE(platform::IsNewerRelease("", 3.04));
    EXPECT_FALSE(platform::IsNewerRelease("new", 3.04));
    EXPECT_TRUE(platform::IsNewerRelease("3.05", 3.04));
    EXPECT_TRUE(platform::IsNewerRelease("4", 3.04));
    // Releases are compared by numeric value, so a trailing zero makes no difference.
    EXPECT_TRUE(platform::IsSameRelease("3.05", "3.050"));
    EXPECT_FALSE(platform::IsSameRelease("3.05", "3.06"));
}

TEST(SafeNames, OnlyPlainRelativeNamesBelowTheFolderPass) {
    // The passing names use only letters, digits, dots, underscores and hyphens inside components,
    // joined by single slashes.
    const char* safe[] = {"zentavo",   "Readme.txt", "share/zentavo-data.txt",
                          "a/b/c_d.1", "updates/x",  "update.txt"};
    // Refused: empty, dot or dot-dot components; a leading, doubled or trailing slash; a name that
    // is update or starts with update/ (updates/x and update.txt pass); a component starting with
    // a hyphen; spaces, shell and quote characters, backslash, colon, non-ASCII text, newline and
    // wildcards.
    const char* unsafe[] = {"",          ".",           "..",   "../zentavo", "a/../b",
                            "a/./b",     "/etc/passwd", "a//b", "a/",         "update",
                            "update/x",  "-rf",         "a/-x", "a b",        "a;rm -rf ~",
                            "$(reboot)", "`id`",        "a'b",  "a\"b",       "a\\b",
                            "C:x",       "名字.txt",    "a\nb", "a*"};
    for (const char* name : safe)
        EXPECT_TRUE(IsSafeRelativeName(name)) << name;
    for (const char* name : unsafe)
        EXPECT_FALSE(IsSafeRelativeName(name)) << name;
    // A length limit also applies, and 300 characters is over it.
    EXPECT_FALSE(IsSafeRelativeName(std::string(300, 'a')));
}

} // namespace
} // namespace zentavo::updater
