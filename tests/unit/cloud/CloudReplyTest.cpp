/*
 * Checks the pure parsing helpers that turn cloud replies into values: reading one text member,
 * token pairs, time stamps, folder listings and the plausibility of account names. Each helper is
 * fed both well-formed and broken JSON, and the tests pin down which types are accepted, which
 * limits on length, depth and value count apply, and what the output holds after a refusal.
 * ParseListing is tested both with a borrowed reply and with an owned one that it may release, and
 * JsonValuesAtMost is checked as the cheap bound used before a listing's tree is built.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/CloudReply.h"

namespace zentavo::cloud {
namespace {

// Strings come back as they are and booleans as "true" or "false"; any other type, a missing
// member, a root that is not an object or text that is not JSON gives nullopt.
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

// The token is required, while a missing secret becomes an empty string.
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

// Each case is built through the JSON writer, so tabs, line breaks and non-ASCII arrive correctly
// escaped and only the length and character checks decide the result.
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
        // Only the first 80 characters are traced, so the 20 MiB case does not flood the failure
        // output.
        SCOPED_TRACE(reply.substr(0, 80));
        const auto pair = ParseTokenReply(reply);
        EXPECT_EQ(pair.has_value(), c.taken);
        if (pair) {
            EXPECT_EQ(pair->token, c.token);
        }
    }
}

// A name must be non-empty, at most kMaxAccountNameBytes long, valid UTF-8, and free of C0, DEL
// and C1 controls; spaces, "@" and Chinese text are allowed.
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

// Only a non-empty string under Timestamp counts; a number, an empty string, another key or HTML
// all give no value.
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

// An empty files array is a valid empty listing; a missing, null or unparsable one fails and
// leaves the output empty.
TEST(ParseListing, EmptyAndMissingFiles) {
    std::vector<CloudEntry> entries;
    EXPECT_TRUE(ParseListing(R"({"files":[]})", "", entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(ParseListing(R"({"path":"/"})", "", entries));
    EXPECT_FALSE(ParseListing(R"({"files":null})", "", entries));
    EXPECT_FALSE(ParseListing("{files:", "", entries));
    EXPECT_TRUE(entries.empty());
}

// true, 1 and "yes" mark an entry deleted, while false, 0 and the empty string keep it; survivors
// keep the reply's order.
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

// Size is taken only from a non-negative whole number; 5368709120 is above the 32-bit range, so
// sizes are 64-bit, and a string, a negative, a fraction or a missing size all give 0.
TEST(ParseListing, SizeOnlyFromAWholeNumber) {
    const char* reply = R"({"files":[
        {"name":"a","size":12345},
        {"name":"b","size":5368709120},
        {"name":"c","size":"77"},
        {"name":"d","size":-1},
        {"name":"e","size":1.5},
        {"name":"f"}
    ]})";
    std::vector<CloudEntry> entries;
    ASSERT_TRUE(ParseListing(reply, "", entries));
    std::vector<std::uint64_t> sizes;
    for (const CloudEntry& entry : entries)
        sizes.push_back(entry.size);
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{12345, 5368709120ull, 0, 0, 0, 0}));
}

TEST(ParseListing, PathsAndChineseNames) {
    const char* reply = R"({"files":[{"name":"1.zip"},{"name":"电五区_梦江南_角色.zip"}]})";
    // Entries are appended to the earlier one, and each path is the folder, then "/", then the
    // name: "" gives "/1.zip", "saves" gives "saves/1.zip".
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

// Every case equals one plus the count of "{", "[" and "," anywhere in the text; for example
// "[1,2,3]" has one "[" and two commas, giving 4. Colons are not counted.
TEST(JsonValuesAtMost, NeverBelowTheTreesValues) {
    struct Case {
        const char* text;
        std::size_t atMost;
    };
    const Case cases[] = {
        {"1", 1},
        {"[]", 2},
        {"[1,2,3]", 4},
        {R"({"files":[{"n":1,"t":2},3]})", 6},
        // An empty container counts one value too many, and structure inside strings and
        // comments counts as well: a bound, never an undercount.
        {R"({"files":[{},{}]})", 6},
        {R"({"a":"x,y[z{"} /* "{,[ */)", 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonValuesAtMost(c.text), c.atMost) << c.text;
}

// A listing's tree costs a hundred bytes and more per value however short its text, so a
// reply of many tiny values is refused before the tree is built, with the cap in the reason.
TEST(ParseListing, TooManyValuesAreRefusedBeforeParsing) {
    auto emptyObjects = [](std::size_t count) {
        std::string reply = R"({"files":[)";
        for (std::size_t i = 0; i < count; ++i)
            reply += i == 0 ? "{}" : ",{}";
        return reply + "]}";
    };
    // The root and the array, and each empty object counted twice (by its "{" and the "," or
    // "[" before it).
    const std::size_t fits = (kMaxListingValues - 2) / 2;
    std::vector<CloudEntry> entries;
    std::string refusal;
    ASSERT_TRUE(ParseListing(emptyObjects(fits), "", entries, &refusal));
    EXPECT_EQ(entries.size(), fits);
    EXPECT_EQ(refusal, "");

    entries.clear();
    // On refusal nothing is appended and the reason names the cap.
    EXPECT_FALSE(ParseListing(emptyObjects(fits + 1), "", entries, &refusal));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(refusal, "the cloud folder's listing is too large to read: more than 100000 "
                       "values (about 10000 files)");

    // Given up by the caller: released once read, the entries the same.
    std::string owned = R"({"files":[{"name":"1.zip"}]})";
    entries.clear();
    // The reply is moved in, so the function may free it once read.
    ASSERT_TRUE(ParseListingReleasing(std::move(owned), "", entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "/1.zip");
}

// An entry is dropped when any field, name or type, exceeds kMaxListingFieldBytes; the other
// entries are kept.
TEST(ParseListing, EntriesWithOverlongFieldsAreLeftOut) {
    const std::string longName(kMaxListingFieldBytes + 1, 'n');
    const std::string reply = R"({"files":[{"name":")" + longName +
                              R"("},{"name":"ok.zip","type":")" + longName +
                              R"("},{"name":"1.zip"}]})";
    std::vector<CloudEntry> entries;
    ASSERT_TRUE(ParseListing(reply, "", entries));
    EXPECT_EQ(Names(entries), std::vector<std::string>{"1.zip"});
}

} // namespace
} // namespace zentavo::cloud
