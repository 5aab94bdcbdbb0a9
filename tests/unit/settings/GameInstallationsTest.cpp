/*
 * Tests how the settings code finds, checks and launches a game installation. A fixture writes a
 * Wine prefix's system.reg, so registry lookups for both editions can be checked against value
 * types, lengths and prefix kinds. ResolveGamePath is then checked to prefer a stored folder only
 * when it holds the client. Plain tests cover IsGameFolder's letter-case-blind client check and
 * how ChooseGameFolder derives the edition folder from a root, bin or edition folder. A second
 * fixture points ZENTAVO_WINE at a shell script that records its arguments and WINEPREFIX, so
 * StartGame's choice of updater and prefix can be read back from a file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "TempDir.h"
#include "platform/WineRegistry.h"
#include "settings/GameInstallations.h"

namespace zentavo {
namespace {

namespace fs = std::filesystem;
using test::FakeHome;
using test::WaitForFile;
using test::WriteAll;

// Writes only a two-byte stub; the tests depend on the file's name, not its contents, to mark a
// game folder.
void MakeGameFolder(const fs::path& folder) {
    WriteAll(folder / "Jx3Client.exe", "MZ");
}

// A Wine prefix with drive C: mapped to drive_c and a system.reg with the given body.
class RegistryFixture : public ::testing::Test {
protected:
    // Creates drive_c and a relative dosdevices/c: link, skipping the link when one exists so
    // repeated calls in a loop do not throw; symlink_status counts even a dangling link as
    // existing. system.reg is overwritten each time, so every call replaces the previous registry.
    void WriteSystemReg(std::string_view arch, std::string_view body) {
        const fs::path prefix = m_home.WinePrefix();
        fs::create_directories(prefix / "drive_c");
        fs::create_directories(prefix / "dosdevices");
        if (!fs::exists(fs::symlink_status(prefix / "dosdevices" / "c:")))
            fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
        WriteAll(prefix / "system.reg", "WINE REGISTRY Version 2\n;; All keys relative to "
                                        "\\\\Machine\n\n#arch=" +
                                            std::string(arch) + "\n\n" + std::string(body));
    }

    // A new WineRegistry is built on every call, so no registry object outlives a rewrite of
    // system.reg.
    std::optional<fs::path> Lookup(GameType type) {
        platform::WineRegistry registry(m_home.WinePrefix());
        return FindGamePathInRegistry(registry, type);
    }

    fs::path DriveC() const { return m_home.WinePrefix() / "drive_c"; }

    FakeHome m_home;
};

// Backslashes are doubled as system.reg escapes them, and the trailing number fills the field Wine
// writes after each key name. Example: Key(true, "zhcn_exp") gives
// [Software\\Wow6432Node\\kingsoft\\JX3\\zhcn_exp] 1700000000.
std::string Key(bool wow64, std::string_view subkey) {
    return std::string("[Software\\\\") + (wow64 ? "Wow6432Node\\\\" : "") + "kingsoft\\\\JX3\\\\" +
           std::string(subkey) + "] 1700000000\n";
}

TEST_F(RegistryFixture, ReadsInstallPathOfBothEditionsFromEitherPrefixKind) {
    // A win64 prefix keeps the keys under Wow6432Node and a win32 prefix without it, so both
    // layouts must be searched.
    for (bool wow64 : {true, false}) {
        SCOPED_TRACE(wow64 ? "win64" : "win32");
        // The second value uses the typed str(2): form of an expandable string, which must be read
        // like a plain quoted string.
        WriteSystemReg(wow64 ? "win64" : "win32",
                       Key(wow64, "zhcn_PakV3") +
                           "\"installPath\"=\"C:\\\\Games\\\\JX3\\\\bin\\\\zhcn\"\n\n" +
                           Key(wow64, "zhcn_exp") +
                           "\"installPath\"=str(2):\"C:\\\\Games\\\\JX3\\\\bin\\\\zhcn_exp\"\n\n");
        // Not expanded, not checked for Jx3Client.exe.
        EXPECT_EQ(Lookup(GameFormal), DriveC() / "Games" / "JX3" / "bin" / "zhcn");
        // C: maps to drive_c through the dosdevices link, so the Windows path ends up under
        // DriveC().
        EXPECT_EQ(Lookup(GameExperimental), DriveC() / "Games" / "JX3" / "bin" / "zhcn_exp");
    }
}

TEST_F(RegistryFixture, IgnoresWrongTypeTooLongAndMissingValues) {
    const std::string longPath = "C:\\\\" + std::string(257, 'a'); // 3 + 257 = 260 characters
    const std::string fitting = "C:\\\\" + std::string(256, 'a');  // 259 characters
    struct Case {
        std::string name;
        std::string body;
        bool found;
    };
    // Number and binary values are rejected whatever they hold, and the 259- and 260-character
    // cases pin the length limit between them.
    const Case cases[] = {
        {"dword", Key(true, "zhcn_PakV3") + "\"installPath\"=dword:00000001\n", false},
        {"hex", Key(true, "zhcn_PakV3") + "\"installPath\"=hex:43,00,3a,00\n", false},
        {"too long", Key(true, "zhcn_PakV3") + "\"installPath\"=\"" + longPath + "\"\n", false},
        {"259", Key(true, "zhcn_PakV3") + "\"installPath\"=\"" + fitting + "\"\n", true},
        {"other value", Key(true, "zhcn_PakV3") + "\"path\"=\"C:\\\\x\"\n", false},
        {"other edition only", Key(true, "zhcn_exp") + "\"installPath\"=\"C:\\\\x\"\n", false},
        {"no key", "", false},
        {"linux path", Key(true, "zhcn_PakV3") + "\"installPath\"=\"/opt/jx3/bin/zhcn\"\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSystemReg("win64", c.body);
        EXPECT_EQ(Lookup(GameFormal).has_value(), c.found);
    }
    // A value that is already a Unix path comes back unchanged instead of being mapped through
    // drive C:.
    WriteSystemReg("win64", Key(true, "zhcn_PakV3") + "\"installPath\"=\"/opt/jx3/bin/zhcn\"\n");
    EXPECT_EQ(Lookup(GameFormal), fs::path("/opt/jx3/bin/zhcn"));
}

TEST_F(RegistryFixture, MissingRegistryFileFindsNothing) {
    // No WriteSystemReg call here, so the prefix has no system.reg and both lookups give nothing
    // instead of failing.
    EXPECT_FALSE(Lookup(GameFormal).has_value());
    EXPECT_FALSE(Lookup(GameExperimental).has_value());
}

TEST_F(RegistryFixture, StoredPathThatIsNoGameFolderGivesWayToTheRegistry) {
    // The registry's folder lacks Jx3Client.exe too and is still used for the run.
    WriteSystemReg("win64",
                   Key(true, "zhcn_PakV3") + "\"installPath\"=\"C:\\\\JX3\\\\bin\\\\zhcn\"\n");
    platform::WineRegistry registry(m_home.WinePrefix());
    const fs::path stale = m_home.Home() / "old game";
    fs::create_directories(stale);
    // The stale folder exists but lacks the client, so the registry path wins; an empty stored
    // path falls back the same way.
    EXPECT_EQ(ResolveGamePath(stale.string(), registry, GameFormal),
              DriveC() / "JX3" / "bin" / "zhcn");
    EXPECT_EQ(ResolveGamePath("", registry, GameFormal), DriveC() / "JX3" / "bin" / "zhcn");

    // Once the folder holds the client, the stored path wins for either edition, so nothing checks
    // which edition the folder belongs to.
    MakeGameFolder(stale);
    EXPECT_EQ(ResolveGamePath(stale.string(), registry, GameFormal), stale);
    EXPECT_EQ(ResolveGamePath(stale.string(), registry, GameExperimental), stale);
    // The registry has no zhcn_exp key, so with an empty stored path the result is an empty path.
    EXPECT_EQ(ResolveGamePath("", registry, GameExperimental), fs::path());
}

TEST(GameFolder, IsRecognisedByJx3ClientAsFileOrFolder) {
    test::TempDir dir;
    EXPECT_FALSE(IsGameFolder(dir.Path()));
    EXPECT_FALSE(IsGameFolder(fs::path()));
    MakeGameFolder(dir / "a");
    // A directory named Jx3Client.exe also counts, so only the name's presence is checked.
    fs::create_directories(dir / "b" / "Jx3Client.exe");
    EXPECT_TRUE(IsGameFolder(dir / "a"));
    EXPECT_TRUE(IsGameFolder(dir / "b"));
    EXPECT_FALSE(IsGameFolder(dir / "missing"));
    // Windows finds the client in any letter case, and so do we.
    for (const char* name : {"jx3client.exe", "JX3CLIENT.EXE", "Jx3Client.EXE"}) {
        // Each spelling gets its own folder, named after itself, so the three cases never share a
        // folder.
        WriteAll(dir / name / name, "MZ");
        EXPECT_TRUE(IsGameFolder(dir / name)) << name;
    }
    // A longer name that merely starts with the client's name does not count, so the whole name is
    // compared.
    WriteAll(dir / "c" / "Jx3Client.exe.bak", "MZ");
    EXPECT_FALSE(IsGameFolder(dir / "c"));
}

TEST(GameFolder, BrowseDerivesTheEditionFolderFromRootBinOrItself) {
    test::TempDir dir;
    const fs::path root = dir / "JX3 Game";
    MakeGameFolder(root / "bin" / "zhcn");
    MakeGameFolder(root / "bin" / "zhcn_exp");
    // Bin stays empty beside bin; picking it shows that the derived folder keeps Bin's spelling
    // and so fails.
    fs::create_directories(root / "Bin");
    fs::create_directories(dir / "other" / "bin");
    // Copied from a Windows disk with other letter case: the same folders to Windows.
    const fs::path upper = dir / "UPPER";
    WriteAll(upper / "BIN" / "ZHCN" / "JX3CLIENT.EXE", "MZ");
    WriteAll(upper / "BIN" / "Zhcn_Exp" / "jx3client.exe", "MZ");

    struct Case {
        fs::path picked;
        GameType type;
        bool accepted;
        fs::path folder;
    };
    const Case cases[] = {
        {root, GameFormal, true, root / "bin" / "zhcn"},
        {root / "bin", GameFormal, true, root / "bin" / "zhcn"},
        {root / "bin" / "zhcn", GameFormal, true, root / "bin" / "zhcn"},
        {root.string() + "/bin/", GameFormal, true, root / "bin" / "zhcn"},
        {root / "bin", GameExperimental, true, root / "bin" / "zhcn_exp"},
        {root, GameExperimental, true, root / "bin" / "zhcn_exp"},
        // The edition's own folder is taken unchanged, also the other edition's.
        {root / "bin" / "zhcn", GameExperimental, true, root / "bin" / "zhcn"},
        {root / "bin" / "zhcn_exp", GameFormal, true, root / "bin" / "zhcn_exp"},
        // A file inside bin is judged by its folder: bin, then file/zhcn is no game folder.
        {root / "bin" / "zhcn" / "Jx3Client.exe", GameFormal, false, {}},
        {root / "Bin", GameFormal, false, {}}, // taken as bin, but Bin/zhcn does not exist
        {upper, GameFormal, true, upper / "BIN" / "ZHCN"},
        {upper, GameExperimental, true, upper / "BIN" / "Zhcn_Exp"},
        {upper / "BIN", GameFormal, true, upper / "BIN" / "ZHCN"},
        {upper / "BIN" / "Zhcn_Exp", GameFormal, true, upper / "BIN" / "Zhcn_Exp"},
        {dir / "other", GameFormal, false, {}},
        {dir / "other" / "bin", GameFormal, false, {}},
        {fs::path(), GameFormal, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picked.string() + (c.type == GameFormal ? " formal" : " exp"));
        const auto choice = ChooseGameFolder(c.picked, c.type);
        EXPECT_EQ(choice.accepted, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(choice.folder, c.folder);
            EXPECT_TRUE(choice.message.empty());
        } else {
            // Every rejection gives this one fixed message, checked verbatim.
            EXPECT_EQ(choice.message, "你选择的不是游戏安装目录！");
        }
    }
    // DeriveGameFolder only appends the edition folder and does not check that it exists;
    // ChooseGameFolder's check is what rejects the Bin case.
    EXPECT_EQ(DeriveGameFolder(root / "Bin", GameFormal), root / "Bin" / "zhcn");
}

// A stand-in Wine runner that records its arguments and prefix.
class StartGameTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_record = m_home.Home() / "wine-called.txt";
        m_runner = m_home.Home() / "fake wine";
        // Arguments are printed one per line and then WINEPREFIX, into a .tmp file that mv then
        // renames, so WaitForFile never reads a half-written record.
        WriteAll(m_runner, "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                           "printf 'WINEPREFIX=%s\\n' \"$WINEPREFIX\"; } > \"" +
                               m_record.string() + ".tmp\"\nmv \"" + m_record.string() +
                               ".tmp\" \"" + m_record.string() + "\"\n");
        // owner_all includes execute permission, which the script needs to be run.
        fs::permissions(m_runner, fs::perms::owner_all);
        // Through the fake home's environment, StartGame runs this script in place of wine.
        m_home.Env().Set("ZENTAVO_WINE", m_runner.string());
    }

    FakeHome m_home;
    fs::path m_record;
    fs::path m_runner;
};

TEST_F(StartGameTest, RunsGameUpdaterOfAFolderWithSpacesThroughWine) {
    const fs::path game = m_home.Home() / "Program Files" / "JX3 Game" / "bin" / "zhcn";
    MakeGameFolder(game);
    WriteAll(game / "gameupdater.exe", "MZ");
    ASSERT_TRUE(StartGame(game));
    const auto record = WaitForFile(m_record, std::chrono::seconds(10));
    ASSERT_TRUE(record.has_value());
    // The record holds exactly one argument, the updater's full path, then the prefix; the spaces
    // survive because each argument has its own line.
    EXPECT_EQ(*record, (game / "gameupdater.exe").string() +
                           "\nWINEPREFIX=" + m_home.WinePrefix().string() + "\n");
}

TEST_F(StartGameTest, FindsTheUpdaterInAnyLetterCase) {
    const fs::path game = m_home.Home() / "game";
    MakeGameFolder(game);
    WriteAll(game / "GameUpdater.EXE", "MZ");
    // The updater is found whatever its letter case and is passed on under its real spelling.
    ASSERT_TRUE(StartGame(game));
    const auto record = WaitForFile(m_record, std::chrono::seconds(10));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(*record, (game / "GameUpdater.EXE").string() +
                           "\nWINEPREFIX=" + m_home.WinePrefix().string() + "\n");
}

// A game set by hand inside a prefix of its own runs in that prefix, not in $WINEPREFIX.
TEST_F(StartGameTest, RunsInThePrefixTheGameFolderLiesIn) {
    const fs::path own = m_home.Home() / "Games" / "jx3 prefix";
    WriteAll(own / "system.reg", "WINE REGISTRY Version 2\n");
    fs::create_directories(own / "dosdevices");
    // The link dangles until the first case's MakeGameFolder creates own/drive_c, so the "own
    // prefix" case must run before the drive-link case.
    fs::create_directory_symlink("../drive_c", own / "dosdevices" / "c:");
    const fs::path fake = m_home.Home() / "Games" / "not a prefix"; // no system.reg
    struct Case {
        const char* name;
        fs::path game;
        fs::path prefix;
    };
    const Case cases[] = {
        {"own prefix", own / "drive_c" / "JX3" / "bin" / "zhcn", own},
        // Judged where the link leads, so the prefix is named by its real path.
        {"through the drive link", own / "dosdevices" / "c:" / "JX3b" / "bin" / "zhcn",
         fs::canonical(own)},
        {"drive_c without a registry", fake / "drive_c" / "JX3" / "bin" / "zhcn",
         m_home.WinePrefix()},
        {"outside any prefix", m_home.Home() / "JX3" / "bin" / "zhcn", m_home.WinePrefix()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeGameFolder(c.game);
        WriteAll(c.game / "gameupdater.exe", "MZ");
        // Deleting the record makes each case wait for its own launch and not read the previous
        // one.
        fs::remove(m_record);
        ASSERT_TRUE(StartGame(c.game));
        const auto record = WaitForFile(m_record, std::chrono::seconds(10));
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(*record, (c.game / "gameupdater.exe").string() +
                               "\nWINEPREFIX=" + c.prefix.string() + "\n");
    }
}

TEST_F(StartGameTest, MissingUpdaterStartsNothing) {
    const fs::path game = m_home.Home() / "game";
    MakeGameFolder(game);
    // The folder has no gameupdater.exe, and an empty path is refused too; the short wait confirms
    // the script never ran.
    EXPECT_FALSE(StartGame(game));
    EXPECT_FALSE(StartGame(fs::path()));
    EXPECT_FALSE(WaitForFile(m_record, std::chrono::milliseconds(200)).has_value());
}

} // namespace
} // namespace zentavo
