#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "cloud/CloudReply.h"

namespace zentavo::cloud {
namespace {

TEST(ReadTextMember, ReadsStringsAndBooleansOnly) {
    struct Case {
        std::string reply;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {R"({"user_name":"player"})", "player"},
        {R"({"user_name":true})", "true"},
        {R"({"user_name":false})", "false"},
        {R"({"user_name":""})", ""},
        {R"({"user_name":42})", std::nullopt},    // a number fails the call
        {R"({"user_name":null})", std::nullopt},  // null counts as missing
        {R"({"msg":"bad token"})", std::nullopt}, // an error reply
        {R"(["user_name"])", std::nullopt},       // root is not an object
        {"not json", std::nullopt},
        {"// comment\n{\"user_name\":\"c\"}", "c"},                      // comments are accepted
        {std::string(5000, '[') + std::string(5000, ']'), std::nullopt}, // absurdly deep
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadTextMember(c.reply, "user_name"), c.expected) << c.reply;
}

TEST(ParseTokenReply, SecretMayBeMissingTokenMayNot) {
    const auto both = ParseTokenReply(R"({"oauth_token":"t1","oauth_token_secret":"s1"})");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->token, "t1");
    EXPECT_EQ(both->secret, "s1");

    const auto tokenOnly = ParseTokenReply(R"({"oauth_token":"t2"})");
    ASSERT_TRUE(tokenOnly);
    EXPECT_EQ(tokenOnly->token, "t2");
    EXPECT_EQ(tokenOnly->secret, "");

    EXPECT_FALSE(ParseTokenReply(R"({"oauth_token_secret":"s"})"));
    EXPECT_FALSE(ParseTokenReply(R"({"msg":"signature mismatch"})"));
}

TEST(ParseTokenReply, TokensOfNoSaneLengthOrCharactersAreRefused) {
    const std::string longest(kMaxTokenBytes, 'a');
    struct Case {
        std::string token;
        std::string secret;
        bool taken;
    };
    const Case cases[] = {
        {"0f3c9a-b7_e.~+/=", "s", true}, // printable ASCII as issued
        {longest, longest, true},
        {longest + "a", "s", false},
        {"t", longest + "a", false},
        {std::string(20 * 1024 * 1024, 'a'), "s", false},
        {"", "s", false},
        {"two words", "s", false},
        {"t", "with\ttab", false},
        {"new\nline", "s", false},
        {"t\x7f", "s", false},
        {"令牌", "s", false}, // not ASCII
    };
    for (const Case& c : cases) {
        Json::Value root;
        root["oauth_token"] = c.token;
        root["oauth_token_secret"] = c.secret;
        const std::string reply = Json::writeString(Json::StreamWriterBuilder(), root);
        SCOPED_TRACE(reply.substr(0, 80));
        const auto pair = ParseTokenReply(reply);
        EXPECT_EQ(pair.has_value(), c.taken);
        if (pair) {
            EXPECT_EQ(pair->token, c.token);
        }
    }
}

TEST(IsPlausibleAccountName, BoundedTextWithoutControls) {
    struct Case {
        std::string name;
        bool plausible;
    };
    const Case cases[] = {
        {"player", true},
        {"玩家 one@example.com", true},
        {std::string(kMaxAccountNameBytes, 'n'), true},
        {std::string(kMaxAccountNameBytes + 1, 'n'), false},
        {"", false},
        {"bob\r\ntoken = x", false},
        {"tab\there", false},
        {"del\x7f", false},
        {"c1\xC2\x85", false},  // NEL, a C1 control
        {"latin1 \xF1", false}, // not UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlausibleAccountName(c.name), c.plausible) << c.name.substr(0, 40);
}

TEST(ParseTimeReply, OnlyANonEmptyStringCounts) {
    EXPECT_EQ(ParseTimeReply(R"({"Timestamp":"1700000000"})"), "1700000000");
    EXPECT_FALSE(ParseTimeReply(R"({"Timestamp":1700000000})"));
    EXPECT_FALSE(ParseTimeReply(R"({"Timestamp":""})"));
    EXPECT_FALSE(ParseTimeReply(R"({"time":"1700000000"})"));
    EXPECT_FALSE(ParseTimeReply("<html>busy</html>"));
}

std::vector<std::string> Names(const std::vector<CloudEntry>& entries) {
    std::vector<std::string> names;
    for (const CloudEntry& entry : entries)
        names.push_back(entry.name);
    return names;
}

TEST(ParseListing, EmptyAndMissingFiles) {
    std::vector<CloudEntry> entries;
    EXPECT_TRUE(ParseListing(R"({"files":[]})", "", entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(ParseListing(R"({"path":"/"})", "", entries));
    EXPECT_FALSE(ParseListing(R"({"files":null})", "", entries));
    EXPECT_FALSE(ParseListing("{files:", "", entries));
    EXPECT_TRUE(entries.empty());
}

TEST(ParseListing, DeletedEntriesLeftOutOrderKept) {
    const char* reply = R"({"files":[
        {"name":"b.zip","modify_time":"2026-01-02 10:00:00","type":"file"},
        {"name":"gone1","is_deleted":true},
        {"name":"gone2","is_deleted":1},
        {"name":"gone3","is_deleted":"yes"},
        {"name":"a.zip","is_deleted":false,"modify_time":"t","type":"file"},
        {"name":"kept0","is_deleted":0},
        {"name":"kept1","is_deleted":""},
        {"name":"c","type":"folder"}
    ]})";
    std::vector<CloudEntry> entries;
    ASSERT_TRUE(ParseListing(reply, "", entries));
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"b.zip", "a.zip", "kept0", "kept1", "c"}));
    EXPECT_EQ(entries[0].modifyTime, "2026-01-02 10:00:00");
    EXPECT_EQ(entries[0].type, "file");
    EXPECT_EQ(entries[4].type, "folder");
}

TEST(ParseListing, PathsAndChineseNames) {
    const char* reply = R"({"files":[{"name":"1.zip"},{"name":"电五区_梦江南_角色.zip"}]})";
    std::vector<CloudEntry> entries{{"earlier", "", "", "/earlier"}};
    ASSERT_TRUE(ParseListing(reply, "", entries));
    ASSERT_EQ(entries.size(), 3u); // appended, not replaced
    EXPECT_EQ(entries[1].path, "/1.zip");
    EXPECT_EQ(entries[2].name, "电五区_梦江南_角色.zip");
    EXPECT_EQ(entries[2].path, "/电五区_梦江南_角色.zip");

    std::vector<CloudEntry> sub;
    ASSERT_TRUE(ParseListing(reply, "saves", sub));
    EXPECT_EQ(sub[0].path, "saves/1.zip");
}

} // namespace
} // namespace zentavo::cloud
