#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cloud/AuthorisePage.h"

namespace zentavo::cloud {
namespace {

// On short texts std::regex is a fine oracle for what the hand-written searches must find.
std::optional<std::string> RegexGroup(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern)))
        return std::nullopt;
    return match[1].str();
}

TEST(FindFormNumber, AgreesWithThePattern) {
    const std::vector<std::string> pages = {
        R"(<input type="hidden" name="s" value="4711">)",
        R"("s" value="" "s" value="12")",    // the first candidate has no digits
        R"("s" value="12a" "s" value="34")", // nor does one ending in a letter
        R"("s" value="007")",
        R"("s" value="9)", // no closing quote
        R"(name='s' value='1')",
        "",
        R"("s"  value="5")",
    };
    for (const std::string& page : pages)
        EXPECT_EQ(FindFormNumber(page), RegexGroup(page, R"re("s" value="(\d+)")re")) << page;
}

TEST(FindStrongText, AgreesWithThePattern) {
    const std::vector<std::string> replies = {
        "<p>授权错误：<strong>密码错误</strong></p>",
        "授权错误：<strong>a</strong> b <strong>c</strong>\n<strong>d</strong>",
        "授权错误：<strong>a</strong>\r\n</strong>",
        "授权错误：<strong></strong> x",                     // the group needs a character
        "授权错误：<strong></strong></strong>",              // ... which the second close gives
        "授权错误：<strong>x\n授权错误：<strong>y</strong>", // first candidate has no close
        "</strong>授权错误：<strong>z",
        "授权码：<strong>123456</strong>",
        "nothing here",
    };
    for (const std::string& reply : replies) {
        EXPECT_EQ(FindStrongText(reply, "授权错误："),
                  RegexGroup(reply, "授权错误：<strong>(.+)</strong>"))
            << reply;
    }
}

TEST(AuthorisePageSearches, LongLinesFromTheNetworkAreHandled) {
    const std::string filler(2'000'000, 'x');
    EXPECT_EQ(FindStrongText("授权错误：<strong>" + filler + "</strong>", "授权错误："), filler);
    const std::string digits(2'000'000, '7');
    EXPECT_EQ(FindFormNumber("\"s\" value=\"" + digits + "\""), digits);
}

// Pages a hostile login service could send: the prefix repeated without a closing tag, on one
// long line or on many short ones. Each is about 2.5 MB, where a search that rescans the line
// (or the page before it) for every candidate takes minutes; ctest's time limit for this
// program catches that, the test itself checks the answers.
TEST(AuthorisePageSearches, RepeatedOpeningsWithoutCloseAreAnsweredInOnePass) {
    const std::string opening = "授权错误：<strong>";
    const std::size_t repeats = 2'500'000 / opening.size();
    std::string oneLine;
    std::string manyLines;
    for (std::size_t i = 0; i < repeats; ++i) {
        oneLine += opening;
        manyLines += opening + "\n";
    }
    struct Case {
        const char* name;
        std::string reply;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"one line", oneLine, std::nullopt},
        {"one line, then an answer", oneLine + "\r\n" + opening + "密码错误</strong>", "密码错误"},
        {"many lines", manyLines, std::nullopt},
        {"many lines, then an answer", manyLines + opening + "帐号不存在</strong>", "帐号不存在"},
        // The close at the very end of the long line belongs to its last candidate's group
        // only when that group is not empty; here it is "x".
        {"one line closed at its end", oneLine + "x</strong>",
         oneLine.substr(opening.size()) + "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindStrongText(c.reply, "授权错误："), c.expected) << c.name;
}

} // namespace
} // namespace zentavo::cloud
