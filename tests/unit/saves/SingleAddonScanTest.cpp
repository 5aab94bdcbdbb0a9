/*
 * Checks ReadAddonInfo, which takes title and desc from the info.ini section named like the add-on
 * folder. Also checks ScanSingleAddons, which lists folders that carry an info.ini and whose names
 * are not in the catalog. Describe flattens each SingleAddon to name|title|desc, so whole scan
 * results compare as lists of strings.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "platform/Codec.h"
#include "saves/SingleAddonScan.h"

using namespace zentavo;
using namespace zentavo::test;

namespace {

// The conversion result is dereferenced unchecked, so every text passed here must have a GBK form.
std::string Gbk(const std::string& utf8) {
    return *platform::Utf8ToGbk(utf8);
}

std::vector<std::string> Describe(const std::vector<SingleAddon>& addons) {
    std::vector<std::string> out;
    for (const auto& a : addons)
        out.push_back(a.name + "|" + a.title + "|" + a.desc);
    return out;
}

} // namespace

// The byte cases cover GBK, UTF-8 with and without a mark, a section named in another case, a
// missing section or key, and an empty file.
TEST(SingleAddonInfo, ReadsTheSectionNamedLikeTheFolder) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* title;
        const char* desc;
    };
    const Case cases[] = {
        {"gbk", Gbk("[Foo]\r\nname=甲\r\ndesc=乙\r\n"), "甲", "乙"},
        {"utf-8 with bom", "\xEF\xBB\xBF[Foo]\nname=甲\ndesc=乙\n", "甲", "乙"},
        {"section name ignores case", "[foo]\nname=a\ndesc=b\n", "a", "b"},
        {"other section", "[Bar]\nname=a\ndesc=b\n", "", ""},
        {"desc missing", "[Foo]\nname=a\n", "a", ""},
        {"utf-8 without bom", "[Foo]\nname=甲乙丙\ndesc=说明\n", "甲乙丙", "说明"},
        // A byte that is no GBK is replaced; the rest of the file is read.
        {"stray bytes", "[Foo]\nname=\xFF\xFF\ndesc=" + Gbk("乙") + "\n",
         "\xEF\xBF\xBD\xEF\xBF\xBD", "乙"},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        // Both outputs start as stale, so each case shows that the call overwrites them. A missing
        // section or key gives empty text.
        std::string title = "stale", desc = "stale";
        ReadAddonInfo(c.bytes, "Foo", title, desc);
        EXPECT_EQ(title, c.title) << c.what;
        EXPECT_EQ(desc, c.desc) << c.what;
    }
}

// Foo and foo are separate folders on this file system. Cat is excluded by the catalog, NoInfo
// lacks info.ini, and loose.ini is a file, not a folder. INFO.INI is found whatever its case.
TEST(SingleAddonScan, ListsFoldersWithInfoIniOutsideTheCatalog) {
    TempDir dir;
    const auto addons = dir / "Interface";
    WriteAll(addons / "Foo/info.ini", Gbk("[Foo]\r\nname=甲\r\ndesc=乙\r\n"));
    WriteAll(addons / "foo/info.ini", "[foo]\nname=lower\ndesc=d\n");
    WriteAll(addons / "Cat/info.ini", "[Cat]\nname=in the catalog\n");
    WriteAll(addons / "NoInfo/main.lua", "-- no info.ini");
    WriteAll(addons / "Upper/INFO.INI", "[Upper]\nname=U\ndesc=found whatever its case\n");
    WriteAll(addons / "loose.ini", "[loose]\nname=a file, not a folder\n");

    // "foo" is the catalog's "Foo" to the game, which ignores letter case: not the player's.
    const std::vector<std::string> catalog = {"Cat", "Foo"};
    EXPECT_EQ(Describe(ScanSingleAddons(addons, catalog)),
              (std::vector<std::string>{"Upper|U|found whatever its case"}));
    // Without a catalog nothing is excluded.
    EXPECT_EQ(Describe(ScanSingleAddons(addons, {})),
              (std::vector<std::string>{"Cat|in the catalog|", "Foo|甲|乙",
                                        "Upper|U|found whatever its case", "foo|lower|d"}));
    // A missing add-on folder gives an empty list, not an error.
    EXPECT_TRUE(ScanSingleAddons(dir / "missing", catalog).empty());
}

// Which folders are the player's own when the catalog spells a name in another letter case:
// only ASCII letters fold, as the game folds them.
TEST(SingleAddonScan, CatalogNamesMatchFoldersWithoutAsciiLetterCase) {
    struct Case {
        std::string folder;
        std::string catalogName;
        bool playersOwn;
    };
    const Case cases[] = {
        {"bosstimer", "BossTimer", false},
        {"BOSSTIMER", "BossTimer", false},
        {"BossTimer", "bosstimer", false},
        {"BossTimer", "BossTimer", false},
        {"BossTimer2", "BossTimer", true},
        {"Boss_Timer", "BossTimer", true},
        {"äbc", "Äbc", true},
        {"插件a", "插件A", false},
    };
    for (const Case& c : cases) {
        // Each case gets its own TempDir, so a folder from one case never shows up in another. The
        // catalog also holds an unrelated name, so the match must find its own entry.
        TempDir dir;
        const auto addons = dir / "Interface";
        // The UTF-8 mark makes the file readable whatever bytes the folder name has. This matters
        // for the äbc and 插件a cases.
        WriteAll(addons / c.folder / "info.ini",
                 "\xEF\xBB\xBF[" + c.folder + "]\nname=t\ndesc=d\n"); // UTF-8
        const auto found = Describe(ScanSingleAddons(addons, {"Other", c.catalogName}));
        const std::vector<std::string> own{c.folder + "|t|d"};
        EXPECT_EQ(found, c.playersOwn ? own : std::vector<std::string>{})
            << c.folder << " / " << c.catalogName;
    }
}
