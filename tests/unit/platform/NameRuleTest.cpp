#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/WindowsNames.h"

namespace zentavo::platform {
namespace {

using Parts = std::vector<std::string>;

// The one rule for relative names from outside: Config.ini paths and archive entry names.
TEST(NameRule, RelativeNamesFromOutside) {
    struct Case {
        std::string name;
        std::optional<Parts> parts; // nullopt: refused
    };
    const Case cases[] = {
        {"A\\sub\\x.lua", Parts{"A", "sub", "x.lua"}},
        {"A/./b//c", Parts{"A", "b", "c"}},
        {"界面/按钮.lua", Parts{"界面", "按钮.lua"}},
        {"..a/b..", Parts{"..a", "b.."}},
        {"./", Parts{}},
        {"", Parts{}},
        {"a/", Parts{"a"}},
        {"../x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {"/etc/x", std::nullopt},
        {"\\x", std::nullopt},
        {"\\\\server\\x", std::nullopt},
        {"C:\\x", std::nullopt},
        {"c:x", std::nullopt},
        {"esc\x1b]0;t\x07.lua", std::nullopt},
        {"colour\x1b[31m/x", std::nullopt},
        {"a\rb", std::nullopt},
        {"a\nb", std::nullopt},
        {"a\tb", std::nullopt},
        {"del\x7f", std::nullopt},
        {std::string("nul\0x", 5), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitRelativeName(c.name), c.parts) << c.name;
}

TEST(NameRule, ControlCharactersAreC0AndDel) {
    for (int byte = 0; byte < 256; ++byte) {
        const std::string name = "a" + std::string(1, static_cast<char>(byte)) + "b";
        EXPECT_EQ(HasControlCharacter(name), byte < 0x20 || byte == 0x7F) << byte;
    }
    // The bytes of GBK and UTF-8 text never count: their trail bytes lie above 0x3F and are
    // never 0x7F.
    EXPECT_FALSE(HasControlCharacter("\xB1\xB3\xB0\xFC 背包"));
}

} // namespace
} // namespace zentavo::platform
