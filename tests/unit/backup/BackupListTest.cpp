/*
 * Tests which cloud listing entries count as backups and how their names split into region, server
 * and role. A backup is a file named as three non-empty underscore-separated parts plus a
 * lowercase .zip. LoadBackupList and DeleteBackup are run against FakeCloud to check their results
 * and status texts on success, on an empty cloud and on failure.
 */
#include <gtest/gtest.h>

#include "FakeCloud.h"
#include "backup/BackupArchive.h"
#include "backup/BackupList.h"

using namespace zentavo;
using namespace zentavo::test;

// Fields run name, time, type, path; only file entries qualify. Only the final ".zip" is the
// extension, which is why "Z1_S_R.zip.zip" is listed while ".bak" and ".ZIP" endings are not. A
// fourth part or any empty part rejects the name.
TEST(BackupList, OnlyThreePartZipFilesAreBackups) {
    struct Case {
        CloudEntry entry;
        bool listed;
    };
    const Case cases[] = {
        {{"Z1_S_R.zip", "t", "file", "/Z1_S_R.zip"}, true},
        {{"X~Y_S_R.zip", "t", "file", "/X~Y_S_R.zip"}, true},
        {{"Interface.zip", "t", "file", "/Interface.zip"}, false},
        {{"Interface.xml", "t", "file", "/Interface.xml"}, false},
        {{"a_b.zip", "t", "file", "/a_b.zip"}, false},
        {{"x_y_z.zip", "t", "folder", "/x_y_z.zip"}, false},
        {{"Z1_S_R_2.zip", "t", "file", "/Z1_S_R_2.zip"}, false},
        {{"Z1_S_R.ZIP", "t", "file", "/Z1_S_R.ZIP"}, false},
        {{"Z1_S_R.zip.bak", "t", "file", "/Z1_S_R.zip.bak"}, false},
        {{"Z1_S_R.zip.zip", "t", "file", "/Z1_S_R.zip.zip"}, true},
        {{"_S_R.zip", "t", "file", "/_S_R.zip"}, false},
        {{"Z1__R.zip", "t", "file", "/Z1__R.zip"}, false},
        {{"Z1_S_.zip", "t", "file", "/Z1_S_.zip"}, false},
        {{".zip", "t", "file", "/.zip"}, false},
        // Names no top-level file can have; the name picks the staging file on restore.
        {{"../../x_y_z.zip", "t", "file", "/../../x_y_z.zip"}, false},
        {{R"(..\..\x_y_z.zip)", "t", "file", "/x"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackupFromEntry(c.entry).has_value(), c.listed) << c.entry.name;
}

// The listing comes from the network: a name of any length is judged, never a crash.
TEST(BackupList, VeryLongNamesAreJudgedLikeShortOnes) {
    // A 200000-character role still parses, and the whole of it becomes the role.
    const std::string longPart(200000, 'a');
    const auto backup = BackupFromEntry({"Z1_S_" + longPart + ".zip", "t", "file", "/x"});
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->role, longPart);
    // Dropping one letter of the extension rejects even a very long name.
    EXPECT_FALSE(BackupFromEntry({"Z1_S_" + longPart + ".zi", "t", "file", "/x"}));
}

// BackupsOf drops the two non-backups but keeps the others in listing order; a server part may
// hold dots and non-ASCII text.
TEST(BackupList, ListingKeepsOrderAndSplitsTheName) {
    const std::vector<CloudEntry> entries = {
        {"Interface.zip", "t0", "file", "/Interface.zip"},
        {"X~Y_S_R.zip", "2026-12-01 10:00:00", "file", "/X~Y_S_R.zip"},
        {"a_b.zip", "t2", "file", "/a_b.zip"},
        {"Z1_电信.一_角色.zip", "2026-12-02 11:00:00", "file", "/Z1_电信.一_角色.zip"},
    };
    const auto backups = BackupsOf(entries);
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_EQ(backups[0].name, "X~Y_S_R.zip");
    EXPECT_EQ(backups[0].path, "/X~Y_S_R.zip");
    EXPECT_EQ(backups[0].region, "X~Y");
    // The remote region stores '~' where the local region has a backslash; the shown form uses
    // '/'.
    EXPECT_EQ(RegionShownFromRemote(backups[0].region), "X/Y");
    EXPECT_EQ(backups[0].server, "S");
    EXPECT_EQ(backups[0].role, "R");
    // The entry's time field is carried over unchanged.
    EXPECT_EQ(backups[0].time, "2026-12-01 10:00:00");
    EXPECT_EQ(backups[1].server, "电信.一");
    EXPECT_EQ(backups[1].role, "角色");
}

TEST(BackupList, LoadReportsEachOutcome) {
    FakeCloud cloud;
    // Of these six files and one folder, only Z1_S_R.zip qualifies.
    cloud.files = {{"Z1_S_R.zip", "zip"}, {"Interface.zip", "zip"}, {"Interface.xml", "xml"},
                   {"a_b.zip", "zip"},    {"Z1_S_R_2.zip", "zip"},  {"Z1_S_R.ZIP", "zip"}};
    cloud.folders = {"x_y_z.zip"};
    RecordingStatus status;
    const auto backups = LoadBackupList(cloud, status);
    ASSERT_TRUE(backups);
    ASSERT_EQ(backups->size(), 1u);
    EXPECT_EQ((*backups)[0].name, "Z1_S_R.zip");
    EXPECT_EQ(status.texts,
              (std::vector<std::string>{"开始加载配置文件数据...", "配置文件数据加载完成。"}));

    FakeCloud empty;
    RecordingStatus emptyStatus;
    // An empty cloud is a successful load with no backups, and it reports completion.
    const auto none = LoadBackupList(empty, emptyStatus);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(emptyStatus.texts.back(), "配置文件数据加载完成。");

    FakeCloud broken;
    // A failed listing gives no value and ends with a failure text instead.
    broken.failList = true;
    RecordingStatus brokenStatus;
    EXPECT_FALSE(LoadBackupList(broken, brokenStatus));
    EXPECT_EQ(brokenStatus.texts,
              (std::vector<std::string>{"开始加载配置文件数据...", "配置文件数据加载失败！"}));
}

TEST(BackupList, DeleteReportsTransferOutcome) {
    FakeCloud cloud;
    cloud.files = {{"Z1_S_R.zip", "zip"}};
    // Fields run name, path, region, server, role, time.
    const UserDataBackup backup{"Z1_S_R.zip", "/Z1_S_R.zip", "Z1", "S", "R", "t"};
    RecordingStatus status;
    EXPECT_TRUE(DeleteBackup(cloud, backup, status));
    EXPECT_TRUE(cloud.files.empty());
    EXPECT_EQ(status.texts,
              (std::vector<std::string>{"开始删除配置文件...", "删除配置文件成功。"}));

    // A failed delete returns false, and the last status text reports the failure.
    cloud.failDelete = true;
    RecordingStatus failed;
    EXPECT_FALSE(DeleteBackup(cloud, backup, failed));
    EXPECT_EQ(failed.texts.back(), "删除配置文件失败！");
}
