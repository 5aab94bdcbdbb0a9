/*
 * Integration tests that run the backup command line through RunCommand against a fake cloud
 * folder and a fake game user-data folder. They check how characters are found and named, which
 * cloud files count as backups, and how control characters in names are escaped. They also cover
 * restore: round trips, hostile or conflicting archives, a held folder lock, the Windows
 * path-length limit and the login requirement. The fixture clears account folder A before and
 * after each test, so each test writes its own settings files.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>

#include "CliSession.h"
#include "FakeCloud.h"
#include "platform/Codec.h"
#include "platform/FolderLock.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

class BackupCli : public CloudGameTest {
protected:
    void SetUp() override {
        CloudGameTest::SetUp();
        fs::remove_all(UserData() / "A");
    }
    void TearDown() override { fs::remove_all(UserData() / "A"); }

    // Runs the JSON listing, expects exit code 0 and collects the name field of each array entry
    // in the command's own order, so callers that do not care about order sort the result first.
    static std::vector<std::string> ListedNames() {
        const auto listed = RunCommand({"backup", "list", "--json"});
        EXPECT_EQ(listed.code, 0) << listed.err;
        Json::Value root;
        std::istringstream in(listed.out);
        in >> root;
        std::vector<std::string> names;
        for (const auto& entry : root)
            names.push_back(entry["name"].asString());
        return names;
    }
};

bool HasLine(const std::string& text, const std::string& line) {
    // The leading newline lets the first line match, and the trailing one stops "A\tZ1\tS\tR" from
    // matching inside "A\tZ1\tS\tR_2"; the last line only matches when the output ends with a
    // newline.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

TEST_F(BackupCli, NamingOfCharactersAndTheirBackups) {
    WriteAll(UserData() / "A/Z1/S_R.dat.addon", "z1");
    WriteAll(UserData() / "A/Z1/S_R_2.dat.addon", "r2");
    WriteAll(UserData() / "A/X/Y/S_R.dat.addon", "nested");
    // A settings file sitting directly in the account folder, with no region folder between, is
    // expected to be left out of the scan, as the checks below on S_Q and Q show.
    WriteAll(UserData() / "A/S_Q.dat.addon", "no region level");
    // Dots must survive in every field: the stem splits into server 双线.一 and character 角色, just as
    // S_R_2 splits into S and R_2.
    WriteAll(UserData() / "A/电信.一区/双线.一_角色.dat.addon", "dotted");

    const auto scan = RunCommand({"backup", "scan"});
    ASSERT_EQ(scan.code, 0) << scan.err;
    // Each scan line holds account, region, server and character separated by tabs, with a nested
    // region written as X/Y.
    EXPECT_TRUE(HasLine(scan.out, "A\tZ1\tS\tR"));
    EXPECT_TRUE(HasLine(scan.out, "A\tZ1\tS\tR_2"));
    EXPECT_TRUE(HasLine(scan.out, "A\tX/Y\tS\tR"));
    EXPECT_TRUE(HasLine(scan.out, "A\t电信.一区\t双线.一\t角色"));
    EXPECT_EQ(scan.out.find("S_Q"), std::string::npos);
    EXPECT_EQ(scan.out.find("\tQ\n"), std::string::npos);

    struct Upload {
        std::vector<std::string> args;
        const char* remote;
    };
    // A remote name joins region, server and character with "_", and a "/" in the region becomes
    // "~", so X/Y gives X~Y_S_R.zip.
    const Upload uploads[] = {
        {{"A", "Z1", "S", "R"}, "Z1_S_R.zip"},
        {{"A", "Z1", "S", "R_2"}, "Z1_S_R_2.zip"},
        {{"A", "X/Y", "S", "R"}, "X~Y_S_R.zip"},
        {{"A", "电信.一区", "双线.一", "角色"}, "电信.一区_双线.一_角色.zip"},
    };
    for (const auto& u : uploads) {
        std::vector<std::string> args = {"backup", "upload"};
        args.insert(args.end(), u.args.begin(), u.args.end());
        const auto result = RunCommand(args);
        EXPECT_EQ(result.code, 0) << result.err;
        // Upload prints only the remote file name followed by a newline.
        EXPECT_EQ(result.out, std::string(u.remote) + "\n");
        EXPECT_TRUE(fs::exists(Cloud() / u.remote)) << u.remote;
    }
    // The nested region keeps the game's "\" in the entry names (GBK, as written).
    EXPECT_EQ(NamesOf(ReadZip(Cloud() / "X~Y_S_R.zip")),
              (std::vector<std::string>{R"(A/X\Y/)", R"(A/X\Y/S_R.dat.addon)"}));

    // Z1_S_R_2.zip has four parts and is not a backup the list shows.
    auto names = ListedNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"X~Y_S_R.zip", "Z1_S_R.zip",
                                               "电信.一区_双线.一_角色.zip"}));
    // The plain listing gives the file name, then the region with "/" restored, the server and the
    // character as tab-separated fields, followed by more fields.
    const auto list = RunCommand({"backup", "list"});
    EXPECT_NE(list.out.find("X~Y_S_R.zip\tX/Y\tS\tR\t"), std::string::npos) << list.out;

    // A character with no files makes upload exit with 1, while too few arguments make it exit
    // with 2.
    const auto unknown = RunCommand({"backup", "upload", "A", "Z9", "S", "R"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(RunCommand({"backup", "upload", "A"}).code, 2);
}

// Only Z1_S_R.zip is expected: Interface.zip has one part, a_b.zip has two, Z1_S_R_2.zip has four,
// Z1_S_R.ZIP has an uppercase suffix, Interface.xml is no zip, and x_y_z.zip is a folder.
TEST_F(BackupCli, ListingShowsOnlyBackups) {
    for (const char* name :
         {"Z1_S_R.zip", "Interface.zip", "Interface.xml", "a_b.zip", "Z1_S_R_2.zip", "Z1_S_R.ZIP"})
        WriteAll(Cloud() / name, "bytes");
    fs::create_directories(Cloud() / "x_y_z.zip");
    EXPECT_EQ(ListedNames(), std::vector<std::string>{"Z1_S_R.zip"});
}

// A cloud file name may hold any byte but "/"; a line break, a tab or a terminal escape in a
// backup's name must not forge a line or a field of the listing. --json keeps the name as it
// is, JSON-escaped.
TEST_F(BackupCli, ControlCharactersInNamesAreEscapedInTheListing) {
    // The name holds CR, LF, a tab, an ESC sequence and a DEL byte, all of which the plain listing
    // must neutralise.
    const std::string name = "A\r\nfake\tline_S\x1b[2J_R\x7f.zip";
    WriteAll(Cloud() / name, "bytes");

    const auto list = RunCommand({"backup", "list"});
    ASSERT_EQ(list.code, 0) << list.err;
    // The expected form writes \r, \n and \t as a backslash and a letter, and other control bytes
    // as \x with two uppercase hex digits.
    const std::string escapedName = "A\\r\\nfake\\tline_S\\x1B[2J_R\\x7F.zip";
    EXPECT_TRUE(list.out.starts_with(escapedName + "\tA\\r\\nfake\\tline\tS\\x1B[2J\tR\\x7F\t"))
        << list.out;
    // One newline and four tabs mean one row of five fields, so no raw newline or tab from the
    // name got through.
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1) << list.out;
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\t'), 4) << list.out;
    EXPECT_EQ(list.out.find('\x1b'), std::string::npos) << list.out;

    // The JSON listing gives back the name's original bytes.
    EXPECT_EQ(ListedNames(), std::vector<std::string>{name});
}

TEST_F(BackupCli, RoundTripIntoAFreshUserData) {
    // The explicit length 14 keeps the leading NUL in the string, so the round trip is checked
    // byte for byte on binary data followed by 50000 filler bytes.
    const std::string addon =
        std::string("\0\x01\x7F\xFE settings\r\n", 14) + std::string(50000, 'k');
    WriteAll(UserData() / "A/Z1/S_R.dat.addon", addon);
    WriteAll(UserData() / "A/Z1/S_R.dat", "dat bytes");
    ASSERT_EQ(RunCommand({"backup", "upload", "A", "Z1", "S", "R"}).code, 0);

    // The account folder is gone: the restore makes it again.
    fs::remove_all(UserData() / "A");
    const auto restore = RunCommand({"backup", "restore", "Z1_S_R.zip"});
    ASSERT_EQ(restore.code, 0) << restore.err;
    EXPECT_NE(restore.err.find("配置文件安装成功。"), std::string::npos);
    // TreeOf maps each relative path to its contents, with "<dir>" marking a folder, so the
    // restore must recreate folder Z1 and both files exactly.
    EXPECT_EQ(TreeOf(UserData() / "A"),
              (std::map<std::string, std::string>{
                  {"Z1", "<dir>"}, {"Z1/S_R.dat", "dat bytes"}, {"Z1/S_R.dat.addon", addon}}));
    // Only the restore's undo snapshot is kept; no staging file stays.
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(s_home->DataHome() / "Orlenta/Zentavo"))
        kept.push_back(e.path().filename().string());
    EXPECT_EQ(kept, std::vector<std::string>{"restore-undo"}) << "staging files stay";

    // An unknown backup name fails with 1, and deleting the only backup leaves the JSON listing
    // empty.
    EXPECT_EQ(RunCommand({"backup", "restore", "Z9_S_R.zip"}).code, 1);
    EXPECT_EQ(RunCommand({"backup", "delete", "Z1_S_R.zip"}).code, 0);
    EXPECT_TRUE(ListedNames().empty());
}

// The archive mixes a valid entry with entries that climb out through "..", once directly and once
// after a real folder name. The whole restore must be refused, so even the valid entry is not
// written and "mine" stays.
TEST_F(BackupCli, HostileArchiveNeverWritesOutsideUserData) {
    WriteAll(UserData() / "A/Z1/S_R.dat.addon", "mine");
    MakeZip(Cloud() / "Z1_S_R.zip", {{"A/Z1/S_R.dat.addon", "theirs"},
                                     {"../../../../evil.txt", "evil"},
                                     {"A/../../evil2.txt", "evil"}});
    const auto gameBefore = TreeOf(Game());
    const auto restore = RunCommand({"backup", "restore", "Z1_S_R.zip"});
    EXPECT_EQ(restore.code, 1);
    EXPECT_NE(restore.err.find("配置文件安装失败！"), std::string::npos);
    EXPECT_EQ(TreeOf(Game()), gameBefore);
    EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat.addon"), "mine");
    // The whole fake home is searched because where a raw "../../../.." path would land depends on
    // how deep the user-data folder is.
    for (const auto& e : fs::recursive_directory_iterator(s_home->Home()))
        EXPECT_NE(e.path().filename(), "evil.txt") << e.path();
    EXPECT_FALSE(fs::exists(Game().parent_path() / "evil2.txt"));
}

// The folder S_R.dat/keep stands where the archive has a file, so that entry cannot be written;
// the unchanged game tree shows the replaceable addon was not written either.
TEST_F(BackupCli, FailedRestoreKeepsTheSettingsItWasReplacing) {
    WriteAll(UserData() / "A/Z1/S_R.dat.addon", "mine");
    WriteAll(UserData() / "A/Z1/S_R.dat/keep", "a folder where the backup has a file");
    // S_R.dat.addon could be replaced, S_R.dat cannot: nothing is.
    MakeZip(Cloud() / "Z1_S_R.zip",
            {{"A/Z1/", "", true}, {"A/Z1/S_R.dat.addon", "theirs"}, {"A/Z1/S_R.dat", "file"}});
    const auto gameBefore = TreeOf(Game());
    const auto restore = RunCommand({"backup", "restore", "Z1_S_R.zip"});
    EXPECT_EQ(restore.code, 1);
    EXPECT_NE(restore.err.find("配置文件安装失败！"), std::string::npos);
    EXPECT_EQ(TreeOf(Game()), gameBefore);
}

TEST_F(BackupCli, RestoreWritesOnlyTheNamedCharacter) {
    WriteAll(UserData() / "A/Z1/S_R.dat.addon", "mine");
    WriteAll(UserData() / "A/Z1/S_Q.dat.addon", "another character");
    WriteAll(UserData() / "B/Z2/T_U.dat", "another account");
    MakeZip(Cloud() / "Z1_S_R.zip", {{"A/Z1/", "", true},
                                     {"A/Z1/S_R.dat.addon", "restored"},
                                     {"A/Z1/S_R.dat", "restored dat"},
                                     {"A/Z1/S_Q.dat.addon", "overwritten"},
                                     {"B/Z2/", "", true},
                                     {"B/Z2/T_U.dat", "overwritten"},
                                     {"top.dat", "at the top of userdata"}});
    auto expected = TreeOf(UserData());
    expected["A/Z1/S_R.dat.addon"] = "restored";
    expected["A/Z1/S_R.dat"] = "restored dat";
    const auto restore = RunCommand({"backup", "restore", "Z1_S_R.zip"});
    EXPECT_EQ(restore.code, 0) << restore.err;
    // The four ignored entries are A/Z1/S_Q.dat.addon, B/Z2/, B/Z2/T_U.dat and top.dat; the A/Z1/
    // folder entry belongs to the character and is not counted.
    EXPECT_NE(restore.err.find("ignored 4 entries that are not this character's"),
              std::string::npos)
        << restore.err;
    EXPECT_EQ(TreeOf(UserData()), expected);
    EXPECT_FALSE(fs::exists(UserData() / "top.dat"));
    // No staging folder of the restore may remain beside userdata after it succeeds.
    EXPECT_FALSE(fs::exists(Game() / "userdata.zentavo-restore"));
    // TearDown clears only account A, so account B is removed here.
    fs::remove_all(UserData() / "B");
}

TEST_F(BackupCli, SecondWriterOfTheGameFolderChangesNothing) {
    WriteAll(UserData() / "A/Z1/S_R.dat.addon", "mine");
    MakeZip(Cloud() / "Z1_S_R.zip", {{"A/Z1/S_R.dat.addon", "theirs"}});
    const auto before = TreeOf(Game());
    {
        // Holding the game folder's lock in the test makes the restore a second writer: it must
        // exit with 1 and change nothing, while the read-only scan still runs.
        const auto lock = platform::FolderLock::TryLock(Game());
        ASSERT_TRUE(lock);
        const auto restore = RunCommand({"backup", "restore", "Z1_S_R.zip"});
        EXPECT_EQ(restore.code, 1);
        EXPECT_NE(restore.err.find("another Zentavo operation is using this game folder"),
                  std::string::npos)
            << restore.err;
        EXPECT_NE(restore.err.find("另一个操作正在使用游戏目录，请稍后再试。"), std::string::npos);
        EXPECT_EQ(TreeOf(Game()), before);
        // Reading commands still work; the holder owns any interrupted restore.
        EXPECT_EQ(RunCommand({"backup", "scan"}).code, 0);
    }
    // Once the lock is released at the end of the scope, the same restore succeeds.
    EXPECT_EQ(RunCommand({"backup", "restore", "Z1_S_R.zip"}).code, 0);
    EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat.addon"), "theirs");
}

TEST_F(BackupCli, UploadAndRestoreAtTheLengthLimit) {
    // The game of the fake prefix is C:\Program Files (x86)\Kingsoft\JX3\bin\zhcn to Windows.
    const std::string windowsUserData = R"(C:\Program Files (x86)\Kingsoft\JX3\bin\zhcn\userdata)";
    // The Windows user-data path is 53 characters and the raw suffix is 17, so atLimit is 259 - 53
    // - 17 = 189. The Windows path of S_R.dat.addon is then 53 + 3 + 189 + 14 = 259 characters.
    const std::size_t atLimit =
        259 - windowsUserData.size() - std::string(R"(\A\\S_R.dat.addon)").size();
    const std::string region(atLimit, 'r');
    WriteAll(UserData() / "A" / region / "S_R.dat.addon", "addon at the limit");
    WriteAll(UserData() / "A" / region / "S_R.dat", "dat at the limit");
    // The local path is already longer than 259, so the check is against the Windows path and not
    // the host's.
    ASSERT_GT((UserData() / "A" / region / "S_R.dat.addon").native().size(), 259u);
    const auto upload = RunCommand({"backup", "upload", "A", region, "S", "R"});
    ASSERT_EQ(upload.code, 0) << upload.err;
    fs::remove_all(UserData() / "A");
    const auto restore = RunCommand({"backup", "restore", region + "_S_R.zip"});
    ASSERT_EQ(restore.code, 0) << restore.err;
    EXPECT_EQ(ReadAll(UserData() / "A" / region / "S_R.dat.addon"), "addon at the limit");
    EXPECT_EQ(ReadAll(UserData() / "A" / region / "S_R.dat"), "dat at the limit");

    // One more character makes the Windows path 260, so the upload must be refused and leave no
    // archive in the cloud.
    const std::string over = region + "r";
    WriteAll(UserData() / "A" / over / "S_R.dat.addon", "one character too many");
    const auto refused = RunCommand({"backup", "upload", "A", over, "S", "R"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("创建上传压缩文件失败。"), std::string::npos);
    EXPECT_NE(refused.err.find("longer than the 259 characters Windows allows"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(Cloud() / (over + "_S_R.zip")));
}

TEST_F(BackupCli, CommandsNeedALogin) {
    // After logout, both backup and saves commands fail with 1, and logging in again makes listing
    // work.
    const auto logout = RunCommand({"account", "logout"});
    ASSERT_EQ(logout.code, 0) << logout.err;
    EXPECT_EQ(RunCommand({"backup", "list"}).code, 1);
    EXPECT_EQ(RunCommand({"saves", "list"}).code, 1);
    ASSERT_EQ(RunCommand({"account", "login", "player"}).code, 0);
    EXPECT_EQ(RunCommand({"backup", "list"}).code, 0);
}
