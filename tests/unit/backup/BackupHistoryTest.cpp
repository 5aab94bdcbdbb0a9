/*
 * Tests how an upload keeps the previous cloud archive as a time-named version in a per-backup
 * history folder. It also checks how those versions are listed, restored and pruned to five. The
 * fixture writes a character's addon file under a temporary userdata tree, uploads it to a
 * FakeCloud, and reads back what landed below the history folder. Since every upload overwrites
 * the top-level archive, tests read the addon text inside an archive to tell uploads apart. Fault
 * cases change one FakeCloud setting at a time, and each must leave both the top-level backup and
 * its history as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "FakeCloud.h"
#include "backup/BackupArchive.h"
#include "backup/BackupHistory.h"
#include "backup/BackupList.h"
#include "backup/BackupRestore.h"
#include "backup/BackupUpload.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

// Backup name for account A's character in region Z1, server S, role R; kFolder is what
// HistoryFolderOf derives from it, as the first test checks.
constexpr const char* kName = "Z1_S_R.zip";
constexpr const char* kFolder = "history/Z1_S_R";

class BackupHistory : public ::testing::Test {
protected:
    // Scratch folder for upload and restore; tests require it to be empty afterwards, so every
    // temporary archive must be removed on both success and failure.
    fs::path Staging() const { return m_dir / "staging"; }
    // Fields are account, region, server, role and folder; the folder is userdata/A/Z1, so packed
    // entries are named A/Z1/....
    UserDataItem Item() const { return {"A", "Z1", "S", "R", m_dir / "game/userdata/A/Z1"}; }

    // The backup's files in the fake cloud below its history folder.
    std::map<std::string, std::string> History() const {
        std::map<std::string, std::string> kept;
        // rfind(..., 0) == 0 is a prefix test, and the trailing slash keeps a sibling folder whose
        // name merely starts with kFolder from matching; keys lose the folder and slash, leaving
        // only the version's file name.
        for (const auto& [name, bytes] : m_cloud.files)
            if (name.rfind(std::string(kFolder) + "/", 0) == 0)
                kept[name.substr(std::string(kFolder).size() + 1)] = bytes;
        return kept;
    }

    // Each call rewrites the addon file with `settings` before uploading, so the uploaded
    // archive's addon text identifies which upload produced it; status texts are saved to m_texts
    // and `why` receives the failure reason.
    BackupUploadResult Upload(const std::string& settings, std::string* why = nullptr) {
        WriteAll(Item().folder / "S_R.dat.addon", settings);
        RecordingStatus status;
        const auto result = UploadBackup(m_cloud, Item(), Staging(), status, nullptr, why);
        m_texts = status.texts;
        return result;
    }

    // An archive holding `text` as the character's addon file.
    std::string Zipped(const std::string& text) const {
        // Built once per text and reread afterwards, so repeated calls with the same text return
        // identical bytes that can be compared with what the cloud holds.
        const fs::path archive = m_dir / ("zipped-" + text + ".zip");
        if (!fs::exists(archive))
            MakeZip(archive, {{"A/Z1/S_R.dat.addon", text}});
        return ReadAll(archive);
    }

    TempDir m_dir;
    FakeCloud m_cloud;
    std::vector<std::string> m_texts;
};

// The archive's addon file, to tell two uploads apart.
std::string AddonOf(const std::string& archiveBytes, const fs::path& scratch) {
    // ReadZip works on a path, so the bytes go to a scratch file first, overwritten on each call;
    // an archive without the addon entry yields an empty string.
    WriteAll(scratch, archiveBytes);
    for (const auto& entry : ReadZip(scratch))
        if (entry.name == "A/Z1/S_R.dat.addon")
            return entry.data;
    return {};
}

} // namespace

TEST(BackupHistoryNames, FolderAndVersionNames) {
    // The folder is "history/" plus the name without ".zip"; non-ASCII and '~' pass through, while
    // empty names, a bare extension, slashes, backslashes and a name of only dots give an empty
    // string.
    EXPECT_EQ(HistoryFolderOf("Z1_S_R.zip"), "history/Z1_S_R");
    EXPECT_EQ(HistoryFolderOf("电信一区_双线_角色.zip"), "history/电信一区_双线_角色");
    EXPECT_EQ(HistoryFolderOf("X~Y_S_R.zip"), "history/X~Y_S_R");
    for (const char* bad : {"", ".zip", "a/b_c_d.zip", "a\\b.zip", "...zip"})
        EXPECT_EQ(HistoryFolderOf(bad), "") << bad;

    struct Case {
        const char* name;
        const char* type;
        // Matches the inline note: a null time means VersionTimeOf must return nothing for that
        // entry.
        const char* time; // nullptr: not a version
    };
    // Only a file entry named digits-dash-digits with a lowercase .zip and in-range month, day and
    // hour counts is a version; a seconds field of 60 is accepted. Month 13, day 00, hour 24, an
    // underscore, a shifted dash, a suffix, a folder, an uppercase extension and a fullwidth digit
    // are all rejected.
    const Case cases[] = {
        {"20261215-031500.zip", "file", "20261215-031500"},
        {"20261231-235960.zip", "file", "20261231-235960"}, // a leap second
        {"20261215-031500.zip", "folder", nullptr},
        {"20261215-031500.ZIP", "file", nullptr},
        {"20261215_031500.zip", "file", nullptr},
        {"20261315-031500.zip", "file", nullptr},
        {"20261200-031500.zip", "file", nullptr},
        {"20261215-241500.zip", "file", nullptr},
        {"2026121-0315000.zip", "file", nullptr},
        {"20261215-031500-2.zip", "file", nullptr},
        {"notes.txt", "file", nullptr},
        {"２0261215-031500.zip", "file", nullptr},
    };
    for (const auto& c : cases) {
        // CloudEntry fields run name, time, type, path; only the name and type decide here.
        const auto time = VersionTimeOf({c.name, "", c.type, "/x"});
        if (c.time)
            EXPECT_EQ(time, std::optional<std::string>(c.time)) << c.name;
        else
            EXPECT_FALSE(time) << c.name;
    }
    // Seconds since the Unix epoch are formatted in UTC, so 0 gives midnight of the epoch's first
    // day.
    EXPECT_EQ(VersionTimeText(0), "19700101-000000");
    EXPECT_EQ(VersionTimeText(1797302096), "20261215-023456");
}

TEST_F(BackupHistory, SecondUploadKeepsTheFirstAndListsItWithItsSize) {
    ASSERT_EQ(Upload("first"), BackupUploadResult::Uploaded);
    // With no archive in the cloud yet, the upload keeps nothing.
    EXPECT_TRUE(History().empty()) << "nothing to keep before the first upload";
    const std::string first = m_cloud.files[kName];

    ASSERT_EQ(Upload("second"), BackupUploadResult::Uploaded);
    // Keeping the old archive adds no status text: a plain upload reports the same three lines.
    EXPECT_EQ(m_texts, (std::vector<std::string>{"开始创建压缩文件...", "正在上传用户数据文件...",
                                                 "配置文件上传成功。"}));
    const auto kept = History();
    ASSERT_EQ(kept.size(), 1u);
    // The kept version is byte-for-byte the archive that was on top before the second upload.
    EXPECT_EQ(kept.begin()->second, first);
    EXPECT_EQ(AddonOf(m_cloud.files[kName], m_dir / "scratch.zip"), "second");
    EXPECT_TRUE(fs::is_empty(Staging())) << "the staged copy stays";

    const auto versions = ListBackupVersions(m_cloud, kName);
    ASSERT_TRUE(versions);
    ASSERT_EQ(versions->size(), 1u);
    // A version's time plus ".zip" is its file name, and its size is the kept file's byte count.
    EXPECT_EQ((*versions)[0].time + ".zip", kept.begin()->first);
    EXPECT_EQ((*versions)[0].size, first.size());

    // The list of backups is the same with the history folder beside them.
    RecordingStatus listing;
    const auto listed = LoadBackupList(m_cloud, listing);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, kName);

    // Restoring the version brings back the first upload's settings.
    const auto backup = VersionBackup(kName, (*versions)[0]);
    ASSERT_TRUE(backup);
    const fs::path userData = m_dir / "game/userdata";
    RecordingStatus restored;
    ASSERT_EQ(RestoreBackup(m_cloud, *backup, userData, Staging(), restored, nullptr),
              BackupRestoreResult::Installed);
    EXPECT_EQ(ReadAll(userData / "A/Z1/S_R.dat.addon"), "first");
}

// An absent history lists as empty, not as a failure; another backup's history folder is not
// counted; only a failed listing below the top gives no value at all.
TEST_F(BackupHistory, NoVersionsWithoutAHistoryAndAFailedListingSaysSo) {
    auto none = ListBackupVersions(m_cloud, kName);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    m_cloud.files["history/Other_S_R/20261215-000000.zip"] = "other's";
    none = ListBackupVersions(m_cloud, kName);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    m_cloud.failListBelow = true;
    EXPECT_FALSE(ListBackupVersions(m_cloud, kName));
}

TEST_F(BackupHistory, FailureToKeepLeavesTheCloudBackupAsItWas) {
    ASSERT_EQ(Upload("old"), BackupUploadResult::Uploaded);
    // A pre-existing version lets the check at the end show that a failed keep neither removes nor
    // adds history files.
    m_cloud.files[std::string(kFolder) + "/20261201-000000.zip"] = "older";

    struct Case {
        const char* what;
        std::function<void(FakeCloud&)> fault;
    };
    const Case cases[] = {
        {"the top listing fails", [](FakeCloud& c) { c.failList = true; }},
        {"the history listing fails", [](FakeCloud& c) { c.failListBelow = true; }},
        {"the download fails", [](FakeCloud& c) { c.failDownload = true; }},
        {"the service sends an error text for the file",
         [](FakeCloud& c) { c.files[kName] = R"({"code":"500","msg":"busy"})"; }},
        {"the history upload fails", [](FakeCloud& c) { c.failUploadUnder = "history/"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cloud is copied before each fault and put back after it, so every case starts from
        // the same state.
        FakeCloud saved = m_cloud;
        c.fault(m_cloud);
        // Read after the fault, so in the error-text case the JSON body itself is what must
        // survive.
        const std::string before = m_cloud.files[kName];
        // Cleared so the count below sees only this attempt's uploads.
        m_cloud.uploads.clear();
        std::string why;
        // When keeping fails, the new archive is never uploaded, and the reason says the cloud
        // backup was left as it was.
        EXPECT_EQ(Upload("new", &why), BackupUploadResult::KeepFailed);
        EXPECT_EQ(m_texts.back(), "配置文件上传失败！");
        EXPECT_NE(why.find("left as it was"), std::string::npos) << why;
        EXPECT_EQ(std::count(m_cloud.uploads.begin(), m_cloud.uploads.end(), kName), 0);
        EXPECT_EQ(m_cloud.files[kName], before);
        EXPECT_EQ(History(),
                  (std::map<std::string, std::string>{{"20261201-000000.zip", "older"}}));
        EXPECT_TRUE(fs::is_empty(Staging()));
        m_cloud = saved;
    }
}

// Seven versions are seeded; pruning keeps the five newest by name and leaves a non-version file,
// another character's history and the top-level archive untouched.
TEST_F(BackupHistory, PruneKeepsTheNewestFiveAndLeavesOtherFilesAlone) {
    for (int day = 1; day <= 7; ++day)
        m_cloud.files[std::string(kFolder) + "/202612" + (day < 10 ? "0" : "") +
                      std::to_string(day) + "-120000.zip"] = "v" + std::to_string(day);
    m_cloud.files[std::string(kFolder) + "/notes.txt"] = "the player's";
    m_cloud.files["history/Z1_S_Q/20261201-120000.zip"] = "another character's";
    m_cloud.files[kName] = "current";

    EXPECT_TRUE(PruneBackupVersions(m_cloud, kName));
    EXPECT_EQ(History(), (std::map<std::string, std::string>{{"20261203-120000.zip", "v3"},
                                                             {"20261204-120000.zip", "v4"},
                                                             {"20261205-120000.zip", "v5"},
                                                             {"20261206-120000.zip", "v6"},
                                                             {"20261207-120000.zip", "v7"},
                                                             {"notes.txt", "the player's"}}));
    EXPECT_EQ(m_cloud.files.count("history/Z1_S_Q/20261201-120000.zip"), 1u);
    EXPECT_EQ(m_cloud.files.count(kName), 1u);

    m_cloud.failDelete = true;
    // After the first prune only five remain, so a sixth, oldest version gives the prune something
    // to delete while deletes fail.
    m_cloud.files[std::string(kFolder) + "/20261101-120000.zip"] = "oldest";
    EXPECT_FALSE(PruneBackupVersions(m_cloud, kName));
}

// Five versions are seeded. The first upload finds no top-level archive to keep, so five remain.
// The second keeps the first archive, making six, and the prune drops the oldest.
TEST_F(BackupHistory, UploadsPruneTheHistoryToFive) {
    for (int day = 1; day <= 5; ++day)
        m_cloud.files[std::string(kFolder) + "/2026120" + std::to_string(day) + "-120000.zip"] =
            "v" + std::to_string(day);
    ASSERT_EQ(Upload("first"), BackupUploadResult::Uploaded); // nothing to keep yet
    EXPECT_EQ(History().size(), 5u);
    ASSERT_EQ(Upload("second"), BackupUploadResult::Uploaded);
    const auto kept = History();
    EXPECT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept.count("20261201-120000.zip"), 0u) << "the oldest goes";
    // The last name in order is the newest version, which holds the first upload.
    EXPECT_EQ(AddonOf(kept.rbegin()->second, m_dir / "scratch.zip"), "first");
}

TEST_F(BackupHistory, ASecondKeepingInTheSameSecondWaitsForTheNext) {
    m_cloud.files[kName] = Zipped("one");
    // KeepPreviousBackup is handed the top listing, from which it finds the current archive to
    // keep.
    std::vector<CloudEntry> top;
    ASSERT_TRUE(m_cloud.ListFolder("", top));
    std::time_t clock = 1797302096; // 20261215-023456
    int reads = 0;
    // Worked example: the first keeping reads the clock as base and names its version after it.
    // The second keeping reads the same second, finds that name taken, and gets a free name only
    // when a later read returns base + 1.
    const auto now = [&] {
        // The first two keepings read the same second; the clock moves on after that.
        ++reads;
        return reads <= 2 ? clock : clock + 1;
    };
    std::string error;
    ASSERT_EQ(KeepPreviousBackup(m_cloud, kName, top, Staging(), error, now), KeepResult::Kept)
        << error;
    m_cloud.files[kName] = Zipped("two");
    // Emptied before relisting so `top` holds only the current listing.
    top.clear();
    ASSERT_TRUE(m_cloud.ListFolder("", top));
    ASSERT_EQ(KeepPreviousBackup(m_cloud, kName, top, Staging(), error, now), KeepResult::Kept)
        << error;
    EXPECT_EQ(History(),
              (std::map<std::string, std::string>{{"20261215-023456.zip", Zipped("one")},
                                                  {"20261215-023457.zip", Zipped("two")}}));

    // A clock that never moves does not overwrite a kept version.
    m_cloud.files[kName] = Zipped("three");
    top.clear();
    ASSERT_TRUE(m_cloud.ListFolder("", top));
    // With the clock stuck on a second already used, keeping fails rather than replacing that
    // version, and staging is still emptied.
    EXPECT_EQ(KeepPreviousBackup(m_cloud, kName, top, Staging(), error, [&] { return clock + 1; }),
              KeepResult::Failed);
    EXPECT_EQ(History().at("20261215-023457.zip"), Zipped("two"));
    EXPECT_TRUE(fs::is_empty(Staging()));
}
