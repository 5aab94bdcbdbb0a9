// The one rule for "newer" that the window's check and the updater share, and what the updater
// makes of the published version of update.xml with it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/ReleaseVersion.h"
#include "updater/UpdateDescription.h"

namespace zentavo::updater {
namespace {

const std::string kManyDigits = "1" + std::string(39, '0'); // 1e39 written out: beyond a float

TEST(ReleaseVersion, OnlyDigitsWithAnOptionalFractionAreAVersion) {
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"3.04", 3.04},
        {"3", 3.0},
        {"03.050", 3.05},
        {" 3.05\n", 3.05},
        {"3.05abc", {}},
        {"+3.05", {}},
        {"-3.05", {}},
        {"3.", {}},
        {".5", {}},
        {"3..5", {}},
        {"3.0.5", {}},
        {"3 .05", {}},
        {"1e39", {}},
        {"1e3", {}},
        {kManyDigits, {}},
        {"inf", {}},
        {"nan", {}},
        {"infinity", {}},
        {"0x3", {}},
        {"", {}},
        {"  ", {}},
        {"３.05", {}},
        {"340282346638528859811704183484516925440", 3.4028234663852886e38}, // the float maximum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = platform::ParseReleaseVersion(c.text);
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *c.value);
        }
    }
}

// What the updater decides about an update.xml, against a running 3.04: the window decides the
// same from the same text (tests/gui/SelfUpdateTest.cpp holds its table of these cases).
TEST(ReleaseVersion, ThePublishedVersionIsNewerByOneRule) {
    struct Case {
        std::optional<std::string> version; // nullopt: no /Update/Setting/Version element
        bool newer;
    };
    const Case cases[] = {
        {"3.04", false}, // 3.04 as a float lies just below 3.04
        {"3.041", true}, {"3.05", true},       {"3.05abc", false},    {"+3.05", false},
        {"1e39", false}, {kManyDigits, false}, {"inf", false},        {"nan", false},
        {"", false},     {"2.99", false},      {std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.value_or("(no element)"));
        std::string xml = "<Update><Setting><MainExe>zentavo</MainExe>";
        if (c.version)
            xml += "<Version>" + *c.version + "</Version>";
        xml += "</Setting></Update>";
        const auto description = ParseUpdateDescription(xml);
        ASSERT_EQ(description.has_value(), c.version.has_value());
        EXPECT_EQ(description && platform::IsNewerRelease(description->version, 3.04), c.newer);
    }
}

} // namespace
} // namespace zentavo::updater
