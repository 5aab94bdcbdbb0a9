#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TempDir.h"
#include "platform/Codec.h"

using namespace zentavo::platform;

namespace {

struct ConvCase {
    const char* name;
    std::string input;
    std::optional<std::string> expected;
};

// GBK bytes of "正式服 体验服".
const std::string kGbkEditions = "\xD5\xFD\xCA\xBD\xB7\xFE \xCC\xE5\xD1\xE9\xB7\xFE";

} // namespace

TEST(Codec, GbkToUtf8) {
    const ConvCase cases[] = {
        {"empty", "", std::string()},
        {"ascii", "Interface\\info.ini", std::string("Interface\\info.ini")},
        {"chinese", kGbkEditions, std::string("正式服 体验服")},
        {"mixed", "a\xD6\xD0z", std::string("a中z")},
        {"lead byte cut off at the end", "ab\xD6", std::nullopt},
        {"bad trail byte", "\x81\x20", std::nullopt},
        {"byte never valid", "\xFF", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GbkToUtf8(c.input), c.expected) << c.name;
}

TEST(Codec, Utf8ToGbk) {
    const ConvCase cases[] = {
        {"empty", "", std::string()},
        {"ascii", "hello world", std::string("hello world")},
        {"chinese", "正式服 体验服", kGbkEditions},
        {"emoji GBK lacks", "ok\xF0\x9F\x98\x80", std::nullopt},
        {"invalid utf-8", "\xC3\x28", std::nullopt},
        {"encoded surrogate", "\xED\xA0\x80", std::nullopt},
        {"truncated sequence", "\xE4\xB8", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToGbk(c.input), c.expected) << c.name;
}

TEST(Codec, RoundTripKeepsText) {
    const std::string text = "剑网三 插件管理 userdata\\角色";
    const auto gbk = Utf8ToGbk(text);
    ASSERT_TRUE(gbk);
    EXPECT_NE(*gbk, text);
    EXPECT_EQ(GbkToUtf8(*gbk), text);
}

TEST(Codec, IsValidUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ascii", "abc", true},
        {"chinese", "中文", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"gbk bytes", kGbkEditions, false},
        {"lone continuation", "\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xB0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated at end", "ab\xE4\xB8", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.name;
}

TEST(Codec, BomHelpers) {
    const std::string withBom = "\xEF\xBB\xBF[setting]";
    EXPECT_TRUE(HasUtf8Bom(withBom));
    EXPECT_EQ(StripUtf8Bom(withBom), "[setting]");
    EXPECT_FALSE(HasUtf8Bom("[setting]"));
    EXPECT_EQ(StripUtf8Bom("[setting]"), "[setting]");
    EXPECT_FALSE(HasUtf8Bom("\xEF\xBB"));
    EXPECT_EQ(StripUtf8Bom("\xEF\xBB"), "\xEF\xBB");
}

TEST(Codec, DecodeGameText) {
    const ConvCase cases[] = {
        {"legacy bytes", "title=" + kGbkEditions, std::string("title=正式服 体验服")},
        {"utf-8 with mark", "\xEF\xBB\xBFtitle=中文", std::string("title=中文")},
        {"mark only", "\xEF\xBB\xBF", std::string()},
        {"mark then broken utf-8", "\xEF\xBB\xBF\xC3\x28", std::nullopt},
        {"undecodable legacy bytes", "a\xFF", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeGameText(c.input), c.expected) << c.name;
}

TEST(Codec, CodePageFollowsTheEnvironment) {
    zentavo::test::ScopedEnv env;
    env.Set("ZENTAVO_CODEPAGE", "BIG5");
    EXPECT_EQ(LegacyCodePage(), "BIG5");
    // "中文" in Big5.
    EXPECT_EQ(GbkToUtf8("\xA4\xA4\xA4\xE5"), std::string("中文"));

    env.Set("ZENTAVO_CODEPAGE", "NO-SUCH-CODEPAGE");
    EXPECT_EQ(GbkToUtf8("abc"), std::nullopt);
    EXPECT_EQ(Utf8ToGbk("abc"), std::nullopt);

    env.Set("ZENTAVO_CODEPAGE", "");
    EXPECT_EQ(LegacyCodePage(), "GBK");
}
