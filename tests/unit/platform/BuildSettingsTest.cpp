/*
 * Tests how build settings are read. Each link setting comes from the one environment variable
 * that BuildSettingName gives it, and WithQueryParameters merges fixed query parameters into an
 * address. NewsPageUrl and DatabaseSiteUrl combine the two: they read the variable, then add their
 * own parameters unless the address is empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "platform/BuildSettings.h"

using namespace zentavo::platform;
using zentavo::test::ScopedEnv;

namespace {

// The main window's links, each under the environment name that the stand-in writes to
// standin.env, so pointing the program at it needs no other step.
TEST(BuildSettings, LinkSettingsAreReadFromTheStandInsVariables) {
    struct Case {
        BuildSetting setting;
        const char* name;
    };
    const Case cases[] = {
        {BuildSetting::NewsUrl, "ZENTAVO_NEWS_URL"},
        {BuildSetting::LogPageUrl, "ZENTAVO_LOG_URL"},
        {BuildSetting::DatabaseSiteUrl, "ZENTAVO_DATABASE_URL"},
        {BuildSetting::GameZoneUrl, "ZENTAVO_GAMEZONE_URL"},
        {BuildSetting::ForumUrl, "ZENTAVO_FORUM_URL"},
        {BuildSetting::VelkinSiteUrl, "ZENTAVO_VELKIN_URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both directions are checked: the setting names this variable, and reading the setting
        // returns what the variable holds.
        EXPECT_STREQ(BuildSettingName(c.setting), c.name);
        ScopedEnv env;
        // Each address contains its own variable's name, so a setting that read another setting's
        // variable would return the wrong text.
        const std::string url = std::string("http://127.0.0.1:1/") + c.name + ".html";
        env.Set(c.name, url);
        EXPECT_EQ(GetBuildSetting(c.setting), url);
        // Set but empty still overrides: a build's address can be switched off.
        env.Set(c.name, "");
        EXPECT_EQ(GetBuildSetting(c.setting), "");
    }
}

TEST(BuildSettings, QueryParametersAreSetOnceWhateverTheUrlCarries) {
    struct Case {
        const char* name;
        const char* url;
        const char* expected;
    };
    // The cases fix these rules. Each parameter ends up exactly once. One already present keeps
    // its place and takes the new value, and new ones are appended in the order given. Empty parts
    // and repeats are dropped, and names must match exactly. The fragment, even one containing
    // "?", stays last and untouched, and an empty address stays empty.
    const Case cases[] = {
        {"nothing configured", "", ""},
        {"no query", "http://h/news/index.html", "http://h/news/index.html?from=zentavo&v=3"},
        {"empty query", "http://h/n?", "http://h/n?from=zentavo&v=3"},
        {"already there, as the stand-in writes it", "http://h/n?from=zentavo&v=3",
         "http://h/n?from=zentavo&v=3"},
        {"other parameters kept in order", "http://h/n?a=1&b=2",
         "http://h/n?a=1&b=2&from=zentavo&v=3"},
        {"stale value replaced in place", "http://h/n?v=2.99&x=y",
         "http://h/n?v=3&x=y&from=zentavo"},
        {"repeats dropped", "http://h/n?from=a&v=1&from=b", "http://h/n?from=zentavo&v=3"},
        {"name without value", "http://h/n?from&z", "http://h/n?from=zentavo&z&v=3"},
        {"longer names are others", "http://h/n?vv=1&fromx=2",
         "http://h/n?vv=1&fromx=2&from=zentavo&v=3"},
        {"empty parts dropped", "http://h/n?&&a=1&", "http://h/n?a=1&from=zentavo&v=3"},
        {"fragment stays last", "http://h/n#top", "http://h/n?from=zentavo&v=3#top"},
        {"question mark inside the fragment", "http://h/n?a=1#x?v=9",
         "http://h/n?a=1&from=zentavo&v=3#x?v=9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithQueryParameters(c.url, {{"from", "zentavo"}, {"v", "3"}}), c.expected)
            << c.name;
    }
}

TEST(BuildSettings, NewsAndDatabasePagesNameTheProgram) {
    ScopedEnv env;
    // The configured address already carries version=1.0, which must be replaced in place by the
    // program's version.
    env.Set("ZENTAVO_NEWS_URL", "http://127.0.0.1:9/news/index.html?version=1.0");
    env.Set("ZENTAVO_DATABASE_URL", "http://127.0.0.1:9/links/database.html");
    // The version is pinned here, so changing ProgramVersion also means changing the expected news
    // address below.
    EXPECT_STREQ(ProgramVersion(), "3.04");
    EXPECT_EQ(NewsPageUrl(), "http://127.0.0.1:9/news/index.html?version=3.04&from=zentavo");
    // The database address gets only the from parameter, with no version.
    EXPECT_EQ(DatabaseSiteUrl(), "http://127.0.0.1:9/links/database.html?from=zentavo");

    env.Set("ZENTAVO_NEWS_URL", "");
    env.Set("ZENTAVO_DATABASE_URL", "");
    // With the variables set but empty, both pages return an empty string rather than a bare
    // query.
    EXPECT_EQ(NewsPageUrl(), "");
    EXPECT_EQ(DatabaseSiteUrl(), "");
}

} // namespace
