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

} // namespace
} // namespace zentavo::cloud
