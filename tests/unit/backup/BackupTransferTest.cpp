#include <gtest/gtest.h>

#include "FakeCloud.h"
#include "backup/BackupArchive.h"
#include "backup/BackupRestore.h"
#include "backup/BackupUpload.h"
#include "platform/Codec.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

class BackupTransfer : public ::testing::Test {
protected:
    fs::path UserData() const { return m_dir / "game/userdata"; }
    fs::path Staging() const { return m_dir / "staging"; }

    UserDataItem Item(const std::string& account, const std::string& region) const {
        fs::path folder = UserData() / account;
        std::string rest = region;
        std::replace(rest.begin(), rest.end(), '\\', '/');
        return {account, region, "S", "R", folder / rest};
    }

    TempDir m_dir;
};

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
    ASSERT_TRUE(PackBackup(item, SettingsFilesOf(item), archive));
    const auto listing = ReadZip(archive);
    EXPECT_EQ(NamesOf(listing),
              (std::vector<std::string>{"A/Z1/", "A/Z1/S_R.dat.addon", "A/Z1/S_R.dat"}));
    EXPECT_TRUE(listing[0].externalAttributes & 0x10);
    EXPECT_EQ(listing[1].data, "addon bytes");
    EXPECT_EQ(listing[2].data, "dat bytes");
}

TEST_F(BackupTransfer, NestedRegionKeepsItsBackslashInEntryNames) {
    const auto item = Item("账号", R"(X\Y)");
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
    EXPECT_EQ(cloud.receivers["X~Y_S_R.zip"], &progress);
    EXPECT_EQ(status.texts,
              (std::vector<std::string>{"开始创建压缩文件...", "正在上传用户数据文件...",
                                        "配置文件上传成功。"}));
    ASSERT_EQ(cloud.files.count("X~Y_S_R.zip"), 1u);
    EXPECT_TRUE(fs::is_empty(Staging())) << "the temporary archive stays";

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
    EXPECT_TRUE(DeleteLocalSettings(item, status));
    EXPECT_EQ(TreeOf(item.folder), (std::map<std::string, std::string>{{"keep.dat", "other"}}));
    EXPECT_EQ(status.texts, std::vector<std::string>{"在[S]的角色[R]的用户数据已被清空。"});

    RecordingStatus again;
    EXPECT_FALSE(DeleteLocalSettings(item, again));
    EXPECT_EQ(again.texts, std::vector<std::string>{"在[S]的角色[R]的用户数据已被清空。"});
}

TEST_F(BackupTransfer, RoundTripBringsBackTheBytesIntoAFreshUserData) {
    const auto item = Item("A", R"(X\Y)");
    const std::string addon = std::string("\x00\x01\xFF binary\r\n", 12) + std::string(70000, 'q');
    WriteAll(item.folder / "S_R.dat.addon", addon);
    WriteAll(item.folder / "S_R.dat", "dat");
    FakeCloud cloud;
    RecordingStatus status;
    ASSERT_EQ(UploadBackup(cloud, item, Staging(), status, nullptr), BackupUploadResult::Uploaded);

    const fs::path fresh = m_dir / "other-game/userdata"; // missing: the restore creates it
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
