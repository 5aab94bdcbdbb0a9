/*
 * Checks BuildInterfaceXml against the byte fixtures under SAVES_FIXTURES, and ParseInterfaceXml
 * against those fixtures and against hand-written documents. Output is compared as whole byte
 * strings, GBK included. Parsed results are compared through Describe, which flattens each
 * SavedAddon to name|desc.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "platform/Codec.h"
#include "saves/InterfaceList.h"

using namespace zentavo;
using namespace zentavo::test;

namespace {

std::string Fixture(const char* name) {
    return ReadAll(std::filesystem::path(SAVES_FIXTURES) / name);
}

std::vector<std::string> Describe(const std::vector<SavedAddon>& addons) {
    std::vector<std::string> out;
    for (const auto& a : addons)
        out.push_back(a.name + "|" + a.desc);
    return out;
}

} // namespace

// Names, titles and text needing XML escapes (&, <, quotes) are all checked byte for byte, as is
// the empty list.
TEST(InterfaceList, BytesMatchTheFixtures) {
    const std::vector<SingleAddon> packed = {{"Foo", "甲", "乙"},
                                             {"Raid", "战斗 & 团队", "<b> \"团\""}};
    EXPECT_EQ(BuildInterfaceXml(packed), Fixture("Interface.xml"));
    EXPECT_EQ(BuildInterfaceXml({}), Fixture("InterfaceEmpty.xml"));
}

// The emoji has no GBK form. The expected name is searched for in GBK bytes, so 笑 must convert
// normally and a question mark must stand where the emoji was.
TEST(InterfaceList, CharacterWithoutGbkFormBecomesAQuestionMark) {
    const std::string bytes = BuildInterfaceXml({{"E", "笑\xF0\x9F\x98\x80", "d"}});
    EXPECT_NE(bytes.find(*platform::Utf8ToGbk("name=\"笑?\"")), std::string::npos);
}

// Each addon's name attribute holds the title it was built from, so parsing the fixture yields 甲,
// not the folder name Foo.
TEST(InterfaceList, ReadsAddonElementsInDocumentOrder) {
    EXPECT_EQ(Describe(ParseInterfaceXml(Fixture("Interface.xml"))),
              (std::vector<std::string>{"甲|乙", "战斗 & 团队|<b> \"团\""}));

    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> rows;
    };
    // Only addon elements under an interface root count. Text that is not XML gives an empty list
    // rather than an error, and a UTF-8 mark at the start is skipped.
    const Case cases[] = {
        {"other elements ignored",
         "<interface><addon name='a' desc='1'/><plugin name='x'/><addon name='b' desc='2'/>"
         "</interface>",
         {"a|1", "b|2"}},
        {"missing attributes", "<interface><addon/><addon name='n'/></interface>", {"|", "n|"}},
        {"no addon element", "<?xml version=\"1.0\"?>\r\n<interface />\r\n", {}},
        {"other root", "<plugins><addon name='a' desc='b'/></plugins>", {}},
        {"not xml", "{\"code\":\"404\"}", {}},
        {"utf-8 with bom",
         "\xEF\xBB\xBF<interface><addon name='甲' desc='乙'/></interface>",
         {"甲|乙"}},
        // Character references to what is no character come out replaced, not as bytes that
        // are no UTF-8 (found by fuzzing: "&#666666666661;" in a name).
        {"references to no character",
         "<interface><addon name='a&#666666666661;b' desc='&#xD800;&#x110000;&#x4E59;'/>"
         "</interface>",
         // one U+FFFD per byte: none of them starts or continues a character here
         {"a\uFFFD\uFFFD\uFFFD\uFFFDb|\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD乙"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(ParseInterfaceXml(c.bytes)), c.rows) << c.what;
}
