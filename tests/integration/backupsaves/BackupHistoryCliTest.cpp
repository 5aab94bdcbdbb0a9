// The history of cloud backups end to end: real zentavo-cli processes (and the in-process
// command line where many runs are needed) against the stand-in cloud service.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdlib>
#include <sstream>

#include "CliProcess.h"
#include "CliSession.h"
#include "FakeCloud.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

constexpr int kKilled = 128 + SIGKILL;

class BackupHistoryCli : public CloudGameTest {
protected:
    void SetUp() override {
        CloudGameTest::SetUp();
        fs::remove_all(UserData() / "A");
    }
    void TearDown() override { fs::remove_all(UserData() / "A"); }

    static fs::path HistoryOf(const std::string& stem) { return Cloud() / "history" / stem; }

    // The settings of character Z1/S/R, uploaded by a real process.
    static ProcessResult UploadR(const std::string& addon) {
        WriteAll(UserData() / "A/Z1/S_R.dat.addon", addon);
        WriteAll(UserData() / "A/Z1/S_R.dat", addon + " dat");
        return RunCliProcess({"backup", "upload", "A", "Z1", "S", "R"});
    }

    // The addon file an archive in the cloud holds ("" when it holds none or is missing).
    static std::string AddonIn(const fs::path& archive) {
        if (!fs::exists(archive))
            return {};
        for (const auto& entry : ReadZip(archive))
            if (entry.name.size() > 9 && entry.name.substr(entry.name.size() - 9) == "dat.addon")
                return entry.data;
        return {};
    }

    // The addon files of every kept version of Z1_S_R, oldest first.
    static std::vector<std::string> KeptAddons() {
        std::vector<std::string> kept;
        if (!fs::exists(HistoryOf("Z1_S_R")))
            return kept;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(HistoryOf("Z1_S_R")))
            files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files)
            kept.push_back(AddonIn(f));
        return kept;
    }

    static Json::Value JsonOf(const std::string& text) {
        Json::Value root;
        std::istringstream in(text);
        in >> root;
        return root;
    }
};

} // namespace

TEST_F(BackupHistoryCli, TwoUploadsKeepTheOlderAndItsVersionRestoresItsBytes) {
    ASSERT_EQ(UploadR("first").code, 0);
    EXPECT_FALSE(fs::exists(Cloud() / "history")) << "nothing was replaced yet";
    const std::string firstArchive = ReadAll(Cloud() / "Z1_S_R.zip");
    const auto second = UploadR("second");
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(AddonIn(Cloud() / "Z1_S_R.zip"), "second");
    ASSERT_EQ(KeptAddons(), std::vector<std::string>{"first"});
    const fs::path keptFile = fs::directory_iterator(HistoryOf("Z1_S_R"))->path();
    EXPECT_EQ(ReadAll(keptFile), firstArchive);
    EXPECT_TRUE(fs::is_empty(s_home->DataHome() / "Orlenta/Zentavo")) << "staging files stay";

    // The list of backups is unchanged by the history folder beside them.
    const auto list = RunCliProcess({"backup", "list", "--json"});
    ASSERT_EQ(list.code, 0) << list.err;
    const Json::Value listed = JsonOf(list.out);
    ASSERT_EQ(listed.size(), 1u) << list.out;
    EXPECT_EQ(listed[0]["name"].asString(), "Z1_S_R.zip");

    const std::string time = keptFile.stem().string();
    const auto json = RunCliProcess({"backup", "history", "Z1_S_R.zip", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const Json::Value versions = JsonOf(json.out);
    ASSERT_TRUE(versions.isArray());
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0]["time"].asString(), time);
    ASSERT_TRUE(versions[0]["size"].isIntegral());
    EXPECT_EQ(versions[0]["size"].asUInt64(), firstArchive.size());
    const auto plain = RunCliProcess({"backup", "history", "Z1_S_R.zip"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out, time + "\t" + std::to_string(firstArchive.size()) + "\n");

    // The version restores through the ordinary restore, into a user-data folder that has
    // moved on since.
    WriteAll(UserData() / "A/Z1/S_R.dat.addon", "played since");
    const auto restore = RunCliProcess({"backup", "restore", "Z1_S_R.zip", "--version", time});
    ASSERT_EQ(restore.code, 0) << restore.err;
    EXPECT_NE(restore.err.find("配置文件安装成功。"), std::string::npos) << restore.err;
    EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat.addon"), "first");
    EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat"), "first dat");
    EXPECT_EQ(AddonIn(Cloud() / "Z1_S_R.zip"), "second") << "a restore changes no backup";

    const auto missing =
        RunCliProcess({"backup", "restore", "Z1_S_R.zip", "--version", "19990101-000000"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("no version 19990101-000000 of Z1_S_R.zip"), std::string::npos)
        << missing.err;
    EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat.addon"), "first");

    // A backup with no history lists none.
    const auto none = RunCliProcess({"backup", "history", "Z9_S_R.zip", "--json"});
    ASSERT_EQ(none.code, 0) << none.err;
    EXPECT_EQ(JsonOf(none.out), Json::Value(Json::arrayValue));
    EXPECT_EQ(RunCliProcess({"backup", "history"}).code, 2);
    EXPECT_EQ(RunCliProcess({"backup", "restore", "Z1_S_R.zip", "--version"}).code, 2);
}

TEST_F(BackupHistoryCli, ACharacterWithAChineseNameHasItsHistoryListed) {
    // Its history folder's name goes into the listing's address.
    const fs::path settings = UserData() / "A/电信 一区/双线 一_角色.dat.addon";
    WriteAll(settings, "one");
    ASSERT_EQ(RunCommand({"backup", "upload", "A", "电信 一区", "双线 一", "角色"}).code, 0);
    WriteAll(settings, "two");
    const auto upload = RunCommand({"backup", "upload", "A", "电信 一区", "双线 一", "角色"});
    ASSERT_EQ(upload.code, 0) << upload.err;
    ASSERT_TRUE(fs::exists(HistoryOf("电信 一区_双线 一_角色")));
    const auto history = RunCommand({"backup", "history", "电信 一区_双线 一_角色.zip", "--json"});
    ASSERT_EQ(history.code, 0) << history.err;
    const Json::Value versions = JsonOf(history.out);
    ASSERT_EQ(versions.size(), 1u) << history.out;
    const auto restore = RunCommand({"backup", "restore", "电信 一区_双线 一_角色.zip", "--version",
                                     versions[0]["time"].asString()});
    ASSERT_EQ(restore.code, 0) << restore.err;
    EXPECT_EQ(ReadAll(settings), "one");
}

TEST_F(BackupHistoryCli, SevenUploadsKeepTheNewestFiveVersions) {
    for (int n = 1; n <= 7; ++n) {
        WriteAll(UserData() / "A/Z1/S_R.dat.addon", "upload " + std::to_string(n));
        const auto upload = RunCommand({"backup", "upload", "A", "Z1", "S", "R"});
        ASSERT_EQ(upload.code, 0) << upload.err;
    }
    // Six copies were kept, one of each upload before the last; the oldest went.
    EXPECT_EQ(KeptAddons(), (std::vector<std::string>{"upload 2", "upload 3", "upload 4",
                                                      "upload 5", "upload 6"}));
    EXPECT_EQ(AddonIn(Cloud() / "Z1_S_R.zip"), "upload 7");
    const auto history = RunCommand({"backup", "history", "Z1_S_R.zip", "--json"});
    ASSERT_EQ(history.code, 0) << history.err;
    const Json::Value versions = JsonOf(history.out);
    ASSERT_EQ(versions.size(), 5u);
    for (Json::ArrayIndex i = 1; i < versions.size(); ++i)
        EXPECT_LT(versions[i - 1]["time"].asString(), versions[i]["time"].asString());
}

TEST_F(BackupHistoryCli, AFailureToKeepHistoryLeavesTheCloudBackupUnchanged) {
    ASSERT_EQ(UploadR("old").code, 0);
    const std::string old = ReadAll(Cloud() / "Z1_S_R.zip");
    // A file stands where the character's history folder would be: nothing can be kept.
    WriteAll(HistoryOf("Z1_S_R"), "in the way");
    const auto upload = UploadR("new");
    EXPECT_EQ(upload.code, 1);
    EXPECT_NE(upload.err.find("配置文件上传失败！"), std::string::npos) << upload.err;
    EXPECT_NE(upload.err.find("the backup in the cloud was left as it was"), std::string::npos)
        << upload.err;
    EXPECT_EQ(ReadAll(Cloud() / "Z1_S_R.zip"), old);
    EXPECT_EQ(ReadAll(HistoryOf("Z1_S_R")), "in the way");
    EXPECT_TRUE(fs::is_empty(s_home->DataHome() / "Orlenta/Zentavo")) << "staging files stay";

    fs::remove(HistoryOf("Z1_S_R"));
    ASSERT_EQ(UploadR("new").code, 0);
    EXPECT_EQ(KeptAddons(), std::vector<std::string>{"old"});
}

// The upload killed at each of its steps: the cloud backup is then the old one or the new
// one, and when it is the new one the old one is in the history. The next upload works.
TEST_F(BackupHistoryCli, KilledAtEachStepTheBackupIsOldOrNewAndNeverLost) {
    for (int step = 1; step <= 5; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        fs::remove_all(Cloud());
        fs::create_directories(Cloud());
        ASSERT_EQ(UploadR("old").code, 0);
        ::setenv("ZENTAVO_UPLOAD_STOP_AFTER", std::to_string(step).c_str(), 1);
        const auto killed = UploadR("new");
        ::unsetenv("ZENTAVO_UPLOAD_STOP_AFTER");
        EXPECT_EQ(killed.code, kKilled) << killed.err;

        const std::string now = AddonIn(Cloud() / "Z1_S_R.zip");
        EXPECT_EQ(now, step <= 3 ? "old" : "new");
        const auto kept = KeptAddons();
        if (now == "new")
            EXPECT_EQ(kept, std::vector<std::string>{"old"});
        else
            EXPECT_TRUE(kept.empty() || kept == std::vector<std::string>{"old"});

        const auto again = UploadR("newer");
        ASSERT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(AddonIn(Cloud() / "Z1_S_R.zip"), "newer");
        const auto after = KeptAddons();
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), now);
    }
    // A killed upload can leave its staged copy behind in the staging folder; it is a
    // temporary archive like the upload's own and holds nothing the cloud lost.
}
