// An install killed or failing at each of its steps, on one file system and with part of
// the destination on another: afterwards (and after the recovery that follows a crash) every
// file is entirely old or entirely new, all of them alike, and no work is left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "FakeCloud.h"
#include "backup/RestoreJournal.h"
#include "backup/SafeUnpack.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

// `mounted`: the account folder M lies on another file system (/dev/shm), reached through a
// link, as a folder mounted inside userdata would be.
class RestoreCrash : public ::testing::TestWithParam<bool> {
protected:
    // In the mounted case, the temporary folder and /dev/shm must have different device ids,
    // otherwise a rename between them cannot cross file systems and the test is skipped. A failed
    // stat also skips the test.
    void SetUp() override {
        if (GetParam()) {
            struct stat tmp {
            }, shm{};
            if (::stat(m_dir.Path().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 ||
                tmp.st_dev == shm.st_dev)
                GTEST_SKIP() << "no second file system at /dev/shm";
            // The name is taken from this fixture's temporary folder, and TearDown removes it.
            m_elsewhere = fs::path("/dev/shm") / m_dir.Path().filename();
        }
        // Compared with the old layout, A has both files replaced and B gains S_R.dat. C is a
        // whole new account folder and M gains S_R.dat. A/Z1/S_Other.dat is not in the archive and
        // must survive.
        MakeZip(Archive(), {{"A/Z1/", "", true},
                            {"A/Z1/S_R.dat.addon", "new addon"},
                            {"A/Z1/S_R.dat", "new dat"},
                            {"B/Z1/S_R.dat.addon", "new b addon"},
                            {"B/Z1/S_R.dat", "new b dat"},
                            {"C/Z1/S_R.dat.addon", "new c addon"},
                            {"M/Z1/S_R.dat.addon", "new m addon"},
                            {"M/Z1/S_R.dat", "new m dat"}});
    }
    // M's real files lie outside m_dir when mounted, so they are removed here. The error code
    // keeps an absent folder from throwing.
    void TearDown() override {
        std::error_code ec;
        if (!m_elsewhere.empty())
            fs::remove_all(m_elsewhere, ec);
    }

    fs::path Game() const { return m_dir / "game"; }
    fs::path Dest() const { return Game() / "userdata"; }
    fs::path Archive() const { return m_dir / "in.zip"; }

    // This runs before every attempt. remove_all deletes the link to M, not the folder it points
    // to, so M's real location is cleared on its own first.
    void LayOutOldFiles() {
        std::error_code ec;
        fs::remove_all(Game(), ec);
        WriteAll(Dest() / "A/Z1/S_R.dat.addon", "old addon");
        WriteAll(Dest() / "A/Z1/S_R.dat", "old dat");
        WriteAll(Dest() / "A/Z1/S_Other.dat", "someone else");
        WriteAll(Dest() / "B/Z1/S_R.dat.addon", "old b addon");
        const fs::path m = m_elsewhere.empty() ? Dest() / "M" : m_elsewhere / "M";
        fs::remove_all(m, ec);
        WriteAll(m / "Z1/S_R.dat.addon", "old m addon");
        // The link is made only after M's files are written at their real place, so the files are
        // reached only through it.
        if (!m_elsewhere.empty())
            fs::create_directory_symlink(m, Dest() / "M");
    }

    // The destination with the account folder M read through its link.
    Tree Now() const {
        // recursive_directory_iterator does not follow directory links by default, so the linked M
        // shows up as a single "<dir>" entry. The loop then walks M through its link and renames
        // its paths under "M/", so both parameters give the same shape.
        Tree tree = TreeOf(Dest());
        if (!m_elsewhere.empty()) {
            tree.erase("M");
            for (const auto& [rel, bytes] : TreeOf(Dest() / "M"))
                tree["M/" + rel] = bytes;
            tree["M"] = "<dir>";
        }
        return tree;
    }

    static Tree OldTree() {
        return {{"A", "<dir>"},
                {"A/Z1", "<dir>"},
                {"A/Z1/S_R.dat.addon", "old addon"},
                {"A/Z1/S_R.dat", "old dat"},
                {"A/Z1/S_Other.dat", "someone else"},
                {"B", "<dir>"},
                {"B/Z1", "<dir>"},
                {"B/Z1/S_R.dat.addon", "old b addon"},
                {"M", "<dir>"},
                {"M/Z1", "<dir>"},
                {"M/Z1/S_R.dat.addon", "old m addon"}};
    }
    static Tree NewTree() {
        // NewTree starts from OldTree, so S_Other.dat and the old files with no new version stay
        // as they were.
        Tree tree = OldTree();
        for (const auto& [rel, bytes] : Tree{{"A/Z1/S_R.dat.addon", "new addon"},
                                             {"A/Z1/S_R.dat", "new dat"},
                                             {"B/Z1/S_R.dat.addon", "new b addon"},
                                             {"B/Z1/S_R.dat", "new b dat"},
                                             {"C", "<dir>"},
                                             {"C/Z1", "<dir>"},
                                             {"C/Z1/S_R.dat.addon", "new c addon"},
                                             {"M/Z1/S_R.dat.addon", "new m addon"},
                                             {"M/Z1/S_R.dat", "new m dat"}})
            tree[rel] = bytes;
        return tree;
    }

    // Nothing of ours beside the destination (the work folder under any of its names) or
    // hidden inside it.
    void ExpectNoLeftovers(const std::string& when) const {
        // Any path holding "zentavo" counts as a leftover. That covers work folders beside
        // userdata and copies inside M, which is seen through its link.
        for (const auto& [rel, bytes] : TreeOf(Game()))
            EXPECT_EQ(rel.find("zentavo"), std::string::npos) << when << ": " << rel;
        for (const auto& [rel, bytes] : Now())
            EXPECT_EQ(rel.find("zentavo"), std::string::npos) << when << ": " << rel;
    }

    // Runs the install in a child process that dies at hook call `crashAt`; true when the
    // child got that far (false: the install finished before).
    bool CrashAt(int crashAt) const {
        // The install runs in a forked child, so _exit can stop it in mid-step, as a crash would,
        // without running any cleanup in this process.
        const pid_t pid = ::fork();
        if (pid == 0) {
            int calls = 0;
            // Each hook call is counted, and the child exits with 42 at call number crashAt. Every
            // other call returns true and lets the step go ahead.
            SetInstallStepHookForTesting([&] {
                if (++calls == crashAt)
                    ::_exit(42);
                return true;
            });
            const bool installed = InstallArchive(Archive(), Dest());
            ::_exit(installed ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        // Exit code 1 means InstallArchive returned false on its own, which no crash point should
        // cause.
        EXPECT_NE(WEXITSTATUS(status), 1) << "the install failed without a crash";
        // Exit code 0 means the install finished with fewer than crashAt hook calls, which ends
        // the caller's loop.
        return WEXITSTATUS(status) == 42;
    }

    TempDir m_dir;
    fs::path m_elsewhere;
};

} // namespace

TEST_P(RestoreCrash, KilledAtEveryStepEndsAllOldOrAllNewAfterRecovery) {
    int finished = 0, undone = 0, steps = 0;
    bool copiesBeside = false; // a crash left new or old copies beside the files on M
    // The loop raises the crash point until one install runs to its end without reaching it.
    for (int crashAt = 1;; ++crashAt) {
        LayOutOldFiles();
        if (!CrashAt(crashAt))
            break;
        ++steps;
        const std::string when = "killed at step " + std::to_string(crashAt);
        // A crash leaves the work folder either under its own name or renamed with ".finished".
        const bool workLeft = fs::exists(Game() / "userdata.zentavo-restore") ||
                              fs::exists(Game() / "userdata.zentavo-restore.finished");
        ASSERT_TRUE(workLeft) << when;
        // These copies are looked for before recovery, which must then remove them.
        for (const auto& [rel, bytes] : TreeOf(Dest() / "M/Z1"))
            copiesBeside = copiesBeside || rel.rfind(".zentavo-restore-", 0) == 0;
        const RecoveryResult recovered = RecoverInterruptedInstall(Dest());
        // Finished must give the whole new tree and Undone the whole old tree. Any other result
        // fails.
        if (recovered == RecoveryResult::Finished) {
            EXPECT_EQ(Now(), NewTree()) << when;
            ++finished;
        } else {
            EXPECT_EQ(recovered, RecoveryResult::Undone) << when;
            EXPECT_EQ(Now(), OldTree()) << when;
            ++undone;
        }
        ExpectNoLeftovers(when);
        // A second recovery must find nothing, so the first one left no state behind.
        EXPECT_EQ(RecoverInterruptedInstall(Dest()), RecoveryResult::NothingToDo) << when;
    }
    // The journal, 2 folders, 7 files prepared (4 old ones kept), the commit and 7 renames,
    // then the clean-up: recording the outcome, the copies beside files, the work folder. Up
    // to the commit the restore is undone; from the first rename on it is finished, also
    // when only the clean-up was left.
    EXPECT_EQ(steps, 21);
    // Journal 1, folders 2, files 7 and commit 1 make 11 crash points that are undone. 7 renames
    // and 3 clean-up steps make 10 that are finished.
    EXPECT_EQ(undone, 11);
    EXPECT_EQ(finished, 10);
    // Copies beside the files appear only when M is on another file system.
    EXPECT_EQ(copiesBeside, GetParam()) << "renames across file systems";
    // The last child ran without a crash, so this tree comes from a full install.
    EXPECT_EQ(Now(), NewTree()) << "the install that ran to its end";
    ExpectNoLeftovers("after the whole install");
}

TEST_P(RestoreCrash, FailureAtEveryStepPutsEverythingBack) {
    // 18 is 11 steps up to the commit plus 7 renames. Every one of them, when failing, must lead
    // back to the old tree.
    for (int failAt = 1; failAt <= 18; ++failAt) {
        LayOutOldFiles();
        int calls = 0;
        // The hook returns false at call failAt, which makes that step fail instead of killing the
        // process.
        SetInstallStepHookForTesting([&] { return ++calls != failAt; });
        std::string error;
        EXPECT_FALSE(InstallArchive(Archive(), Dest(), &error)) << failAt;
        // The lambda refers to this loop's locals, so it is cleared before they go out of scope.
        SetInstallStepHookForTesting(nullptr);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(Now(), OldTree()) << "failed at step " << failAt;
        ExpectNoLeftovers("failed at step " + std::to_string(failAt));
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RestoreCrash, ::testing::Values(false, true),
                         [](const auto& param) {
                             // false gives the one-file-system run and true the run with M mounted
                             // inside.
                             return param.param ? "MountInside" : "OneFileSystem";
                         });

TEST(RestoreRecovery, WorkLeftWhileUnpackingIsRemovedAndABusyFolderIsLeftAlone) {
    TempDir dir;
    const fs::path dest = dir / "game/userdata";
    WriteAll(dest / "A/Z1/S_R.dat", "old");
    // Killed while unpacking: new files in the work folder, no journal yet.
    WriteAll(dir / "game/userdata.zentavo-restore/new/A/Z1/S_R.dat", "half");
    {
        // The lock on the game folder makes the recovery report Busy and leave the work folder
        // untouched. The braces release the lock before the next call.
        const auto lock = platform::FolderLock::TryLock(dir / "game");
        ASSERT_TRUE(lock);
        EXPECT_EQ(RecoverInterruptedInstall(dest), RecoveryResult::Busy);
        EXPECT_TRUE(fs::exists(dir / "game/userdata.zentavo-restore"));
    }
    EXPECT_EQ(RecoverInterruptedInstall(dest), RecoveryResult::Undone);
    // Only the old file remains, and the half-written work folder is gone.
    EXPECT_EQ(TreeOf(dir / "game"), (Tree{{"userdata", "<dir>"},
                                          {"userdata/A", "<dir>"},
                                          {"userdata/A/Z1", "<dir>"},
                                          {"userdata/A/Z1/S_R.dat", "old"}}));
    EXPECT_EQ(RecoverInterruptedInstall(dest), RecoveryResult::NothingToDo);
}

// What an interrupted restore left, laid out by hand for each moment that matters: the
// recovery goes the way the journal (or the work folder's name) records, never the other.
TEST(RestoreRecovery, TheRecordedStageDecidesWhichWayTheRestoreGoes) {
    namespace journal = restorejournal;
    // FirstRenamed moves the first staged file over its target. FirstPutBack then moves the kept
    // copy back over it. All moves both staged files.
    enum class Moved { None, FirstRenamed, FirstPutBack, All };
    struct Case {
        const char* name;
        bool journalWritten;
        journal::Stage stage;
        Moved moved;
        const char* endedAs; // the work folder's later name, or nullptr
        RecoveryResult expected;
    };
    const Case cases[] = {
        {"killed while unpacking", false, journal::Stage::Prepared, Moved::None, nullptr,
         RecoveryResult::Undone},
        {"prepared", true, journal::Stage::Prepared, Moved::None, nullptr, RecoveryResult::Undone},
        {"committed, nothing renamed yet", true, journal::Stage::Committed, Moved::None, nullptr,
         RecoveryResult::Finished},
        {"committed, between the two renames", true, journal::Stage::Committed, Moved::FirstRenamed,
         nullptr, RecoveryResult::Finished},
        {"committed, every rename done", true, journal::Stage::Committed, Moved::All, nullptr,
         RecoveryResult::Finished},
        {"undoing after a failed rename", true, journal::Stage::Undoing, Moved::FirstRenamed,
         nullptr, RecoveryResult::Undone},
        {"undoing, killed after putting one back", true, journal::Stage::Undoing,
         Moved::FirstPutBack, nullptr, RecoveryResult::Undone},
        {"finished, cleaning up", true, journal::Stage::Committed, Moved::All, "finished",
         RecoveryResult::Finished},
        {"finished, cleaning up, journal already gone", false, journal::Stage::Committed,
         Moved::All, "finished", RecoveryResult::Finished},
        {"undone, cleaning up", true, journal::Stage::Prepared, Moved::None, "undone",
         RecoveryResult::Undone},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path dest = dir / "game/userdata";
        WriteAll(dest / "A/Z1/S_R.dat", "old dat");
        WriteAll(dest / "A/Z1/S_R.dat.addon", "old addon");
        journal::Journal record;
        record.stage = c.stage;
        record.items = {{"A/Z1/S_R.dat", true, false}, {"A/Z1/S_R.dat.addon", true, false}};
        const std::string fresh[] = {"new dat", "new addon"};
        // Each target gets new bytes at its staged path and a hard link to its current file at its
        // kept path. Once the staged file is renamed over the target, the old bytes stay reachable
        // through the kept path.
        for (std::size_t i = 0; i < record.items.size(); ++i) {
            const fs::path target = dest / record.items[i].target;
            WriteAll(journal::StagedPath(dest, record.items[i], i), fresh[i]);
            const fs::path kept = journal::KeptPath(dest, record.items[i], i);
            fs::create_directories(kept.parent_path());
            fs::create_hard_link(target, kept);
        }
        // Two cases write no journal: the work folder as unpacking leaves it, and a clean-up that
        // already removed the journal.
        if (c.journalWritten) {
            ASSERT_TRUE(journal::Save(dest, record)) << c.name;
        }
        // Renamed is 0 for None, 2 for All, and 1 otherwise.
        const std::size_t renamed = c.moved == Moved::None  ? 0
                                    : c.moved == Moved::All ? record.items.size()
                                                            : 1;
        for (std::size_t i = 0; i < renamed; ++i) {
            const fs::path target = dest / record.items[i].target;
            fs::rename(journal::StagedPath(dest, record.items[i], i), target);
            // The target holds the old bytes again, and the kept path is gone, as an undo would
            // leave them.
            if (c.moved == Moved::FirstPutBack)
                fs::rename(journal::KeptPath(dest, record.items[i], i), target);
        }
        // A renamed work folder records the outcome. The last case expects Undone even though its
        // journal says Prepared, so the folder's name is what decides.
        if (c.endedAs != nullptr)
            fs::rename(journal::WorkFolder(dest), std::string(c.endedAs) == "finished"
                                                      ? journal::FinishedFolder(dest)
                                                      : journal::UndoneFolder(dest));

        // The expected direction is checked through the contents of both files and through the
        // absence of any "zentavo" path under the game folder.
        EXPECT_EQ(RecoverInterruptedInstall(dest), c.expected) << c.name;
        const bool forward = c.expected == RecoveryResult::Finished;
        EXPECT_EQ(ReadAll(dest / "A/Z1/S_R.dat"), forward ? "new dat" : "old dat") << c.name;
        EXPECT_EQ(ReadAll(dest / "A/Z1/S_R.dat.addon"), forward ? "new addon" : "old addon")
            << c.name;
        for (const auto& [rel, bytes] : TreeOf(dir / "game"))
            EXPECT_EQ(rel.find("zentavo"), std::string::npos) << c.name << ": " << rel;
        EXPECT_EQ(RecoverInterruptedInstall(dest), RecoveryResult::NothingToDo) << c.name;
    }
}
