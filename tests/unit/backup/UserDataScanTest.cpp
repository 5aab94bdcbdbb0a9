/*
 * Checks how the userdata folder is read for backup: the name patterns for character settings
 * files and for account and region folders, the walk that lists one item per matching file, the
 * files packed for an item, and the remote name and archive folder made from an item. The pattern
 * tests run tables of names through the matchers. The scan tests write files into a temporary
 * directory and compare the items found with a fixed list.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "backup/BackupArchive.h"
#include "backup/UserDataScan.h"

using namespace zentavo;
using zentavo::test::TempDir;
using zentavo::test::WriteAll;

namespace {

// One row per file name; server and role are compared only when matches is true.
struct NameCase {
    const char* fileName;
    bool matches;
    const char* server;
    const char* role;
};

// One row per folder path; account and region are compared only when matches is true.
struct FolderCase {
    const char* folder;
    bool matches;
    const char* account;
    const char* region;
};

// Joins the four name fields with "|" so a whole scan compares as one list of strings, e.g.
// account A, region Z1, server S, role R gives "A|Z1|S|R".
std::string Describe(const UserDataItem& item) {
    return item.account + "|" + item.region + "|" + item.server + "|" + item.role;
}

} // namespace

// The first underscore splits server from role, so "S_R_2" gives server "S" and role "R_2". A dot
// may appear in the server but not in the role ("S_R.x" fails), the server may not be empty, and
// the ".dat.addon" suffix must match exactly in case.
TEST(UserDataScan, SettingsFileNamePattern) {
    const NameCase cases[] = {
        {"S_R.dat.addon", true, "S", "R"},
        {"S_R_2.dat.addon", true, "S", "R_2"},
        {"电信一区.双线_剑客.dat.addon", true, "电信一区.双线", "剑客"},
        {"S.R.dat.addon", false, "", ""},
        {"SR.dat.addon", false, "", ""},
        {"S_R.dat", false, "", ""},
        {"S_R.dat.addon.bak", false, "", ""},
        {"_R.dat.addon", false, "", ""},
        {"S_R.x.dat.addon", false, "", ""},
        {"S_R.DAT.ADDON", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string server, role;
        // ASSERT ends the test at the first wrong match result, before server and role are read;
        // the streamed name shows which row failed.
        ASSERT_EQ(MatchSettingsFileName(c.fileName, server, role), c.matches) << c.fileName;
        if (c.matches) {
            EXPECT_EQ(server, c.server) << c.fileName;
            EXPECT_EQ(role, c.role) << c.fileName;
        }
    }
}

// The account is the first level after "userdata\" and the region is everything after it, joined
// with a backslash. The match is case-sensitive, so "UserData" is not found.
TEST(UserDataScan, FolderPattern) {
    const FolderCase cases[] = {
        {R"(\g\userdata\A\Z1)", true, "A", "Z1"},
        {R"(\g\userdata\A\X\Y)", true, "A", R"(X\Y)"},
        {R"(\g\userdata\A)", false, "", ""},
        // The last "userdata\" with two levels after it wins.
        {R"(\g\userdata\A\userdata\B\C)", true, "B", "C"},
        {R"(\g\userdata\A\userdata\B)", true, "A", R"(userdata\B)"},
        {R"(\g\UserData\A\Z1)", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string account, region;
        ASSERT_EQ(MatchUserDataFolder(c.folder, account, region), c.matches) << c.folder;
        if (c.matches) {
            EXPECT_EQ(account, c.account) << c.folder;
            EXPECT_EQ(region, c.region) << c.folder;
        }
    }
}

// Files are written with forward slashes, yet a nested region comes back joined with a backslash
// ("X\Y"). A/X/Y sorts before A/Z1, and account A before B. A file directly under an account, a
// bare .dat, and names without "_" before the suffix are all skipped.
TEST(UserDataScan, FindsCharactersDepthFirstInNameOrder) {
    TempDir dir;
    const auto userdata = dir / "game" / "userdata";
    WriteAll(userdata / "A/Z1/S_R.dat.addon", "1");
    WriteAll(userdata / "A/Z1/S_R_2.dat.addon", "2");
    WriteAll(userdata / "A/Z1/S.R.dat.addon", "not listed");
    WriteAll(userdata / "A/Z1/SR.dat.addon", "not listed");
    WriteAll(userdata / "A/X/Y/S_R.dat.addon", "3");
    WriteAll(userdata / "A/S_R.dat.addon", "no region level: not listed");
    WriteAll(userdata / "B/Z1/T_Q.dat", "a .dat alone is not a candidate");
    WriteAll(userdata / "B/电信.区/双线.一_角色.dat.addon", "4");

    // The scan is given the userdata folder itself, not the game folder above it.
    const auto items = ScanUserData(userdata);
    std::vector<std::string> got;
    for (const auto& item : items)
        got.push_back(Describe(item));
    const std::vector<std::string> expected = {
        R"(A|X\Y|S|R)",
        "A|Z1|S|R",
        "A|Z1|S|R_2",
        "B|电信.区|双线.一|角色",
    };
    EXPECT_EQ(got, expected);
    // The size is asserted first so that items[0] and items[1] can be indexed safely.
    ASSERT_EQ(items.size(), 4u);
    // folder holds the full path of the directory that contains the settings file.
    EXPECT_EQ(items[0].folder, userdata / "A/X/Y");
    EXPECT_EQ(items[1].folder, userdata / "A/Z1");
}

// A root that does not exist yields an empty list; the test would fail if the scan threw.
TEST(UserDataScan, MissingFolderGivesNothing) {
    TempDir dir;
    EXPECT_TRUE(ScanUserData(dir / "no-such-game" / "userdata").empty());
}

// SettingsFilesOf lists only files named after the item's server and role, and only those that
// exist: "other.dat" never counts, and with both present the ".dat.addon" comes before the ".dat".
TEST(UserDataScan, SettingsFilesInPackingOrder) {
    TempDir dir;
    // The folder is given directly, so these files live under dir rather than under a userdata
    // tree.
    UserDataItem item{"A", "Z1", "S", "R", dir / "A/Z1"};
    WriteAll(dir / "A/Z1/other.dat", "x");
    EXPECT_TRUE(SettingsFilesOf(item).empty());

    WriteAll(dir / "A/Z1/S_R.dat", "dat");
    EXPECT_EQ(SettingsFilesOf(item), std::vector<std::filesystem::path>{dir / "A/Z1/S_R.dat"});

    WriteAll(dir / "A/Z1/S_R.dat.addon", "addon");
    const std::vector<std::filesystem::path> both = {dir / "A/Z1/S_R.dat.addon",
                                                     dir / "A/Z1/S_R.dat"};
    EXPECT_EQ(SettingsFilesOf(item), both);
}

// The remote name is "<region>_<server>_<role>.zip" with each backslash in the region turned into
// "~". The entry folder "<account>/<region>/" keeps the backslash, and the region shown to the
// user uses "/".
TEST(BackupNaming, RemoteNameAndEntryFolder) {
    struct Case {
        UserDataItem item;
        const char* remote;
        const char* entryFolder;
        const char* shown;
    };
    const Case cases[] = {
        {{"A", "Z1", "S", "R", {}}, "Z1_S_R.zip", "A/Z1/", "Z1"},
        {{"A", R"(X\Y)", "S", "R", {}}, "X~Y_S_R.zip", R"(A/X\Y/)", "X/Y"},
        {{"A", "Z1", "S", "R_2", {}}, "Z1_S_R_2.zip", "A/Z1/", "Z1"},
        {{"A", "电信.区", "双线.一", "角色", {}},
         "电信.区_双线.一_角色.zip",
         "A/电信.区/",
         "电信.区"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BackupRemoteName(c.item), c.remote);
        EXPECT_EQ(BackupEntryFolder(c.item), c.entryFolder);
        EXPECT_EQ(RegionShownFromLocal(c.item.region), c.shown);
    }
    // The account is not part of the name: two accounts share one backup.
    EXPECT_EQ(BackupRemoteName({"A", "Z1", "S", "R", {}}),
              BackupRemoteName({"B", "Z1", "S", "R", {}}));
}
