// Undoing restores from the command line: a backup restore or an add-on save restore followed
// by its undo gives back the files exactly as they were (files the restore made are gone),
// each undo uses its snapshot up so the next undoes the restore before, and only the newest
// five snapshots are kept.
#include <gtest/gtest.h>

#include "CliSession.h"
#include "FakeCloud.h"
#include "backup/RestoreUndo.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

bool Says(const CliResult& result, const std::string& text) {
    return result.err.find(text) != std::string::npos;
}

class RestoreUndo : public CloudGameTest {
protected:
    void SetUp() override {
        CloudGameTest::SetUp();
        fs::remove_all(UserData() / "A");
        fs::remove_all(StagingFolder() / kUndoFolderName);
    }
    void TearDown() override {
        fs::remove_all(UserData() / "A");
        for (const char* addon : {"Foo", "Bar"})
            fs::remove_all(Addons() / addon);
    }

    static fs::path StagingFolder() {
        const std::string out = RunCommand({"version"}).out;
        const std::string label = "staging folder: ";
        const std::size_t at = out.find(label);
        if (at == std::string::npos)
            return {};
        const std::size_t from = at + label.size();
        return out.substr(from, out.find('\n', from) - from);
    }
    static std::size_t SnapshotsOf(const fs::path& destination, const std::string& key) {
        return UndoSnapshots(UndoRootOf(StagingFolder()), destination, key).size();
    }
};

// Settings files with bytes a text copy would change.
std::string Bytes(const std::string& tag) {
    return std::string("\0\r\n\xff", 4) + tag + std::string(300, 'x');
}

} // namespace

TEST_F(RestoreUndo, BackupRestoreThenUndoGivesEveryFileBackByteForByte) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> before; // below userdata
        std::vector<ZipItem> archive;
        const char* backup;
        std::vector<std::string> character; // ACCOUNT REGION SERVER ROLE
        std::vector<std::string> made;      // below the account: only the restore made these
    };
    const Case cases[] = {
        {"one file replaced, one made",
         {{"A/Z1/S_R.dat", Bytes("old dat")}, {"A/Z1/other.txt", "the player's"}},
         {{"A/Z1/S_R.dat", Bytes("new dat")}, {"A/Z1/S_R.dat.addon", Bytes("new addon")}},
         "Z1_S_R.zip",
         {"A", "Z1", "S", "R"},
         {"Z1/S_R.dat.addon"}},
        {"a nested region's folders made",
         {{"A/Z1/keep.dat", "kept"}},
         {{"A/X\\Y/S_R.dat", Bytes("nested dat")}, {"A/X\\Y/S_R.dat.addon", Bytes("nested")}},
         "X~Y_S_R.zip",
         {"A", "X/Y", "S", "R"},
         {"X", "X/Y", "X/Y/S_R.dat", "X/Y/S_R.dat.addon"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(UserData() / "A");
        for (const auto& [name, bytes] : c.before)
            WriteAll(UserData() / name, bytes);
        const auto before = TreeOf(UserData() / "A");
        MakeZip(Cloud() / c.backup, c.archive);

        const auto restore = RunCommand({"backup", "restore", c.backup});
        ASSERT_EQ(restore.code, 0) << restore.err;
        const auto restored = TreeOf(UserData() / "A");
        for (const std::string& made : c.made)
            EXPECT_EQ(restored.count(made), 1u) << made;

        std::vector<std::string> undo = {"backup", "undo"};
        undo.insert(undo.end(), c.character.begin(), c.character.end());
        const auto undone = RunCommand(undo);
        ASSERT_EQ(undone.code, 0) << undone.err;
        EXPECT_TRUE(Says(undone, kUndoDoneText)) << undone.err;
        EXPECT_EQ(TreeOf(UserData() / "A"), before);

        // The snapshot is used up: there is nothing left to undo.
        const auto again = RunCommand(undo);
        EXPECT_EQ(again.code, 1);
        EXPECT_TRUE(Says(again, "nothing to undo")) << again.err;
        EXPECT_EQ(TreeOf(UserData() / "A"), before);
    }
}

TEST_F(RestoreUndo, SixRestoresKeepFiveSnapshotsUndoneNewestFirst) {
    const std::string key = CharacterUndoKey("A", "Z1", "S", "R");
    WriteAll(UserData() / "A/Z1/S_R.dat", "version 0");
    for (int v = 1; v <= 6; ++v) {
        MakeZip(Cloud() / "Z1_S_R.zip", {{"A/Z1/S_R.dat", "version " + std::to_string(v)}});
        const auto restore = RunCommand({"backup", "restore", "Z1_S_R.zip"});
        ASSERT_EQ(restore.code, 0) << restore.err;
        EXPECT_EQ(SnapshotsOf(UserData(), key), std::min(v, 5)) << "after restore " << v;
    }
    // Each undo goes one restore further back, down to the oldest snapshot kept.
    for (int v = 5; v >= 1; --v) {
        const auto undone = RunCommand({"backup", "undo", "A", "Z1", "S", "R"});
        ASSERT_EQ(undone.code, 0) << undone.err;
        EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat"), "version " + std::to_string(v));
        EXPECT_EQ(SnapshotsOf(UserData(), key), static_cast<std::size_t>(v - 1));
    }
    const auto none = RunCommand({"backup", "undo", "A", "Z1", "S", "R"});
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(Says(none, "nothing to undo")) << none.err;
    EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat"), "version 1");
}

TEST_F(RestoreUndo, UndoWithoutSnapshotChangesNothingAndFails) {
    WriteAll(UserData() / "A/Z1/S_R.dat", "mine");
    // Another character's snapshot is not this one's.
    MakeZip(Cloud() / "Z1_S_Q.zip", {{"A/Z1/S_Q.dat", "q"}});
    ASSERT_EQ(RunCommand({"backup", "restore", "Z1_S_Q.zip"}).code, 0);
    const auto before = TreeOf(UserData() / "A");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"backup", "undo", "A", "Z1", "S", "R"},
          {"backup", "undo", "B", "Z1", "S", "Q"},
          {"saves", "undo"}}) {
        const auto result = RunCommand(args);
        EXPECT_EQ(result.code, 1) << args[0] << " " << args[2];
        EXPECT_TRUE(Says(result, "nothing to undo")) << result.err;
        EXPECT_EQ(TreeOf(UserData() / "A"), before);
    }
    EXPECT_EQ(RunCommand({"backup", "undo", "A", "Z1"}).code, 2); // usage
}

TEST_F(RestoreUndo, AddonSaveRestoreThenUndoGivesTheFolderBack) {
    WriteAll(Addons() / "Foo/main.lua", Bytes("old foo"));
    WriteAll(Addons() / "Foo/mine.txt", "the player's");
    const auto before = TreeOf(Addons());
    MakeZip(Cloud() / "Interface.zip", {{"Foo/main.lua", Bytes("new foo")},
                                        {"Bar/", "", true},
                                        {"Bar/sub/bar.lua", Bytes("bar")}});
    const auto restore = RunCommand({"saves", "restore"});
    ASSERT_EQ(restore.code, 0) << restore.err;
    ASSERT_EQ(ReadAll(Addons() / "Bar/sub/bar.lua"), Bytes("bar"));
    EXPECT_EQ(SnapshotsOf(Addons(), kSavesUndoKey), 1u);

    const auto undone = RunCommand({"saves", "undo"});
    ASSERT_EQ(undone.code, 0) << undone.err;
    EXPECT_EQ(TreeOf(Addons()), before);
    EXPECT_FALSE(fs::exists(Addons() / "Bar"));
    EXPECT_EQ(SnapshotsOf(Addons(), kSavesUndoKey), 0u);

    const auto again = RunCommand({"saves", "undo"});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(Says(again, "nothing to undo")) << again.err;
}

// A file the restore made that the player has since replaced by a folder is left alone; the
// rest of the undo goes through.
TEST_F(RestoreUndo, AFolderWhereTheRestoreMadeAFileIsLeftAlone) {
    WriteAll(UserData() / "A/Z1/S_R.dat", "old");
    MakeZip(Cloud() / "Z1_S_R.zip", {{"A/Z1/S_R.dat", "new"}, {"A/Z1/S_R.dat.addon", "made"}});
    ASSERT_EQ(RunCommand({"backup", "restore", "Z1_S_R.zip"}).code, 0);
    fs::remove(UserData() / "A/Z1/S_R.dat.addon");
    WriteAll(UserData() / "A/Z1/S_R.dat.addon/inside", "the player's");
    const auto undone = RunCommand({"backup", "undo", "A", "Z1", "S", "R"});
    ASSERT_EQ(undone.code, 0) << undone.err;
    EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat"), "old");
    EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat.addon/inside"), "the player's");
}
