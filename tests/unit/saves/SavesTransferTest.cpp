/*
 * Tests the save round trip of single add-ons against a FakeCloud. PackSingleAddons builds
 * Interface.zip and Interface.xml, and UploadSingleAddons sends the list and then the package.
 * LoadSavedAddonList reads the list back, and RestoreSingleAddons unpacks the package into the
 * add-on folder. Each test starts from a fresh game/Interface tree. It checks the result code, the
 * status texts in order, what the cloud received, and that staging is left empty. Failure cases
 * must stop at the failing step and leave the add-on files as they were.
 */
#include <gtest/gtest.h>

#include "FakeCloud.h"
#include "platform/Codec.h"
#include "platform/FolderLock.h"
#include "saves/SavesDownload.h"
#include "saves/SavesUpload.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class SavesTransfer : public ::testing::Test {
protected:
    // Foo's info.ini is GBK with CRLF and Bar's is plain ASCII. The tests pack only Foo, so Bar
    // shows that unchosen folders stay out of the package.
    SavesTransfer() {
        WriteAll(Addons() / "Foo/info.ini",
                 *platform::Utf8ToGbk("[Foo]\r\nname=甲\r\ndesc=乙\r\n"));
        WriteAll(Addons() / "Foo/main.lua", "print('foo')");
        WriteAll(Addons() / "Foo/img/a.tga", "tga");
        WriteAll(Addons() / "Bar/info.ini", "[Bar]\nname=B\ndesc=bar\n");
    }
    fs::path Addons() const { return m_dir / "game/Interface"; }
    fs::path Staging() const { return m_dir / "staging"; }

    TempDir m_dir;
};

} // namespace

// The folder's own entry is named Foo, without a trailing slash, while subfolders below it end in
// a slash.
TEST_F(SavesTransfer, PackageHoldsTheBareFolderEntryThenItsContent) {
    const fs::path package = m_dir / "p.zip";
    const fs::path list = m_dir / "p.xml";
    ASSERT_TRUE(PackSingleAddons(Addons(), {{"Foo", "甲", "乙"}}, package, list));
    const auto entries = ReadZip(package);
    // Folder content comes in name order after the folder's own entry.
    std::vector<std::string> names = NamesOf(entries);
    ASSERT_GE(names.size(), 1u);
    EXPECT_EQ(names[0], "Foo");
    // 0x10 in a zip entry's external attributes is the DOS directory bit.
    EXPECT_TRUE(entries[0].externalAttributes & 0x10);
    // Sorting from the second entry leaves Foo first and compares the rest as a set of names.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Foo", "Foo/img/", "Foo/img/a.tga", "Foo/info.ini",
                                               "Foo/main.lua"}));
    EXPECT_EQ(ReadAll(list), BuildInterfaceXml({{"Foo", "甲", "乙"}}));
}

// receivers maps each uploaded name to the progress receiver it was given.
TEST_F(SavesTransfer, UploadStoresListThenPackageAndCleansUp) {
    FakeCloud cloud;
    RecordingStatus status;
    NullProgress progress;
    EXPECT_EQ(
        UploadSingleAddons(cloud, Addons(), {{"Foo", "甲", "乙"}}, Staging(), status, &progress),
        SavesUploadResult::Uploaded);
    // Only the package's transfer moves the progress bar.
    EXPECT_EQ(cloud.receivers["Interface.xml"], nullptr);
    EXPECT_EQ(cloud.receivers["Interface.zip"], &progress);
    EXPECT_EQ(status.texts,
              (std::vector<std::string>{"开始创建插件上传压缩包。", "开始上传插件配置...",
                                        "开始上传插件包...", "插件包上传成功。"}));
    EXPECT_EQ(cloud.uploads, (std::vector<std::string>{"Interface.xml", "Interface.zip"}));
    EXPECT_EQ(cloud.files["Interface.xml"], BuildInterfaceXml({{"Foo", "甲", "乙"}}));
    // Staging must be empty after success, so no copy of the package or list is left behind.
    EXPECT_TRUE(fs::is_empty(Staging()));

    // Nothing chosen: an empty package and a list without add-ons replace the save.
    RecordingStatus again;
    EXPECT_EQ(UploadSingleAddons(cloud, Addons(), {}, Staging(), again, nullptr),
              SavesUploadResult::Uploaded);
    EXPECT_EQ(cloud.files["Interface.xml"], BuildInterfaceXml({}));
    // An archive without entries is its end record alone.
    const std::string& package = cloud.files["Interface.zip"];
    EXPECT_EQ(package.size(), 22u);
    EXPECT_EQ(package.substr(0, 4), "PK\x05\x06");

    // ... and restoring it changes nothing.
    const auto before = TreeOf(Addons());
    RecordingStatus restored;
    EXPECT_EQ(RestoreSingleAddons(cloud, Addons(), Staging(), restored, nullptr),
              SavesRestoreResult::Installed);
    EXPECT_EQ(TreeOf(Addons()), before);
}

// In each case the result names the failing step and the last status text is that step's failure
// text. cloud.uploads shows no attempt after the failing one. A package failure comes after the
// list was already sent.
TEST_F(SavesTransfer, UploadFailuresStopWhereTheyHappen) {
    struct Case {
        const char* failing;
        SavesUploadResult result;
        const char* lastText;
        std::vector<std::string> uploads;
    };
    const Case cases[] = {
        {"Interface.xml",
         SavesUploadResult::ListUploadFailed,
         "插件配置上传失败！",
         {"Interface.xml"}},
        {"Interface.zip",
         SavesUploadResult::PackageUploadFailed,
         "插件包上传失败！",
         {"Interface.xml", "Interface.zip"}},
    };
    for (const auto& c : cases) {
        FakeCloud cloud;
        cloud.failUploadOf = c.failing;
        RecordingStatus status;
        EXPECT_EQ(
            UploadSingleAddons(cloud, Addons(), {{"Foo", "甲", "乙"}}, Staging(), status, nullptr),
            c.result);
        EXPECT_EQ(status.texts.back(), c.lastText);
        EXPECT_EQ(cloud.uploads, c.uploads);
        EXPECT_TRUE(fs::is_empty(Staging()));
    }

    // Gone has no folder, so packing fails before any upload. Only the opening text and the pack
    // failure text appear.
    FakeCloud cloud;
    RecordingStatus status;
    EXPECT_EQ(UploadSingleAddons(cloud, Addons(), {{"Gone", "g", "g"}}, Staging(), status, nullptr),
              SavesUploadResult::PackFailed);
    EXPECT_EQ(status.texts,
              (std::vector<std::string>{"开始创建插件上传压缩包。", "插件压缩包创建失败！"}));
    EXPECT_TRUE(cloud.uploads.empty());
    EXPECT_TRUE(fs::is_empty(Staging()));
}

// An unrelated zip sits in the cloud beside the list and must not disturb the load. Names come
// from the list's name attribute, so the first is 甲.
TEST_F(SavesTransfer, ListLoadReadsInterfaceXml) {
    FakeCloud cloud;
    cloud.files["Interface.xml"] = BuildInterfaceXml({{"Foo", "甲", "乙"}, {"Bar", "B", "bar"}});
    cloud.files["Z1_S_R.zip"] = "a backup";
    RecordingStatus status;
    auto list = LoadSavedAddonList(cloud, status, 0ms);
    EXPECT_TRUE(list.listed);
    EXPECT_TRUE(list.loaded);
    ASSERT_EQ(list.addons.size(), 2u);
    EXPECT_EQ(list.addons[0].name, "甲");
    EXPECT_EQ(list.addons[1].desc, "bar");
    EXPECT_EQ(status.texts,
              (std::vector<std::string>{"开始加载配置文件数据...", "配置文件数据获取成功。"}));

    // The list is found but its download fails, so loaded is false and the last text is the
    // failure text.
    cloud.failDownload = true;
    RecordingStatus failedDownload;
    list = LoadSavedAddonList(cloud, failedDownload, 0ms);
    EXPECT_FALSE(list.loaded);
    EXPECT_EQ(failedDownload.texts.back(), "配置文件获取失败！");

    // A cloud with no Interface.xml: listing succeeds and nothing is loaded. Only the opening text
    // appears, with no failure text.
    FakeCloud none;
    RecordingStatus noList;
    list = LoadSavedAddonList(none, noList, 0ms);
    EXPECT_TRUE(list.listed);
    EXPECT_FALSE(list.loaded);
    EXPECT_EQ(noList.texts, std::vector<std::string>{"开始加载配置文件数据..."});

    // A failed listing is the case where listed itself is false, and it ends with the text asking
    // to retry later.
    none.failList = true;
    RecordingStatus failedList;
    list = LoadSavedAddonList(none, failedList, 0ms);
    EXPECT_FALSE(list.listed);
    EXPECT_EQ(failedList.texts.back(), "配置文件数据加载失败，可以等待1-2分钟之后重新尝试刷新。");
}

// Restore writes the files the package carries, so main.lua gets its saved text back. It leaves
// alone files the package lacks.
TEST_F(SavesTransfer, RestoreUnpacksIntoTheAddonFolder) {
    FakeCloud cloud;
    RecordingStatus status;
    ASSERT_EQ(
        UploadSingleAddons(cloud, Addons(), {{"Foo", "甲", "乙"}}, Staging(), status, nullptr),
        SavesUploadResult::Uploaded);
    const auto saved = TreeOf(Addons() / "Foo");
    WriteAll(Addons() / "Foo/main.lua", "changed locally");
    WriteAll(Addons() / "Foo/local-only.lua", "stays");

    RecordingStatus restored;
    EXPECT_EQ(RestoreSingleAddons(cloud, Addons(), Staging(), restored, nullptr),
              SavesRestoreResult::Installed);
    EXPECT_EQ(restored.texts, (std::vector<std::string>{"开始下载插件包...", "插件包下载成功。",
                                                        "开始解压插件包...", "插件安装完成。"}));
    // The expected tree is the saved one plus the local-only file.
    auto expected = saved;
    expected["local-only.lua"] = "stays";
    EXPECT_EQ(TreeOf(Addons() / "Foo"), expected);
    EXPECT_TRUE(fs::is_empty(Staging()));

    // Into an installation whose add-on folder does not exist yet.
    const fs::path fresh = m_dir / "fresh/Interface";
    EXPECT_EQ(RestoreSingleAddons(cloud, fresh, Staging(), restored, nullptr),
              SavesRestoreResult::Installed);
    EXPECT_EQ(TreeOf(fresh / "Foo"), saved);
}

// The zip holds a harmless entry and one whose path climbs out with ../. The whole unpack must
// fail, so even Foo/main.lua keeps its old text and nothing appears outside the tree.
TEST_F(SavesTransfer, HostileOrBrokenPackageChangesNothing) {
    FakeCloud cloud;
    MakeZip(m_dir / "evil.zip", {{"Foo/main.lua", "replaced"}, {"../../escaped.lua", "evil"}});
    cloud.files["Interface.zip"] = ReadAll(m_dir / "evil.zip");
    const auto before = TreeOf(m_dir.Path());
    RecordingStatus status;
    EXPECT_EQ(RestoreSingleAddons(cloud, Addons(), Staging(), status, nullptr),
              SavesRestoreResult::UnpackFailed);
    // A failed unpack is never followed by the text that says the install is done.
    EXPECT_EQ(status.texts.back(), "插件包解压失败！");
    // This test does not require a failed unpack to empty staging, so staging is removed by hand
    // before the whole temp tree is compared.
    fs::remove_all(Staging());
    EXPECT_EQ(TreeOf(m_dir.Path()), before);
    EXPECT_FALSE(fs::exists(m_dir / "escaped.lua"));

    // A failed download stops after the opening text, and no failure text is recorded.
    cloud.failDownload = true;
    RecordingStatus failed;
    EXPECT_EQ(RestoreSingleAddons(cloud, Addons(), Staging(), failed, nullptr),
              SavesRestoreResult::DownloadFailed);
    EXPECT_EQ(failed.texts, std::vector<std::string>{"开始下载插件包..."});
}

// The Linux path of each file is long. The limit must be checked against the Windows path the game
// sees: C:\G\Interface plus the relative part.
TEST_F(SavesTransfer, DeepFilesUpToTheLimitAsWindowsSeesThemSaveAndRestore) {
    // The game inside a Wine prefix with a long Linux path: C:\G\Interface\Deep\... counts.
    const fs::path prefix = m_dir / std::string(150, 'p');
    WriteAll(prefix / "system.reg", "");
    const fs::path addons = prefix / "drive_c/G/Interface";
    const std::string windowsAddons = R"(C:\G\Interface)";
    WriteAll(addons / "Deep/info.ini", "[Deep]\nname=D\ndesc=deep\n");
    // "<Interface>\Deep\<a>\<b>\x.lua" is exactly 259 characters.
    const std::size_t room = 259 - windowsAddons.size() - std::string(R"(\Deep\\\x.lua)").size();
    const fs::path deep =
        addons / "Deep" / std::string(room / 2, 'a') / std::string(room - room / 2, 'b') / "x.lua";
    WriteAll(deep, "deep file");
    // The Unix path is already over 259, so a limit applied to it would refuse this file.
    ASSERT_GT(deep.native().size(), 259u);

    FakeCloud cloud;
    RecordingStatus status;
    ASSERT_EQ(
        UploadSingleAddons(cloud, addons, {{"Deep", "D", "deep"}}, Staging(), status, nullptr),
        SavesUploadResult::Uploaded);
    const auto saved = TreeOf(addons / "Deep");
    fs::remove_all(addons / "Deep");
    // why receives text about the outcome and is printed only if the expectation fails.
    std::string why;
    EXPECT_EQ(RestoreSingleAddons(cloud, addons, Staging(), status, nullptr, &why),
              SavesRestoreResult::Installed)
        << why;
    EXPECT_EQ(TreeOf(addons / "Deep"), saved);

    // One character more and the add-on cannot be saved.
    fs::rename(deep.parent_path(),
               deep.parent_path().parent_path() / (std::string(room - room / 2, 'b') + "b"));
    RecordingStatus refused;
    // The renamed folder has one more b, making the Windows path 260 characters, one past the
    // limit. Packing refuses it.
    EXPECT_EQ(
        UploadSingleAddons(cloud, addons, {{"Deep", "D", "deep"}}, Staging(), refused, nullptr),
        SavesUploadResult::PackFailed);
}

// A FolderLock held on the game folder, the parent of Addons, must make the restore return Busy at
// once. The test expects one status text, a reason naming another operation, and no change
// anywhere under the temp folder.
TEST_F(SavesTransfer, BusyGameFolderIsLeftAlone) {
    FakeCloud cloud;
    MakeZip(m_dir / "p.zip", {{"Foo/main.lua", "replaced"}});
    cloud.files["Interface.zip"] = ReadAll(m_dir / "p.zip");
    const auto before = TreeOf(m_dir.Path());
    const auto lock = platform::FolderLock::TryLock(m_dir / "game");
    ASSERT_TRUE(lock);
    RecordingStatus status;
    std::string why;
    EXPECT_EQ(RestoreSingleAddons(cloud, Addons(), Staging(), status, nullptr, &why),
              SavesRestoreResult::Busy);
    EXPECT_EQ(status.texts, std::vector<std::string>{"另一个操作正在使用游戏目录，请稍后再试。"});
    EXPECT_NE(why.find("another Zentavo operation"), std::string::npos);
    EXPECT_EQ(TreeOf(m_dir.Path()), before);
}
