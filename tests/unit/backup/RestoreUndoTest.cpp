// Undo snapshots kept by installs: one per character a backup holds, none left by an install
// that failed at any step, and undone through files on another file system too.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "FakeCloud.h"
#include "backup/RestoreUndo.h"
#include "backup/SafeUnpack.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

class RestoreUndoUnit : public ::testing::Test {
protected:
    fs::path Dest() const { return m_dir / "game/userdata"; }
    fs::path Root() const { return m_dir / "data/restore-undo"; }
    fs::path Archive() const { return m_dir / "in.zip"; }

    bool Install(std::string* error = nullptr) {
        UndoSnapshotTaker keeper(Root(), CharacterUndoKeyOfFile);
        InstallReport report;
        const auto lock = LockGameFolderOf(Dest());
        EXPECT_TRUE(lock.has_value());
        const bool installed = InstallArchive(Archive(), Dest(), EntrySelector(), &keeper, report);
        if (error)
            *error = report.error;
        return installed;
    }
    // Every snapshot below the undo root (<destination>/<key>/<snapshot>), hidden ones
    // (partial or being dropped) included.
    std::vector<std::string> UndoEntries() const {
        std::vector<std::string> found;
        if (!fs::exists(Root()))
            return found;
        for (const auto& e : fs::recursive_directory_iterator(Root())) {
            const fs::path rel = e.path().lexically_relative(Root());
            if (std::distance(rel.begin(), rel.end()) == 3)
                found.push_back(e.path().filename().string());
        }
        return found;
    }

    TempDir m_dir;
};

} // namespace

TEST_F(RestoreUndoUnit, ABackupOfTwoAccountsIsKeptAndUndoneForBoth) {
    WriteAll(Dest() / "A/Z1/S_R.dat", "old a");
    WriteAll(Dest() / "A/Z1/S_Q.dat", "another character");
    const Tree before = TreeOf(Dest());
    MakeZip(Archive(), {{"A/Z1/S_R.dat", "new a"},
                        {"A/Z1/S_R.dat.addon", "new a addon"},
                        {"B/Z1/S_R.dat", "new b"}});
    ASSERT_TRUE(Install());
    EXPECT_EQ(UndoSnapshots(Root(), Dest(), "A/Z1/S_R").size(), 1u);
    EXPECT_EQ(UndoSnapshots(Root(), Dest(), "B/Z1/S_R").size(), 1u);
    EXPECT_EQ(LastRestoredCharacterKeys(Root(), Dest(), "Z1", "S", "R"),
              (std::vector<std::string>{"A/Z1/S_R", "B/Z1/S_R"}));
    EXPECT_TRUE(LastRestoredCharacterKeys(Root(), Dest(), "Z1", "S", "Q").empty());
    EXPECT_TRUE(LastRestoredCharacterKeys(Root(), Dest(), "Z2", "S", "R").empty());
    EXPECT_TRUE(
        LastRestoredCharacterKeys(Root(), m_dir / "other/userdata", "Z1", "S", "R").empty());

    RecordingStatus status;
    EXPECT_EQ(UndoLastCharacterRestore(Root(), Dest(), "Z1", "S", "R", status), UndoResult::Undone);
    EXPECT_EQ(status.texts, (std::vector<std::string>{"开始撤销还原...", kUndoDoneText}));
    EXPECT_EQ(TreeOf(Dest()), before);
    EXPECT_EQ(UndoEntries(), std::vector<std::string>{});

    RecordingStatus none;
    EXPECT_EQ(UndoLastCharacterRestore(Root(), Dest(), "Z1", "S", "R", none),
              UndoResult::NothingToUndo);
    EXPECT_EQ(none.texts, (std::vector<std::string>{"开始撤销还原...", kNothingToUndoText}));
}

// An install made to fail at each of its steps (the snapshot's copies and manifest, the
// journal, the snapshot put in place, each file prepared, the commit mark, each rename) puts
// every file back and keeps no snapshot, complete or partial.
TEST_F(RestoreUndoUnit, AnInstallFailingAtAnyStepKeepsNoSnapshot) {
    MakeZip(Archive(), {{"A/Z1/S_R.dat", "new"}, {"A/Z1/S_R.dat.addon", "new addon"}});
    int failAt = 1;
    for (;; ++failAt) {
        fs::remove_all(m_dir / "game");
        WriteAll(Dest() / "A/Z1/S_R.dat", "old");
        const Tree before = TreeOf(Dest());
        int step = 0;
        SetInstallStepHookForTesting([&] { return ++step != failAt; });
        const bool installed = Install();
        SetInstallStepHookForTesting(nullptr);
        if (installed)
            break;
        EXPECT_EQ(TreeOf(Dest()), before) << "failed at step " << failAt;
        EXPECT_EQ(UndoEntries(), std::vector<std::string>{}) << "failed at step " << failAt;
    }
    // 1 copy, the manifest, the journal, the rename into place, 2 prepared, the commit mark
    // and 2 renames could fail.
    EXPECT_EQ(failAt, 10);
    EXPECT_EQ(UndoEntries(), std::vector<std::string>{"00000001"});
}

// An account folder mounted from another file system: its old files are kept beside them
// during the undo, which still removes what the restore made.
TEST_F(RestoreUndoUnit, UndoReachesIntoAFolderOnAnotherFileSystem) {
    struct stat tmp {
    }, shm{};
    if (::stat(m_dir.Path().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        tmp.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const fs::path elsewhere = fs::path("/dev/shm") / ("undo-" + m_dir.Path().filename().string());
    WriteAll(elsewhere / "Z1/S_R.dat", "old m");
    fs::create_directories(Dest());
    fs::create_directory_symlink(elsewhere, Dest() / "M");
    MakeZip(Archive(), {{"M/Z1/S_R.dat", "new m"}, {"M/Z1/S_R.dat.addon", "new m addon"}});
    ASSERT_TRUE(Install());
    ASSERT_EQ(ReadAll(elsewhere / "Z1/S_R.dat.addon"), "new m addon");
    std::string why;
    EXPECT_EQ(UndoLastRestore(Root(), Dest(), "M/Z1/S_R", &why), UndoResult::Undone) << why;
    EXPECT_EQ(ReadAll(elsewhere / "Z1/S_R.dat"), "old m");
    EXPECT_FALSE(fs::exists(elsewhere / "Z1/S_R.dat.addon"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(elsewhere / "Z1"))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"S_R.dat"}) << "copies beside the files stay";
    fs::remove_all(elsewhere);
}
