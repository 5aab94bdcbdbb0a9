/*
 * Unit tests fixing the pure rules of the add-on catalog. They cover parsing a mirror's Config.ini
 * bytes (GBK or UTF-8) into catalog entries, a delete list and per-add-on file lists, and reading
 * version numbers. They also cover checking names and relative paths, building file URLs, drawing
 * a mirror, scanning the local Interface folder and comparing it with the catalog.
 * ScanAddonFolder's result is fed into CompareWithLocal and that result into IncludedInRun, so the
 * tests also fix how those three chain. Filesystem cases build real folders and directory links in
 * a TempDir each test owns.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "addons/AddonConfig.h"
#include "addons/Catalog.h"
#include "addons/InstallSet.h"
#include "addons/PathRules.h"
#include "addons/UpdateManager.h"
#include "platform/Codec.h"

namespace zentavo::addons {
namespace {

namespace fs = std::filesystem;
using test::WriteAll;

// Converts test text to the legacy code page so Parse sees the bytes a mirror would serve. The
// result is dereferenced unchecked, so every character passed here must have a GBK form.
std::string Gbk(const std::string& utf8) {
    return *platform::Utf8ToGbk(utf8);
}

TEST(AddonConfigTest, CatalogLinesNeedExactlyFourFields) {
    // The line num=9 promises more lines than follow, and the expected entries show the count is
    // not used to find them. Three and Five are dropped for having three and five slash fields.
    // Empty keeps its four fields with empty text, and Word keeps its place with a version that
    // failed to parse.
    const auto config = AddonConfig::Parse(Gbk("[Interface]\r\nnum=9\r\n"
                                               "Good=1.2/标题/说明/作者\r\n"
                                               "Three=2.0/Name/Text\r\n"
                                               "Five=2.0/A/B/C/D\r\n"
                                               "Empty=1.0///\r\n"
                                               "Word=abc/T/D/A\r\n"));
    ASSERT_TRUE(config);
    const auto entries = config->CatalogEntries();
    // Entries come back in file order: Good, then Empty, then Word.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "Good");
    EXPECT_EQ(entries[0].version, 1.2);
    EXPECT_EQ(entries[0].title, "标题");
    EXPECT_EQ(entries[0].description, "说明");
    EXPECT_EQ(entries[0].author, "作者");
    // A freshly parsed entry has no state until it is compared with the local folder.
    EXPECT_EQ(entries[0].state, AddonState::None);
    EXPECT_EQ(entries[1].name, "Empty");
    EXPECT_EQ(entries[1].title, "");
    EXPECT_EQ(entries[2].version, 0.0); // not a number
}

TEST(AddonConfigTest, ByteOrderMarkMeansUtf8AndSectionsIgnoreCase) {
    // The leading mark makes the bytes read as UTF-8 with no GBK conversion. Lower-case section
    // headers still match the interface, delete-file and per-add-on sections.
    const auto config = AddonConfig::Parse("\xEF\xBB\xBF[interface]\r\n甲=1.0/乙/丙/丁\r\n"
                                           "[deletefile]\r\nnum=1\r\n0=Old\r\n"
                                           "[甲]\r\nnum=2\r\nb=甲\\b.lua\r\na=甲\\a.lua\r\n");
    ASSERT_TRUE(config);
    // The num line inside the interface section is absent here, and the single entry is still
    // found.
    ASSERT_EQ(config->CatalogEntries().size(), 1u);
    EXPECT_EQ(config->CatalogEntries()[0].name, "甲");
    EXPECT_EQ(config->DeleteList(), std::vector<std::string>{"Old"});
    // The file's order, not the keys' order; "num" is no file.
    EXPECT_EQ(config->FilesOf("甲"), (std::vector<std::string>{"甲\\b.lua", "甲\\a.lua"}));
    // A name with no section of its own yields an empty list, not a failure.
    EXPECT_TRUE(config->FilesOf("乙").empty());
}

TEST(AddonConfigTest, StrayBytesAndUtf8WithoutAMarkAreRead) {
    // One byte that is no GBK, in a comment and in a value: only that byte is lost.
    const auto stray =
        AddonConfig::Parse("; made by hand \xFF\r\n[interface]\r\n" + Gbk("Good=1.2/标题") +
                           "\x81/" + Gbk("说明/作者\r\nNext=2.0/下一个/说明/作者\r\n"));
    ASSERT_TRUE(stray);
    // The stray byte sits inside the Good line, yet both lines still parse into two entries.
    const auto entries = stray->CatalogEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Good");
    EXPECT_EQ(entries[0].version, 1.2);
    // The byte after the title becomes one substitute sequence appended to the title. The slash
    // after it still splits the fields, so description and author stay intact.
    EXPECT_EQ(entries[0].title, "标题\xEF\xBF\xBD");
    EXPECT_EQ(entries[0].description, "说明");
    EXPECT_EQ(entries[1].name, "Next");
    EXPECT_EQ(entries[1].title, "下一个");

    const auto utf8 =
        AddonConfig::Parse("[interface]\r\n甲=1.0/乙/丙/丁\r\n[甲]\r\n0=甲\\a.lua\r\n");
    ASSERT_TRUE(utf8);
    ASSERT_EQ(utf8->CatalogEntries().size(), 1u);
    EXPECT_EQ(utf8->CatalogEntries()[0].name, "甲");
    EXPECT_EQ(utf8->FilesOf("甲"), std::vector<std::string>{"甲\\a.lua"});
}

// LeadingNumber reads a number at the start of the text, and WholeNumber accepts only text that is
// a number from end to end. Both give 0 when no number is found.
TEST(AddonConfigTest, VersionNumbers) {
    struct Case {
        const char* text;
        double leading;
        double whole;
    };
    // Worked rows: "1.0a" gives 1.0 to LeadingNumber but 0 to WholeNumber because of its trailing
    // letter, and " 2.5" loses WholeNumber to its leading space. Infinity, NaN and hexadecimal
    // forms give 0 from both. A sign, an exponent and a missing digit before the point are
    // accepted by both.
    const Case cases[] = {
        {"1.0", 1.0, 1.0},    {" 2.5", 2.5, 0.0},    {"1.0a", 1.0, 0.0}, {"+3", 3.0, 3.0},
        {"-1.5", -1.5, -1.5}, {"1e2", 100.0, 100.0}, {".5", 0.5, 0.5},   {"abc", 0.0, 0.0},
        {"inf", 0.0, 0.0},    {"nan", 0.0, 0.0},     {"", 0.0, 0.0},     {"0x10", 0.0, 0.0},
        {"1.05", 1.05, 1.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LeadingNumber(c.text), c.leading);
        EXPECT_EQ(WholeNumber(c.text), c.whole);
    }
    // WholeNumber caps the text length: "1." plus 61 zeros still reads as 1, and one more zero
    // makes it 0.
    EXPECT_EQ(WholeNumber("1." + std::string(61, '0')), 1.0); // 63 bytes
    EXPECT_EQ(WholeNumber("1." + std::string(62, '0')), 0.0); // 64 bytes
}

TEST(PathRulesTest, NamesAndRelativePaths) {
    // IsPlainName decides whether a string can stand as one folder name. It rejects an empty name,
    // "." and "..", either separator, a drive colon and a tab. Dots inside or before letters are
    // allowed, so "..a" passes.
    for (const char* bad : {"", ".", "..", "a\\b", "a/b", "C:", "c:x", "a\tb"})
        EXPECT_FALSE(IsPlainName(bad)) << bad;
    for (const char* good : {"BossTimer", "宏命令库", "a.b", "..a"})
        EXPECT_TRUE(IsPlainName(good)) << good;

    using Parts = std::vector<std::string>;
    // SplitRelativePath accepts both separators, drops "." and empty components and returns the
    // rest in order.
    EXPECT_EQ(SplitRelativePath("A\\sub\\x.lua"), (Parts{"A", "sub", "x.lua"}));
    EXPECT_EQ(SplitRelativePath("A/./b//c"), (Parts{"A", "b", "c"}));
    // Rejected inputs include anything rooted (slash, backslash, UNC, or a drive with or without a
    // separator) and any ".." that climbs past the start or leaves nothing. An empty or dot-only
    // path and a control character are also rejected.
    for (const char* bad : {"..\\..\\x", "A\\..\\..\\x", "/etc/x", "\\x", "\\\\server\\x", "C:\\x",
                            "C:x", "c:/x", "", ".", ".\\", "A\\..", "a\nb"})
        EXPECT_FALSE(SplitRelativePath(bad)) << bad;

    // The first folder names the add-on in any letter case (Windows names ignore it) and is
    // given back as the add-on's own name, so every file lands in one folder.
    struct Case {
        const char* path;
        const char* addon;
        std::optional<Parts> parts;
    };
    const Case cases[] = {
        {"A\\x.lua", "A", Parts{"A", "x.lua"}},
        {"bagsort\\x.lua", "BagSort", Parts{"BagSort", "x.lua"}},
        {"BAGSORT/Sub\\y.lua", "BagSort", Parts{"BagSort", "Sub", "y.lua"}},
        {"宏命令库\\x.lua", "宏命令库", Parts{"宏命令库", "x.lua"}},
        {"B\\x.lua", "A", std::nullopt}, // another add-on's folder
        {"BagSorted\\x.lua", "BagSort", std::nullopt},
        {"A", "A", std::nullopt}, // the folder itself is no file
        {"a\\..\\..\\x.lua", "A", std::nullopt},
    };
    // AddonFileComponents requires the first component to equal the add-on name up to letter case
    // and at least one component after it. On success it returns the split path with that first
    // component replaced by the catalog's spelling.
    for (const auto& c : cases)
        EXPECT_EQ(AddonFileComponents(c.path, c.addon), c.parts) << c.path;
}

TEST(PathRulesTest, ResolvedPathsStayBelowTheFolderAlsoThroughLinks) {
    // ResolveInside joins the components below the base and refuses the result when its real
    // location leaves the base.
    test::TempDir dir;
    fs::create_directories(dir / "Interface" / "A");
    fs::create_directories(dir / "outside");
    // Link sits inside Interface but points at a sibling folder outside it, so "Link\x" stays
    // below Interface in text only.
    fs::create_directory_symlink(dir / "outside", dir / "Interface" / "Link");
    EXPECT_EQ(ResolveInside(dir / "Interface", {"A", "x"}), dir / "Interface" / "A" / "x");
    EXPECT_FALSE(ResolveInside(dir / "Interface", {"Link", "x"}));
    // An empty component list would name the base folder itself and is refused.
    EXPECT_FALSE(ResolveInside(dir / "Interface", {}));
}

TEST(PathRulesTest, FileUrlsUseTheLegacyCodePageAndForwardSlashes) {
    // FileUrl appends the relative path to the base URL with backslashes turned into slashes and
    // the space percent-encoded. Non-ASCII text is encoded after conversion to GBK.
    EXPECT_EQ(FileUrl("http://h/m/Interface/", "A\\sub\\x y.lua"),
              "http://h/m/Interface/A/sub/x%20y.lua");
    // 说明 in GBK is CB B5 C3 F7.
    EXPECT_EQ(FileUrl("http://h/Interface/", "A\\说明.txt"),
              "http://h/Interface/A/%CB%B5%C3%F7.txt");
}

TEST(PickMirrorTest, EveryMirrorCanBeDrawn) {
    struct Case {
        int r;
        std::size_t n;
        std::size_t index;
    };
    // MirrorIndex maps a draw r from 0 to 32767 onto n mirrors. The expected values follow
    // r*n/32768 rounded down: 10922*3 = 32766 gives 0, 10923*3 = 32769 gives 1, and the top draw
    // reaches the last index for each n.
    for (const Case c :
         {Case{0, 1, 0}, Case{32767, 1, 0}, Case{0, 2, 0}, Case{16383, 2, 0}, Case{16384, 2, 1},
          Case{32767, 2, 1}, Case{32767, 3, 2}, Case{10922, 3, 0}, Case{10923, 3, 1}}) {
        EXPECT_EQ(MirrorIndex(c.r, c.n), c.index) << c.r << " of " << c.n;
    }
}

// Fixture owning a temporary folder. Info writes an info.ini below Interface/<folder>, creating
// the folders on the way.
class LocalScanTest : public ::testing::Test {
protected:
    void Info(const std::string& folder, const std::string& bytes) {
        WriteAll(m_dir / "Interface" / folder / "info.ini", bytes);
    }
    test::TempDir m_dir;
};

// ScanAddonFolder keeps a folder only when its info.ini has a section named like the folder,
// letter case aside, whose Zivu_version is a whole number other than 0. Zero, Trailing ("1.0a")
// and Other (section Elsewhere) are dropped, as are a loose file and a folder without info.ini.
TEST_F(LocalScanTest, OnlyFoldersWithANonZeroWholeVersionCount) {
    Info("Good", Gbk("[Good]\r\nname=好\r\nZivu_version=1.5\r\n"));
    Info("Zero", "[Zero]\r\nZivu_version=0\r\n");
    Info("Trailing", "[Trailing]\r\nZivu_version=1.0a\r\n");
    Info("Other", "[Elsewhere]\r\nZivu_version=2\r\n");
    Info("Case", "[case]\r\nZivu_version=3\r\n"); // the section is found regardless of case
    Info("Bom", "\xEF\xBB\xBF[Bom]\r\nZivu_version=4\r\n");
    Info("宏", Gbk("[宏]\r\nZivu_version=5\r\n"));
    // Saved by an editor as UTF-8 without a mark, and with one stray byte: both still read.
    Info("Utf8", "[Utf8]\r\nname=中文插件\r\nZivu_version=7\r\n");
    Info("Stray", "; \xFF\r\n[Stray]\r\nname=" + Gbk("好") + "\x81\r\nZivu_version=8\r\n");
    // The info file's own name is matched without letter case, so INFO.INI still counts.
    WriteAll(m_dir / "Interface" / "Upper" / "INFO.INI", "[Upper]\r\nZivu_version=6\r\n");
    WriteAll(m_dir / "Interface" / "plain.txt", "x");
    WriteAll(m_dir / "Interface" / "NoInfo" / "main.lua", "x");

    auto local = ScanAddonFolder(m_dir / "Interface");
    // The scan promises no order, so the result is sorted by name before it is checked.
    std::sort(local.begin(), local.end(),
              [](const AddonEntry& a, const AddonEntry& b) { return a.name < b.name; });
    std::vector<std::pair<std::string, double>> got;
    for (const auto& e : local)
        got.emplace_back(e.name, e.version);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{"Bom", 4},
                                                                {"Case", 3},
                                                                {"Good", 1.5},
                                                                {"Stray", 8},
                                                                {"Upper", 6},
                                                                {"Utf8", 7},
                                                                {"宏", 5}}));
}

TEST_F(LocalScanTest, ComparisonGivesStatesUninstalledFlagsAndSortsByState) {
    Info("Same", "[Same]\r\nZivu_version=1.0\r\n");
    Info("Older", "[Older]\r\nZivu_version=1.05\r\n");
    Info("Newer", "[Newer]\r\nZivu_version=2.0\r\n");
    Info("case", "[case]\r\nZivu_version=1\r\n"); // the catalog's "Case" to the game
    const auto config = AddonConfig::ParseText("[interface]\r\n"
                                               "Same=1.0/S/d/a\r\nOlder=1.1/O/d/a\r\n"
                                               "Newer=1.0/N/d/a\r\nCase=1.0/C/d/a\r\n"
                                               "Missing=1.0/M/d/a\r\n");
    ASSERT_TRUE(config);
    // The local folder "case" matches the catalog's Case, and Missing has no folder at all.
    const auto catalog =
        CompareWithLocal(*config, ScanAddonFolder(m_dir / "Interface"), {"Missing", "Same"});
    std::vector<std::tuple<std::string, AddonState, bool>> got;
    for (const auto& e : catalog)
        got.emplace_back(e.name, e.state, e.uninstalled);
    using S = AddonState;
    // The result is grouped by state: NotInstalled, then NeedsUpdate, then Installed. Within
    // Installed the catalog's own order (Same, Newer, Case) remains.
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, AddonState, bool>>{
                       {"Missing", S::NotInstalled, true},
                       {"Older", S::NeedsUpdate, false},
                       {"Same", S::Installed, true},
                       {"Newer", S::Installed, false},
                       {"Case", S::Installed, false}}));

    // The include rule: a quick update skips the uninstalled; a selection takes only itself.
    EXPECT_FALSE(IncludedInRun(catalog[0], {}));
    EXPECT_TRUE(IncludedInRun(catalog[0], {"Missing"}));
    // Older needs an update, so a quick update takes it. A selection naming only Missing leaves it
    // out.
    EXPECT_TRUE(IncludedInRun(catalog[1], {}));
    EXPECT_FALSE(IncludedInRun(catalog[1], {"Missing"}));
    EXPECT_FALSE(IncludedInRun(catalog[2], {"Same"})); // installed and current
}

// A chosen name takes the catalog's add-on in any ASCII letter case, and nothing else.
TEST(IncludeRule, ASelectionMatchesWithoutAsciiLetterCase) {
    struct Case {
        std::string chosen;
        bool included;
    };
    const Case cases[] = {
        {"BossTimer", true},   {"bosstimer", true}, {"BOSSTIMER", true},
        {"BossTimer2", false}, {"BossTime", false}, {"Boss Timer", false},
    };
    // Only name and state are set. NotInstalled makes the entry eligible, so each row tests the
    // name match alone.
    AddonEntry entry;
    entry.name = "BossTimer";
    entry.state = AddonState::NotInstalled;
    for (const Case& c : cases)
        EXPECT_EQ(IncludedInRun(entry, {c.chosen}), c.included) << c.chosen;
    // Only ASCII letters fold: "Ä" is not "ä".
    entry.name = "Äbc";
    EXPECT_FALSE(IncludedInRun(entry, {"äbc"}));
    // Folding only the ASCII b and c while Ä stays as given still matches.
    EXPECT_TRUE(IncludedInRun(entry, {"ÄBC"}));
}

// The game opens files without regard to ASCII letter case: a folder spelt differently is
// the catalog's add-on, with the version its own info.ini gives, and so is a name on the
// uninstall list. Where several spellings are there, the exact one counts, else the first in
// name order.
TEST_F(LocalScanTest, FoldersAndTheUninstallListMatchTheCatalogWithoutLetterCase) {
    struct Case {
        // Every folder's info.ini uses the section BossTimer, so only the folder name's spelling
        // varies between rows.
        std::vector<std::pair<std::string, std::string>> folders; // name, version
        std::string catalogVersion;
        std::vector<std::string> uninstallList;
        AddonState state;
        bool uninstalled;
    };
    using S = AddonState;
    // With BossTimer (2.3) and bosstimer (1.0) both present, the exact spelling wins and the
    // add-on is Installed. With BOSSTIMER (1.0) and bosstimer (2.3) neither is exact; upper case
    // sorts first in byte order, so BOSSTIMER's 1.0 counts and an update is needed. BossTimers is
    // another name.
    const Case cases[] = {
        {{{"bosstimer", "2.1"}}, "2.3", {}, S::NeedsUpdate, false},
        {{{"BOSSTIMER", "2.3"}}, "2.3", {}, S::Installed, false},
        {{{"bOsStImEr", "2.4"}}, "2.3", {"BOSSTIMER"}, S::Installed, true},
        {{}, "2.3", {"bosstimer"}, S::NotInstalled, true},
        {{{"BossTimer", "2.3"}, {"bosstimer", "1.0"}}, "2.3", {}, S::Installed, false},
        {{{"BOSSTIMER", "1.0"}, {"bosstimer", "2.3"}}, "2.3", {}, S::NeedsUpdate, false},
        {{{"BossTimers", "2.3"}}, "2.3", {}, S::NotInstalled, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folders.empty() ? "no folder" : c.folders[0].first);
        // Interface is rebuilt per case so one row's folders never count in the next.
        fs::remove_all(m_dir / "Interface");
        fs::create_directories(m_dir / "Interface");
        for (const auto& [name, version] : c.folders)
            Info(name, "[BossTimer]\r\nZivu_version=" + version + "\r\n");
        // The catalog always lists BossTimer in this spelling; only the local folders and the
        // uninstall list differ.
        const auto config =
            AddonConfig::ParseText("[interface]\r\nBossTimer=" + c.catalogVersion + "/T/d/a\r\n");
        ASSERT_TRUE(config);
        const auto catalog =
            CompareWithLocal(*config, ScanAddonFolder(m_dir / "Interface"), c.uninstallList);
        ASSERT_EQ(catalog.size(), 1u);
        EXPECT_EQ(catalog[0].name, "BossTimer");
        EXPECT_EQ(catalog[0].state, c.state);
        EXPECT_EQ(catalog[0].uninstalled, c.uninstalled);
    }
}

// CarryOutDeleteList removes files or whole folders named by the delete-file lines relative to
// Interface and returns how many it removed. Lines that climb out, are absolute, name a drive,
// name Interface itself, pass through Link, or name nothing present remove nothing.
TEST_F(LocalScanTest, DeletionListTouchesNothingOutsideTheAddonFolder) {
    const fs::path interface = m_dir / "game" / "Interface";
    WriteAll(interface / "Old" / "old.lua", "x");
    WriteAll(interface / "Keep" / "legacy.lua", "x");
    WriteAll(interface / "Keep" / "main.lua", "x");
    // Files of the same name just above and outside Interface, which the climbing lines would
    // reach if they were followed.
    WriteAll(m_dir / "game" / "x", "precious");
    WriteAll(m_dir / "x", "precious");
    WriteAll(m_dir / "outside" / "x", "precious");
    // A directory link inside Interface whose target is outside it, so "Link\x" tests that
    // deletion does not go through links.
    fs::create_directory_symlink(m_dir / "outside", interface / "Link");
    const std::string absolute = (m_dir / "x").string();
    const auto config = AddonConfig::ParseText("[DeleteFile]\r\nnum=9\r\n"
                                               "0=Old\r\n1=Keep\\legacy.lua\r\n"
                                               "2=..\\x\r\n3=..\\..\\x\r\n4=" +
                                               absolute +
                                               "\r\n5=C:\\x\r\n6=.\r\n7=Link\\x\r\n"
                                               "8=Keep\\..\\..\\x\r\n9=Absent\r\n");
    ASSERT_TRUE(config);
    // Only Old (a whole folder) and Keep\legacy.lua count, giving 2.
    EXPECT_EQ(CarryOutDeleteList(*config, interface), 2);
    EXPECT_FALSE(fs::exists(interface / "Old"));
    EXPECT_FALSE(fs::exists(interface / "Keep" / "legacy.lua"));
    EXPECT_TRUE(fs::exists(interface / "Keep" / "main.lua"));
    EXPECT_TRUE(fs::exists(m_dir / "game" / "x"));
    EXPECT_TRUE(fs::exists(m_dir / "x"));
    EXPECT_TRUE(fs::exists(m_dir / "outside" / "x"));
    // The "." line must not take Interface itself.
    EXPECT_TRUE(fs::is_directory(interface));
}

} // namespace
} // namespace zentavo::addons
