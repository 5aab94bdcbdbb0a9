/*
 * Tests packing a character's settings files into a zip archive, uploading it to a FakeCloud and
 * restoring it into a userdata tree. Packing writes a folder entry and then the addon and dat
 * files, with GBK entry names that keep a nested region's backslash. The remote name stores that
 * backslash as '~'. Restore downloads into staging and places only the named character's entries,
 * under any account. It refuses when the game folder is locked and writes nothing when the
 * download or install fails. Staging must be empty after every outcome, and the path limit counts
 * only the Windows-visible path.
 */
#include <gtest/gtest.h>

#include "FakeCloud.h"
#include "backup/BackupArchive.h"
#include "backup/BackupRestore.h"
#include "backup/BackupUpload.h"
#include "platform/Codec.h"
#include "platform/FolderLock.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

class BackupTransfer : public ::testing::Test {
protected:
    fs::path UserData() const { return m_dir / "game/userdata"; }
    fs::path Staging() const { return m_dir / "staging"; }

    // A nested region keeps its backslash in item.region, but the folder turns it into '/', so
    // region X\Y lives at account/X/Y on disk.
    UserDataItem Item(const std::string& account, const std::string& region) const {
        fs::path folder = UserData() / account;
        std::string rest = region;
        std::replace(rest.begin(), rest.end(), '\\', '/');
        return {account, region, "S", "R", folder / rest};
    }

    TempDir m_dir;
};

// Gives the GBK bytes expected in entry names; the tests only use strings that convert.
std::string Gbk(const std::string& utf8) {
    return *platform::Utf8ToGbk(utf8);
}

} // namespace

TEST_F(BackupTransfer, ArchiveHoldsTheFolderEntryThenTheFiles) {
    const auto item = Item("A", "Z1");
    WriteAll(item.folder / "S_R.dat.addon", "addon bytes");
    WriteAll(item.folder / "S_R.dat", "dat bytes");
    WriteAll(item.folder / "other.dat", "not packed");
    const fs::path archive = m_dir / "out.zip";
    // SettingsFilesOf picks S_R.dat.addon and S_R.dat, addon first, and leaves other.dat out.
    ASSERT_TRUE(PackBackup(item, SettingsFilesOf(item), archive));
    const auto listing = ReadZip(archive);
    EXPECT_EQ(NamesOf(listing),
              (std::vector<std::string>{"A/Z1/", "A/Z1/S_R.dat.addon", "A/Z1/S_R.dat"}));
    // 0x10 is the MS-DOS directory bit in the entry's external attributes.
    EXPECT_TRUE(listing[0].externalAttributes & 0x10);
    EXPECT_EQ(listing[1].data, "addon bytes");
    EXPECT_EQ(listing[2].data, "dat bytes");
}

TEST_F(BackupTransfer, NestedRegionKeepsItsBackslashInEntryNames) {
    const auto item = Item("账号", R"(X\Y)");
    // With no S_R.dat on disk, only the addon file is packed.
    WriteAll(item.folder / "S_R.dat.addon", "only the addon file");
    const fs::path archive = m_dir / "out.zip";
    ASSERT_TRUE(PackBackup(item, SettingsFilesOf(item), archive));
    // Entry names are stored in GBK, without the UTF-8 flag.
    EXPECT_EQ(NamesOf(ReadZip(archive)),
              (std::vector<std::string>{Gbk(R"(账号/X\Y/)"), Gbk(R"(账号/X\Y/S_R.dat.addon)")}));
}

TEST_F(BackupTransfer, UploadPacksUploadsAndCleansUp) {
    const auto item = Item("A", R"(X\Y)");
    WriteAll(item.folder / "S_R.dat.addon", "addon");
    FakeCloud cloud;
    RecordingStatus status;
    NullProgress progress;
    EXPECT_EQ(UploadBackup(cloud, item, Staging(), status, &progress),
              BackupUploadResult::Uploaded);
    // The progress receiver passed in is the one the upload of X~Y_S_R.zip reports to, and the
    // remote name replaces the region's backslash with '~'.
    EXPECT_EQ(cloud.receivers["X~Y_S_R.zip"], &progress);
    EXPECT_EQ(status.texts,
              (std::vector<std::string>{"开始创建压缩文件...", "正在上传用户数据文件...",
                                        "配置文件上传成功。"}));
    ASSERT_EQ(cloud.files.count("X~Y_S_R.zip"), 1u);
    EXPECT_TRUE(fs::is_empty(Staging())) << "the temporary archive stays";

    // A failing upload still removes the staged archive.
    cloud.failUploadOf = "X~Y_S_R.zip";
    RecordingStatus failed;
    EXPECT_EQ(UploadBackup(cloud, item, Staging(), failed, nullptr),
              BackupUploadResult::UploadFailed);
    EXPECT_EQ(failed.texts.back(), "配置文件上传失败！");
    EXPECT_TRUE(fs::is_empty(Staging()));
}

TEST_F(BackupTransfer, VanishedFilesDoNothing) {
    const auto item = Item("A", "Z1");
    FakeCloud cloud;
    RecordingStatus status;
    // With no settings files, nothing is packed, reported or uploaded.
    EXPECT_EQ(UploadBackup(cloud, item, Staging(), status, nullptr), BackupUploadResult::NoFiles);
    EXPECT_TRUE(status.texts.empty());
    EXPECT_TRUE(cloud.uploads.empty());
}

TEST_F(BackupTransfer, PackingFailureRemovesTheTemporaryArchive) {
    // An entry name beyond the game's 260-byte path limit cannot be packed, though the
    // archive itself was already created.
    const std::string longRegion = std::string(120, 'x') + R"(\)" + std::string(120, 'y');
    const auto item = Item("A", longRegion);
    WriteAll(item.folder / "S_R.dat.addon", "addon");
    FakeCloud cloud;
    RecordingStatus status;
    EXPECT_EQ(UploadBackup(cloud, item, Staging(), status, nullptr),
              BackupUploadResult::PackFailed);
    EXPECT_EQ(status.texts,
              (std::vector<std::string>{"开始创建压缩文件...", "创建上传压缩文件失败。"}));
    EXPECT_TRUE(cloud.uploads.empty());
    EXPECT_TRUE(fs::is_empty(Staging()));
}

TEST_F(BackupTransfer, LocalDeleteRemovesBothFilesAndSaysWhose) {
    const auto item = Item("A", "Z1");
    WriteAll(item.folder / "S_R.dat.addon", "addon");
    WriteAll(item.folder / "S_R.dat", "dat");
    WriteAll(item.folder / "keep.dat", "other");
    RecordingStatus status;
    // Only S_R.dat.addon and S_R.dat are removed; the status names the server and role.
    EXPECT_TRUE(DeleteLocalSettings(item, status));
    EXPECT_EQ(TreeOf(item.folder), (std::map<std::string, std::string>{{"keep.dat", "other"}}));
    EXPECT_EQ(status.texts, std::vector<std::string>{"在[S]的角色[R]的用户数据已被清空。"});

    RecordingStatus again;
    // With nothing left to delete, the call returns false but reports the same text.
    EXPECT_FALSE(DeleteLocalSettings(item, again));
    EXPECT_EQ(again.texts, std::vector<std::string>{"在[S]的角色[R]的用户数据已被清空。"});
}

TEST_F(BackupTransfer, RoundTripBringsBackTheBytesIntoAFreshUserData) {
    const auto item = Item("A", R"(X\Y)");
    // The explicit length of 12 keeps the embedded NUL, 0xFF and CRLF; 70000 more bytes make a
    // larger file whose bytes must survive the round trip unchanged.
    const std::string addon = std::string("\x00\x01\xFF binary\r\n", 12) + std::string(70000, 'q');
    WriteAll(item.folder / "S_R.dat.addon", addon);
    WriteAll(item.folder / "S_R.dat", "dat");
    FakeCloud cloud;
    RecordingStatus status;
    ASSERT_EQ(UploadBackup(cloud, item, Staging(), status, nullptr), BackupUploadResult::Uploaded);

    const fs::path fresh = m_dir / "other-game/userdata"; // missing: the restore creates it
    // Fields run name, path, region, server, role, time; region X~Y is restored as nested folders
    // A/X/Y.
    const UserDataBackup backup{"X~Y_S_R.zip", "/X~Y_S_R.zip", "X~Y", "S", "R", "t"};
    RecordingStatus restored;
    EXPECT_EQ(RestoreBackup(cloud, backup, fresh, Staging(), restored, nullptr),
              BackupRestoreResult::Installed);
    EXPECT_EQ(restored.texts,
              (std::vector<std::string>{"开始下载配置文件...", "配置文件下载成功。",
                                        "开始安装配置文件...", "配置文件安装成功。"}));
    EXPECT_EQ(TreeOf(fresh), (std::map<std::string, std::string>{{"A", "<dir>"},
                                                                 {"A/X", "<dir>"},
                                                                 {"A/X/Y", "<dir>"},
                                                                 {"A/X/Y/S_R.dat", "dat"},
                                                                 {"A/X/Y/S_R.dat.addon", addon}}));
    EXPECT_TRUE(fs::is_empty(Staging())) << "the staging file stays";
}

TEST_F(BackupTransfer, RestoreReplacesOnlyTheCharactersFiles) {
    // Another role's addon in the same folder must survive the restore.
    WriteAll(UserData() / "A/Z1/S_R.dat.addon", "old addon");
    WriteAll(UserData() / "A/Z1/S_Other.dat.addon", "someone else");
    FakeCloud cloud;
    const fs::path archive = m_dir / "b.zip";
    MakeZip(archive, {{"A/Z1/", "", true}, {"A/Z1/S_R.dat.addon", "new addon"}});
    cloud.files["Z1_S_R.zip"] = ReadAll(archive);
    RecordingStatus status;
    EXPECT_EQ(RestoreBackup(cloud, {"Z1_S_R.zip", "/Z1_S_R.zip", "Z1", "S", "R", "t"}, UserData(),
                            Staging(), status, nullptr),
              BackupRestoreResult::Installed);
    EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat.addon"), "new addon");
    EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_Other.dat.addon"), "someone else");
}

TEST_F(BackupTransfer, FailedDownloadWritesNothing) {
    FakeCloud cloud;
    cloud.failDownload = true;
    RecordingStatus status;
    EXPECT_EQ(RestoreBackup(cloud, {"Z1_S_R.zip", "/Z1_S_R.zip", "Z1", "S", "R", "t"}, UserData(),
                            Staging(), status, nullptr),
              BackupRestoreResult::DownloadFailed);
    EXPECT_EQ(status.texts,
              (std::vector<std::string>{"开始下载配置文件...", "下载配置文件失败！"}));
    EXPECT_FALSE(fs::exists(UserData()));
}

TEST_F(BackupTransfer, ErrorTextInsteadOfArchiveFailsTheInstall) {
    WriteAll(UserData() / "A/Z1/S_R.dat.addon", "kept");
    // Restoring a missing file gets the JSON error instead of an archive; the install fails, and
    // the existing addon file is kept.
    FakeCloud cloud; // no such file: the service answers with a JSON error text
    RecordingStatus status;
    EXPECT_EQ(RestoreBackup(cloud, {"Z1_S_R.zip", "/Z1_S_R.zip", "Z1", "S", "R", "t"}, UserData(),
                            Staging(), status, nullptr),
              BackupRestoreResult::InstallFailed);
    EXPECT_EQ(status.texts.back(), "配置文件安装失败！");
    EXPECT_EQ(TreeOf(UserData()),
              (std::map<std::string, std::string>{
                  {"A", "<dir>"}, {"A/Z1", "<dir>"}, {"A/Z1/S_R.dat.addon", "kept"}}));
    EXPECT_TRUE(fs::is_empty(Staging()));
}

TEST_F(BackupTransfer, RestoreTakesOnlyTheNamedCharactersEntries) {
    WriteAll(UserData() / "A/X/Y/S_R.dat.addon", "old addon");
    WriteAll(UserData() / "A/X/Y/S_Other.dat.addon", "someone else");
    WriteAll(UserData() / "A/Z1/S_R.dat", "other region");
    const auto before = TreeOf(UserData());
    struct Entry {
        ZipItem item;
        const char* use; // "place", "pass" (a folder on the way) or "ignore"
    };
    const Entry entries[] = {
        {{"A/", "", true}, "pass"},
        {{R"(A/X\Y/)", "", true}, "pass"},
        {{R"(A/X\Y/S_R.dat.addon)", "new addon"}, "place"},
        {{R"(A/X\Y/S_R.dat)", "new dat"}, "place"},
        {{R"(B/X\Y/S_R.dat)", "new b dat"}, "place"}, // the same character under account B
        {{R"(A/X\Y/S_Other.dat.addon)", "overwritten"}, "ignore"},
        {{"A/Z1/S_R.dat", "overwritten"}, "ignore"},
        {{"A/X/Y/S_R.dat", "not as the upload writes it"}, "ignore"},
        {{R"(A/X\Y/S_R.dat.bak)", "x"}, "ignore"},
        {{"S_R.dat", "top of userdata"}, "ignore"},
        {{"evil.dat", "top of userdata"}, "ignore"},
        {{R"(A/X\Y/sub/S_R.dat)", "deeper"}, "ignore"},
        {{R"(./X\Y/S_R.dat)", "no account"}, "ignore"},
        {{R"(C/Q/)", "", true}, "ignore"},
    };
    std::vector<ZipItem> items;
    const UserDataBackup backup{"X~Y_S_R.zip", "/X~Y_S_R.zip", "X~Y", "S", "R", "t"};
    std::size_t ignored = 0;
    for (const auto& e : entries) {
        items.push_back(e.item);
        const EntryUse use = CharacterEntryUse(backup, e.item.name, e.item.folder);
        const EntryUse expected = std::string(e.use) == "place"  ? EntryUse::Place
                                  : std::string(e.use) == "pass" ? EntryUse::PassOver
                                                                 : EntryUse::Ignore;
        EXPECT_EQ(use, expected) << e.item.name;
        // Counts expected ignores to compare with the count the restore itself reports.
        ignored += expected == EntryUse::Ignore;
    }
    FakeCloud cloud;
    MakeZip(m_dir / "b.zip", items);
    cloud.files["X~Y_S_R.zip"] = ReadAll(m_dir / "b.zip");
    RecordingStatus status;
    BackupRestoreDetails details;
    EXPECT_EQ(RestoreBackup(cloud, backup, UserData(), Staging(), status, nullptr, &details),
              BackupRestoreResult::Installed)
        << details.error;
    EXPECT_EQ(details.ignoredEntries, ignored);
    auto expected = before;
    expected["A/X/Y/S_R.dat.addon"] = "new addon";
    expected["A/X/Y/S_R.dat"] = "new dat";
    // Account B did not exist locally; restore creates its folders.
    expected["B"] = expected["B/X"] = expected["B/X/Y"] = "<dir>";
    expected["B/X/Y/S_R.dat"] = "new b dat";
    EXPECT_EQ(TreeOf(UserData()), expected);
    // Nothing by that name may be left in the game folder once the restore finishes.
    EXPECT_EQ(TreeOf(m_dir / "game").count("userdata.zentavo-restore"), 0u);

    // An archive with nothing of the character changes nothing and says so.
    MakeZip(m_dir / "c.zip", {{"A/Z1/S_R.dat", "other region"}});
    cloud.files["X~Y_S_R.zip"] = ReadAll(m_dir / "c.zip");
    const auto now = TreeOf(UserData());
    RecordingStatus none;
    EXPECT_EQ(RestoreBackup(cloud, backup, UserData(), Staging(), none, nullptr, &details),
              BackupRestoreResult::InstallFailed);
    EXPECT_EQ(none.texts.back(), "配置文件安装失败！");
    EXPECT_NE(details.error.find("no settings files of S_R"), std::string::npos);
    EXPECT_EQ(TreeOf(UserData()), now);
}

TEST_F(BackupTransfer, WhatUploadsAtTheLengthLimitRestoresAndOneMoreIsRefused) {
    // The game inside a Wine prefix whose Linux path alone is long: only the part Windows
    // sees counts, from C: on.
    const fs::path prefix = m_dir / std::string(150, 'p');
    // system.reg marks `prefix` as a Wine prefix, so the path under drive_c is measured as C:\....
    WriteAll(prefix / "system.reg", "");
    const fs::path userData = prefix / "drive_c/Games/JX3/userdata";
    const std::string windowsUserData = R"(C:\Games\JX3\userdata)";
    // "<userdata>\A\<region>\S_R.dat.addon" is exactly 259 characters.
    const std::size_t regionLength =
        259 - windowsUserData.size() - std::string(R"(\A\\S_R.dat.addon)").size();
    for (const std::size_t extra : {0, 1}) {
        const std::string region(regionLength + extra, 'r');
        const UserDataItem item{"A", region, "S", "R", userData / "A" / region};
        WriteAll(item.folder / "S_R.dat.addon", "addon " + std::to_string(extra));
        WriteAll(item.folder / "S_R.dat", "dat");
        FakeCloud cloud;
        RecordingStatus status;
        std::string why;
        const auto uploaded = UploadBackup(cloud, item, Staging(), status, nullptr, &why);
        if (extra == 1) {
            EXPECT_EQ(uploaded, BackupUploadResult::PackFailed);
            EXPECT_EQ(status.texts.back(), "创建上传压缩文件失败。");
            // The refusal reason quotes the Windows-side path and the 259 limit.
            EXPECT_NE(why.find(R"(C:\Games\JX3\userdata\A\)"), std::string::npos) << why;
            EXPECT_NE(why.find("259"), std::string::npos) << why;
            EXPECT_TRUE(cloud.files.empty());
            continue;
        }
        ASSERT_EQ(uploaded, BackupUploadResult::Uploaded) << why;
        // The native path already exceeds 259, so only the Windows-visible part was counted.
        ASSERT_GT((item.folder / "S_R.dat.addon").native().size(), 259u);
        // Local files are removed first, so the read-back proves the restore wrote them.
        fs::remove_all(userData / "A");
        const std::string name = region + "_S_R.zip";
        RecordingStatus restored;
        BackupRestoreDetails details;
        EXPECT_EQ(RestoreBackup(cloud, {name, "/" + name, region, "S", "R", "t"}, userData,
                                Staging(), restored, nullptr, &details),
                  BackupRestoreResult::Installed)
            << details.error;
        EXPECT_EQ(ReadAll(item.folder / "S_R.dat.addon"), "addon 0");
        EXPECT_EQ(ReadAll(item.folder / "S_R.dat"), "dat");
    }
}

TEST_F(BackupTransfer, BusyGameFolderIsLeftAloneAndSaysSo) {
    WriteAll(UserData() / "A/Z1/S_R.dat.addon", "mine");
    FakeCloud cloud;
    MakeZip(m_dir / "b.zip", {{"A/Z1/S_R.dat.addon", "theirs"}});
    cloud.files["Z1_S_R.zip"] = ReadAll(m_dir / "b.zip");
    const auto before = TreeOf(m_dir.Path());
    // The lock is held until the test ends, so the restore finds the game folder in use.
    const auto lock = platform::FolderLock::TryLock(m_dir / "game");
    ASSERT_TRUE(lock);
    RecordingStatus status;
    BackupRestoreDetails details;
    EXPECT_EQ(RestoreBackup(cloud, {"Z1_S_R.zip", "/Z1_S_R.zip", "Z1", "S", "R", "t"}, UserData(),
                            Staging(), status, nullptr, &details),
              BackupRestoreResult::Busy);
    EXPECT_EQ(status.texts, std::vector<std::string>{"另一个操作正在使用游戏目录，请稍后再试。"});
    EXPECT_NE(details.error.find("another Zentavo operation"), std::string::npos);
    // A busy folder is detected before any download, and the whole temporary tree stays unchanged.
    EXPECT_TRUE(cloud.receivers.empty()) << "nothing is downloaded for a busy folder";
    EXPECT_EQ(TreeOf(m_dir.Path()), before);
}
