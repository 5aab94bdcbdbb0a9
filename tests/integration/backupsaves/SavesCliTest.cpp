/*
 * Drives the saves subcommands (scan, upload, list, restore) against a fake cloud folder and
 * add-on folders that SetUp writes before each test. Upload writes a list file, which is compared
 * byte for byte with a fixture, plus a zip of the chosen folders. List reads the list file back,
 * and restore unpacks the zip into the add-on folder. Foo's info.ini is GBK with CRLF line ends,
 * while Raid's is UTF-8 with a byte-order mark and XML-special characters, so one run checks both
 * decodings and the escaping.
 */
#include <gtest/gtest.h>

#include "CliSession.h"
#include "FakeCloud.h"
#include "platform/Codec.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

// Fixtures are read from the SAVES_FIXTURES directory, a path the build supplies as a macro.
std::string Fixture(const char* name) {
    return ReadAll(fs::path(SAVES_FIXTURES) / name);
}

class SavesCli : public CloudGameTest {
protected:
    void SetUp() override {
        CloudGameTest::SetUp();
        // Utf8ToGbk's result is dereferenced without a check, so this text must convert.
        WriteAll(Addons() / "Foo/info.ini",
                 *platform::Utf8ToGbk("[Foo]\r\nname=甲\r\ndesc=乙\r\n"));
        WriteAll(Addons() / "Foo/main.lua", "print('foo')");
        // The explicit length keeps the leading NUL byte, which a C-string constructor would stop
        // at.
        WriteAll(Addons() / "Foo/img/icon.tga", std::string("\0\x01tga", 5));
        WriteAll(Addons() / "Raid/info.ini",
                 "\xEF\xBB\xBF[Raid]\nname=战斗 & 团队\ndesc=<b> \"团\"\n");
        WriteAll(Addons() / "Raid/raid.lua", "-- raid");
    }
    void TearDown() override {
        fs::remove_all(Addons() / "Foo");
        fs::remove_all(Addons() / "Raid");
    }
};

} // namespace

TEST_F(SavesCli, UploadedListFileMatchesTheFixtureByteForByte) {
    const auto scan = RunCommand({"saves", "scan"});
    ASSERT_EQ(scan.code, 0) << scan.err;
    // Scan prints one line per add-on: folder, title and description, tab-separated, with the GBK
    // file decoded to UTF-8.
    EXPECT_NE(scan.out.find("Foo\t甲\t乙\n"), std::string::npos) << scan.out;

    const auto upload = RunCommand({"saves", "upload", "Foo", "Raid"});
    ASSERT_EQ(upload.code, 0) << upload.err;
    EXPECT_EQ(upload.out, "Foo\nRaid\n");
    EXPECT_EQ(ReadAll(Cloud() / "Interface.xml"), Fixture("Interface.xml"));
    const auto names = NamesOf(ReadZip(Cloud() / "Interface.zip"));
    ASSERT_FALSE(names.empty());
    // The first zip entry is the Foo folder itself, before any of its files.
    EXPECT_EQ(names[0], "Foo");
    EXPECT_NE(std::find(names.begin(), names.end(), "Foo/img/icon.tga"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Raid"), names.end());

    const auto list = RunCommand({"saves", "list"});
    ASSERT_EQ(list.code, 0) << list.err;
    // List prints title and description per saved add-on, with &, < and quotes given back as plain
    // characters.
    EXPECT_EQ(list.out, "甲\t乙\n战斗 & 团队\t<b> \"团\"\n");

    EXPECT_EQ(RunCommand({"saves", "upload", "NoSuchAddon"}).code, 1);
}

// The saved list file comes from the cloud folder, which anyone holding the account can
// fill: a line break or tab in an add-on's name or description must not forge lines or fields.
TEST_F(SavesCli, ControlCharactersInTheSavedListAreEscaped) {
    // The entity references put CR, LF and a tab into attribute values, and a backslash sits
    // before the closing quote of the first description.
    WriteAll(Cloud() / "Interface.xml",
             "<?xml version=\"1.0\"?>\n<interface>\n"
             "\t<addon name=\"Evil&#13;&#10;Fake\" desc=\"one&#9;two\\\" />\n"
             "\t<addon name=\"Plain\" desc=\"ok&#155;2J\" />\n</interface>\n");
    const auto list = RunCommand({"saves", "list"});
    ASSERT_EQ(list.code, 0) << list.err;
    // U+009B is a terminal's one-byte CSI.
    EXPECT_EQ(list.out, "Evil\\r\\nFake\tone\\ttwo\\\\\nPlain\tok\\u009B2J\n");
}

TEST_F(SavesCli, EmptySaveReplacesThePreviousOne) {
    ASSERT_EQ(RunCommand({"saves", "upload", "Foo"}).code, 0);
    // --none uploads an empty save that overwrites the earlier Foo save.
    const auto none = RunCommand({"saves", "upload", "--none"});
    ASSERT_EQ(none.code, 0) << none.err;
    EXPECT_EQ(ReadAll(Cloud() / "Interface.xml"), Fixture("InterfaceEmpty.xml"));
    // A zip with no entries holds only its 22-byte end-of-central-directory record.
    EXPECT_EQ(fs::file_size(Cloud() / "Interface.zip"), 22u);
    const auto list = RunCommand({"saves", "list"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out, "");

    const auto before = TreeOf(Addons());
    // Restoring the empty save succeeds and touches no add-on folder.
    EXPECT_EQ(RunCommand({"saves", "restore"}).code, 0);
    EXPECT_EQ(TreeOf(Addons()), before);
}

TEST_F(SavesCli, RestoreBringsBackTheSavedAddons) {
    ASSERT_EQ(RunCommand({"saves", "upload", "Foo", "Raid"}).code, 0);
    const auto foo = TreeOf(Addons() / "Foo");
    const auto raid = TreeOf(Addons() / "Raid");
    fs::remove_all(Addons() / "Foo");
    // Raid gets one changed file and one file of the player's; the expected tree below shows the
    // restore overwrites the first and keeps the second.
    WriteAll(Addons() / "Raid/raid.lua", "changed");
    WriteAll(Addons() / "Raid/mine.lua", "stays");

    const auto restore = RunCommand({"saves", "restore"});
    ASSERT_EQ(restore.code, 0) << restore.err;
    EXPECT_NE(restore.err.find("插件安装完成。"), std::string::npos);
    EXPECT_EQ(TreeOf(Addons() / "Foo"), foo);
    auto expected = raid;
    expected["mine.lua"] = "stays";
    EXPECT_EQ(TreeOf(Addons() / "Raid"), expected);
}

TEST_F(SavesCli, HostilePackageNeverWritesOutsideTheAddonFolder) {
    WriteAll(Cloud() / "Interface.xml", Fixture("InterfaceEmpty.xml"));
    // Two entries climb out of the add-on folder with "..".
    MakeZip(Cloud() / "Interface.zip", {{"Foo/main.lua", "replaced"},
                                        {"../userdata/evil.dat.addon", "evil"},
                                        {"../../evil.txt", "evil"}});
    const auto before = TreeOf(Game());
    const auto restore = RunCommand({"saves", "restore"});
    EXPECT_EQ(restore.code, 1);
    EXPECT_NE(restore.err.find("插件包解压失败！"), std::string::npos);
    EXPECT_EQ(restore.err.find("插件安装完成。"), std::string::npos);
    // The whole game tree is unchanged, Foo/main.lua included, so the package is refused before
    // any entry is written.
    EXPECT_EQ(TreeOf(Game()), before);
    EXPECT_FALSE(fs::exists(Game().parent_path() / "evil.txt"));
}
