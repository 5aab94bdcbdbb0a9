/*
 * Tests text conversion between UTF-8 and the legacy code page, which is GBK unless
 * ZENTAVO_CODEPAGE names another. It also covers UTF-8 validation and repair and the
 * byte-order-mark helpers. The strict converters return nullopt on any byte they cannot convert.
 * DecodeGameText and Utf8Replacing never fail: they put U+FFFD where bytes do not decode. The code
 * page is changed between calls within one test, and each call follows the value set at that time.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TempDir.h"
#include "platform/Codec.h"

using namespace zentavo::platform;

namespace {

// Holds one conversion case; expected is nullopt where the input must be refused.
struct ConvCase {
    const char* name;
    std::string input;
    std::optional<std::string> expected;
};

// GBK bytes of "正式服 体验服".
const std::string kGbkEditions = "\xD5\xFD\xCA\xBD\xB7\xFE \xCC\xE5\xD1\xE9\xB7\xFE";

} // namespace

TEST(Codec, GbkToUtf8) {
    // The refusals are a lead byte with no trail, a trail byte out of range, and a byte that can
    // never start a character.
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
    // The refusals are a character the code page lacks, malformed or truncated UTF-8, and a
    // surrogate encoded directly.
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
    // The GBK form differs from the input, so the round trip cannot pass by leaving the bytes
    // untouched.
    EXPECT_NE(*gbk, text);
    EXPECT_EQ(GbkToUtf8(*gbk), text);
}

TEST(Codec, IsValidUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // The overlong, surrogate, above-range and F5 cases have the right number of continuation
    // bytes, yet they are still not valid UTF-8.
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
    // A two-byte partial mark is neither detected nor stripped.
    EXPECT_FALSE(HasUtf8Bom("\xEF\xBB"));
    EXPECT_EQ(StripUtf8Bom("\xEF\xBB"), "\xEF\xBB");
}

// The decoding table: what the program reads from a file of the game's world. Windows reads
// such files in its ANSI code page and never fails; a byte that does not decode becomes
// U+FFFD and the rest of the file is read.
TEST(Codec, DecodeGameTextNeverFails) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string zhongGbk = "\xD6\xD0"; // 中
    const std::string wenGbk = "\xCE\xC4";   // 文
    struct Row {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // The rows fix the order of choices. A UTF-8 mark forces UTF-8, with each bad part replaced.
    // Otherwise, text valid in the legacy code page is read in it, even when it is also valid
    // UTF-8. Text valid only as UTF-8 is read as UTF-8. Anything else is read in the legacy code
    // page, with replacements.
    const Row rows[] = {
        {"empty", "", ""},
        {"pure ascii", "[Foo]\r\nZivu_version=1.2\r\n", "[Foo]\r\nZivu_version=1.2\r\n"},
        {"gbk chinese", "title=" + kGbkEditions, "title=正式服 体验服"},
        {"utf-8 chinese without mark", "[Foo]\r\nname=中文说明\r\n", "[Foo]\r\nname=中文说明\r\n"},
        {"utf-8 odd length before a line end", "name=中\r\n", "name=中\r\n"},
        {"utf-8 with mark", "\xEF\xBB\xBFtitle=中文", "title=中文"},
        {"mark only", "\xEF\xBB\xBF", ""},
        {"mark then broken utf-8",
         "\xEF\xBB\xBF"
         "a\xC3(b",
         "a" + fffd + "(b"},
        {"mark then a cut-off sequence",
         "\xEF\xBB\xBF"
         "a\xE4\xB8",
         "a" + fffd},
        // Valid as both: the game's files are GBK, so GBK wins ("é" in UTF-8 is "茅" in GBK).
        {"valid as both", "name=caf\xC3\xA9", "name=caf茅"},
        {"gbk, one stray byte in a comment", "; note \xFF\r\n[Foo]\r\nname=" + zhongGbk + "\r\n",
         "; note " + fffd + "\r\n[Foo]\r\nname=中\r\n"},
        {"lead byte before a line end keeps the line end", "a\x81\r\nb=" + zhongGbk,
         "a" + fffd + "\r\nb=中"},
        {"truncated trailing gbk lead byte", zhongGbk + wenGbk + "\xD6", "中文" + fffd},
        // A lead and a trail byte that name no character are one unknown character: the
        // next character keeps its own two bytes.
        {"unassigned double-byte code", "\xAA\xA1" + zhongGbk + "=1", fffd + "中=1"},
        {"never-valid bytes",
         "a\xFF\xFF"
         "b",
         "a" + fffd + fffd + "b"},
        // UTF-8 with a stray byte is neither: read as GBK, as Windows would.
        {"utf-8 with a stray byte", "name=\xE4\xB8\xAD\xFF\r\n", "name=涓" + fffd + fffd + "\r\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DecodeGameText(row.bytes), row.text) << row.name;
}

TEST(Codec, DecodeGameTextReplacesEveryByteOfALargeUndecodableFile) {
    const std::string junk(1 << 20, '\xFF');
    const std::string text = DecodeGameText(junk + "\r\nend");
    // Each 0xFF byte becomes the three-byte U+FFFD, and the five bytes of "\r\nend" pass through:
    // 3 × 1048576 + 5.
    ASSERT_EQ(text.size(), 3 * junk.size() + 5);
    EXPECT_EQ(text.substr(0, 6), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(text.substr(text.size() - 5), "\r\nend");
}

TEST(Codec, Utf8ReplacingReplacesEachMaximalIllFormedPart) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Row {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Each maximal ill-formed part becomes one U+FFFD. The cut-off E4 B8 is a single part. After
    // C0, and after ED followed by A0, no valid sequence can go on, so each byte there is a part
    // of its own.
    const Row rows[] = {
        {"well-formed", "a中\xF0\x9F\x98\x80", "a中\xF0\x9F\x98\x80"},
        {"cut-off sequence then ascii",
         "\xE4\xB8"
         "a",
         fffd + "a"},
        {"overlong slash", "\xC0\xAF", fffd + fffd},
        {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"lone continuation",
         "a\x80"
         "b",
         "a" + fffd + "b"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Utf8Replacing(row.bytes), row.text) << row.name;
        // The repaired text must also pass IsValidUtf8, not only equal the expected bytes.
        EXPECT_TRUE(IsValidUtf8(Utf8Replacing(row.bytes))) << row.name;
    }
}

TEST(Codec, CodePageFollowsTheEnvironment) {
    zentavo::test::ScopedEnv env;
    env.Set("ZENTAVO_CODEPAGE", "BIG5");
    EXPECT_EQ(LegacyCodePage(), "BIG5");
    // "中文" in Big5.
    EXPECT_EQ(GbkToUtf8("\xA4\xA4\xA4\xE5"), std::string("中文"));

    env.Set("ZENTAVO_CODEPAGE", "NO-SUCH-CODEPAGE");
    // An unknown code page makes both strict converters fail, even on ASCII.
    EXPECT_EQ(GbkToUtf8("abc"), std::nullopt);
    EXPECT_EQ(Utf8ToGbk("abc"), std::nullopt);
    // Nothing to read legacy bytes with: only ASCII keeps its meaning.
    EXPECT_EQ(DecodeGameText("a\xB0\xA1"), "a\xEF\xBF\xBD\xEF\xBF\xBD");

    env.Set("ZENTAVO_CODEPAGE", "");
    // An empty value counts as unset and gives GBK.
    EXPECT_EQ(LegacyCodePage(), "GBK");
}
