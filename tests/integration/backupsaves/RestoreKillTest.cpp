// Real `zentavo-cli backup restore` processes killed with SIGKILL at random moments, each
// followed by the next command, which settles what the killed one left: every character's
// pair of settings files must then be entirely old or entirely new, and nothing of ours may
// stay in the game folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include "CliSession.h"
#include "FakeCloud.h"
#include "backup/RestoreUndo.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 60;
// Many characters, so that the renames that commit a restore take long enough to be hit.
constexpr int kAccounts = 100;

std::string Account(int n) {
    return "Acct" + std::to_string(n);
}

// Settings large enough that unpacking and placing take a while, so kills land inside them.
std::string Settings(const std::string& tag, std::size_t size) {
    std::string text;
    while (text.size() < size)
        text += tag + " " + std::to_string(text.size()) + "\n";
    return text;
}

// Starts zentavo-cli with `args` and, besides the test's own environment, `env`; its error
// stream goes to `errFile`.
pid_t Start(const std::vector<std::string>& args, const fs::path& errFile,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> all = {ZENTAVO_CLI_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [name, value] : env)
            ::setenv(name.c_str(), value.c_str(), 1);
        const int out = ::open("/dev/null", O_WRONLY);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

class RestoreKill : public CloudGameTest {
protected:
    void TearDown() override {
        for (int a = 0; a < kAccounts; ++a)
            fs::remove_all(UserData() / Account(a));
    }

    static std::string Old(int a, const char* kind) {
        return Settings("old " + Account(a) + kind, 3000);
    }
    static std::string New(int a, const char* kind) {
        return Settings("new " + Account(a) + kind, 3000);
    }
    fs::path Journal() const { return Game() / "userdata.zentavo-restore/journal.json"; }

    // Waits until the restore has written its journal (it is about to change files) or has
    // ended; true in the first case.
    bool WaitForJournal(pid_t pid) const {
        const auto limit = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < limit) {
            if (fs::exists(Journal()))
                return true;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                m_reaped = true;
                return false;
            }
        }
        return false;
    }
    mutable bool m_reaped = false;

    void LayOutOld() {
        for (int a = 0; a < kAccounts; ++a) {
            WriteAll(UserData() / Account(a) / "Z1/S_R.dat.addon", Old(a, "addon"));
            WriteAll(UserData() / Account(a) / "Z1/S_R.dat", Old(a, "dat"));
            WriteAll(UserData() / Account(a) / "Z1/S_Q.dat.addon", "another character");
        }
    }

    // Files and folders of ours: the work folder, hidden names, unpacking leftovers.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(Game())) {
            const std::string name = e.path().filename().string();
            if (name.front() == '.' || name.find("zentavo") != std::string::npos)
                found.push_back(e.path().lexically_relative(Game()).string());
        }
        return found;
    }
};

} // namespace

TEST_F(RestoreKill, KilledRestoresEndAllOldOrAllNewAfterTheNextCommand) {
    std::vector<ZipItem> entries;
    for (int a = 0; a < kAccounts; ++a) {
        entries.push_back({Account(a) + "/Z1/", "", true});
        entries.push_back({Account(a) + "/Z1/S_R.dat.addon", New(a, "addon")});
        entries.push_back({Account(a) + "/Z1/S_R.dat", New(a, "dat")});
        entries.push_back({Account(a) + "/Z1/S_Q.dat.addon", "not this character's"});
    }
    MakeZip(Cloud() / "Z1_S_R.zip", entries);
    TempDir logs;

    // One run to its end gives the spans the kills are spread over: the whole run, and the
    // part from the journal on, where files change.
    LayOutOld();
    const auto start = Clock::now();
    const pid_t full = Start({"backup", "restore", "Z1_S_R.zip"}, logs / "full.err");
    ASSERT_TRUE(WaitForJournal(full));
    const auto changing = Clock::now();
    ASSERT_EQ(Wait(full), 0) << ReadAll(logs / "full.err");
    const auto end = Clock::now();
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    const auto span = duration_cast<microseconds>(end - start).count();
    const auto changeSpan = duration_cast<microseconds>(end - changing).count();
    for (int a = 0; a < kAccounts; ++a)
        ASSERT_EQ(ReadAll(UserData() / Account(a) / "Z1/S_R.dat"), New(a, "dat"));

    std::mt19937 random(20261214);
    std::uniform_int_distribution<long> anyTime(0, span * 11 / 10);
    std::uniform_int_distribution<long> whileChanging(0, changeSpan);
    int killed = 0, finishedOnTheirOwn = 0, finishedByRecovery = 0, undoneByRecovery = 0;
    int checked = 0, allOld = 0, allNew = 0, neither = 0;
    for (int run = 0; run < kRuns; ++run) {
        LayOutOld();
        const pid_t pid = Start({"backup", "restore", "Z1_S_R.zip"}, logs / "restore.err");
        // Every other run is killed at any moment, the rest while files change.
        m_reaped = false;
        if (run % 2 == 0 || WaitForJournal(pid))
            std::this_thread::sleep_for(
                microseconds(run % 2 == 0 ? anyTime(random) : whileChanging(random)));
        int code = 0;
        if (!m_reaped) {
            ::kill(pid, SIGKILL);
            code = Wait(pid);
        }
        killed += code == -SIGKILL;
        finishedOnTheirOwn += code == 0;

        // The next command settles what the killed one left.
        ASSERT_EQ(Wait(Start({"backup", "scan"}, logs / "scan.err")), 0);
        const std::string recovery = ReadAll(logs / "scan.err");
        const bool saidFinished = recovery.find("finished a restore") != std::string::npos;
        const bool saidUndone = recovery.find("undid a restore") != std::string::npos;
        finishedByRecovery += saidFinished;
        undoneByRecovery += saidUndone;
        EXPECT_FALSE(saidFinished && saidUndone) << "run " << run << ": " << recovery;

        for (int a = 0; a < kAccounts; ++a) {
            const fs::path folder = UserData() / Account(a) / "Z1";
            const std::string addon = ReadAll(folder / "S_R.dat.addon");
            const std::string dat = ReadAll(folder / "S_R.dat");
            ++checked;
            if (addon == Old(a, "addon") && dat == Old(a, "dat"))
                ++allOld;
            else if (addon == New(a, "addon") && dat == New(a, "dat"))
                ++allNew;
            else
                ++neither;
            // The message names the way the restore went.
            if (saidFinished) {
                EXPECT_EQ(dat, New(a, "dat")) << "run " << run << " said finished";
            }
            if (saidUndone) {
                EXPECT_EQ(dat, Old(a, "dat")) << "run " << run << " said undone";
            }
            EXPECT_EQ(ReadAll(folder / "S_Q.dat.addon"), "another character") << "run " << run;
        }
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << "run " << run;
    }
    std::cout << "restore kill test: " << kRuns << " runs (" << killed << " killed, "
              << finishedOnTheirOwn << " finished before the kill; the next command finished "
              << finishedByRecovery << " and undid " << undoneByRecovery << "), " << checked
              << " characters checked: " << allOld << " all old, " << allNew << " all new, "
              << neither << " neither (a whole restore took " << span / 1000
              << " ms, changing files " << changeSpan / 1000 << " ms of it)\n";
    RecordProperty("characters_checked", checked);
    RecordProperty("neither_old_nor_new", neither);
    EXPECT_EQ(neither, 0);
    EXPECT_EQ(checked, kRuns * kAccounts);
    EXPECT_GT(killed, 0);
}

// A restore stopped dead (SIGKILL) at each of its steps, from the journal to the end of the
// clean-up, followed by one of the commands that read or start the game. That command settles
// the restore before anything else: every file is then old or new, all alike, its message names
// the way the restore went (undone up to the commit mark, finished from there on, also when only
// the clean-up was left), the game starts on settled files only, and nothing of the restore
// stays behind. Once for a backup restore into userdata, once for an add-on save restored into
// Interface.
struct RestoredFile {
    fs::path path;
    std::string before;
    std::string after;
};

void KillAtEveryStep(const std::vector<std::string>& restore,
                     const std::vector<RestoredFile>& files, int commitMark, int steps,
                     const fs::path& wine,
                     const std::function<std::vector<std::string>()>& leftovers) {
    TempDir logs;
    const std::vector<std::vector<std::string>> nextCommands = {
        {"game", "start"},  {"game", "show"},   {"backup", "list"},
        {"backup", "scan"}, {"addons", "list"}, {"saves", "scan"}};
    int step = 1;
    for (;; ++step) {
        const std::string when = restore[0] + " restore killed at step " + std::to_string(step);
        for (const RestoredFile& file : files)
            WriteAll(file.path, file.before);
        const int code = Wait(Start(restore, logs / "restore.err",
                                    {{"ZENTAVO_RESTORE_STOP_AFTER", std::to_string(step)}}));
        if (code == 0)
            break; // the restore has fewer steps: it ran to its end
        ASSERT_EQ(code, -SIGKILL) << when << ": " << ReadAll(logs / "restore.err");
        ASSERT_FALSE(leftovers().empty()) << when;

        const auto& command = nextCommands[step % nextCommands.size()];
        const int next = Wait(Start(command, logs / "next.err", {{"ZENTAVO_WINE", wine.string()}}));
        const std::string said = ReadAll(logs / "next.err");
        EXPECT_EQ(next, 0) << when << ", then " << command[0] << " " << command[1] << ": " << said;
        const bool forward = step > commitMark;
        EXPECT_NE(said.find(forward ? "finished a restore" : "undid a restore"), std::string::npos)
            << when << ": " << said;
        EXPECT_EQ(said.find(forward ? "undid a restore" : "finished a restore"), std::string::npos)
            << when << ": " << said;
        for (const RestoredFile& file : files)
            EXPECT_EQ(ReadAll(file.path), forward ? file.after : file.before)
                << when << ": " << file.path;
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << when;
    }
    EXPECT_EQ(step, steps + 1) << "every step was a kill point";
}

TEST_F(RestoreKill, EveryKillPointIsSettledByTheNextCommandTheWayTheJournalSays) {
    constexpr int kCharacters = 3;
    std::vector<ZipItem> entries;
    std::vector<RestoredFile> files;
    for (int a = 0; a < kCharacters; ++a) {
        for (const auto& [kind, name] : {std::pair{"addon", "S_R.dat.addon"}, {"dat", "S_R.dat"}}) {
            entries.push_back({Account(a) + "/Z1/" + name, New(a, kind)});
            files.push_back({UserData() / Account(a) / "Z1" / name, Old(a, kind), New(a, kind)});
        }
    }
    MakeZip(Cloud() / "Z1_S_R.zip", entries);
    // The undo snapshot of each of the 3 characters (its 2 files copied, its manifest), the
    // journal, the 3 snapshots renamed into place, 6 files prepared (their old versions kept),
    // the commit mark, 6 renames and the 3 steps of the clean-up.
    KillAtEveryStep({"backup", "restore", "Z1_S_R.zip"}, files, 20, 29,
                    s_home->WinePrefix() / "fake-wine", [this] { return Leftovers(); });
}

TEST_F(RestoreKill, EveryKillPointOfAnAddonSaveRestoreIsSettledTheSameWay) {
    std::vector<ZipItem> entries;
    std::vector<RestoredFile> files;
    for (const char* addon : {"KillTestA", "KillTestB"}) {
        for (const char* file : {"main.lua", "data.txt"}) {
            const std::string name = std::string(addon) + "/" + file;
            entries.push_back({name, Settings("new " + name, 2000)});
            files.push_back(
                {Addons() / name, Settings("old " + name, 2000), Settings("new " + name, 2000)});
        }
    }
    MakeZip(Cloud() / "Interface.zip", entries);
    // The undo snapshot (4 files copied, its manifest), the journal, the snapshot renamed into
    // place, 4 files prepared, the commit mark, 4 renames, the clean-up.
    KillAtEveryStep({"saves", "restore"}, files, 12, 19, s_home->WinePrefix() / "fake-wine",
                    [this] { return Leftovers(); });
    for (const char* addon : {"KillTestA", "KillTestB"})
        fs::remove_all(Addons() / addon);
}

// A Ctrl-C or SIGTERM that arrives while the restored files are being put in place does not
// cut the restore short: it completes, says so and exits 0, and nothing is left to settle.
TEST_F(RestoreKill, ASignalWhileFilesArePlacedLetsTheRestoreCompleteWithExitZero) {
    MakeZip(Cloud() / "Z1_S_R.zip", {{Account(0) + "/Z1/S_R.dat.addon", New(0, "addon")},
                                     {Account(0) + "/Z1/S_R.dat", New(0, "dat")}});
    TempDir logs;
    for (const char* signal : {"TERM", "INT"}) {
        // The journal (after the snapshot's 2 copies and manifest), the commit mark, a rename,
        // the clean-up.
        for (const int step : {4, 8, 9, 12}) {
            WriteAll(UserData() / Account(0) / "Z1/S_R.dat.addon", Old(0, "addon"));
            WriteAll(UserData() / Account(0) / "Z1/S_R.dat", Old(0, "dat"));
            const std::string when =
                std::string("SIG") + signal + " at step " + std::to_string(step);
            const int code = Wait(Start({"backup", "restore", "Z1_S_R.zip"}, logs / "restore.err",
                                        {{"ZENTAVO_RESTORE_STOP_AFTER", std::to_string(step)},
                                         {"ZENTAVO_RESTORE_STOP_SIGNAL", signal}}));
            const std::string said = ReadAll(logs / "restore.err");
            EXPECT_EQ(code, 0) << when << ": " << said;
            EXPECT_NE(said.find("配置文件安装成功。"), std::string::npos) << when << ": " << said;
            EXPECT_EQ(said.find("interrupted"), std::string::npos) << when << ": " << said;
            EXPECT_EQ(ReadAll(UserData() / Account(0) / "Z1/S_R.dat"), New(0, "dat")) << when;
            EXPECT_EQ(ReadAll(UserData() / Account(0) / "Z1/S_R.dat.addon"), New(0, "addon"))
                << when;
            EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << when;
        }
    }
}

// Undo snapshots under kills. A restore killed at any step, from the copies of its snapshot
// on, keeps a snapshot only when the next command finishes it; either way the next `backup
// undo` then leaves the character's files as they were before the restore, and a snapshot
// cut short is cleared by the next restore. An undo killed at any step is settled by the next
// command: the restored files stay whole with their snapshot, or the old ones are back and the
// snapshot is used up.
class UndoKill : public RestoreKill {
protected:
    void SetUp() override {
        RestoreKill::SetUp();
        const std::string out = RunCommand({"version"}).out;
        const std::string label = "staging folder: ";
        const std::size_t at = out.find(label);
        ASSERT_NE(at, std::string::npos) << out;
        m_undoRoot =
            UndoRootOf(out.substr(at + label.size(), out.find('\n', at) - at - label.size()));
        MakeZip(Cloud() / "Z1_S_R.zip", {{Account(0) + "/Z1/S_R.dat", New(0, "dat")},
                                         {Account(0) + "/Z1/S_R.dat.addon", New(0, "addon")}});
    }

    // The restore replaces the first file and makes the second.
    void LayOutBefore() {
        fs::remove_all(m_undoRoot);
        fs::remove(Dat().parent_path() / "S_R.dat.addon");
        WriteAll(Dat(), Old(0, "dat"));
    }
    fs::path Dat() const { return UserData() / Account(0) / "Z1/S_R.dat"; }
    fs::path Addon() const { return UserData() / Account(0) / "Z1/S_R.dat.addon"; }
    std::vector<std::string> Undo() const { return {"backup", "undo", Account(0), "Z1", "S", "R"}; }
    fs::path KeyFolder() const {
        return UndoSnapshotsFolder(m_undoRoot, UserData(),
                                   CharacterUndoKey(Account(0), "Z1", "S", "R"));
    }
    std::size_t Snapshots() const {
        return UndoSnapshots(m_undoRoot, UserData(), CharacterUndoKey(Account(0), "Z1", "S", "R"))
            .size();
    }

    fs::path m_undoRoot;
};

TEST_F(UndoKill, ARestoreKilledAtEveryStepIsUndoneWholeByTheNextUndo) {
    TempDir logs;
    // The snapshot's copy of the replaced file and its manifest; the journal; the snapshot
    // renamed into place; 2 files prepared; the commit mark; 2 renames; 3 of clean-up.
    constexpr int kCommitMark = 7, kSteps = 12;
    int step = 1;
    for (;; ++step) {
        const std::string when = "restore killed at step " + std::to_string(step);
        LayOutBefore();
        const int code = Wait(Start({"backup", "restore", "Z1_S_R.zip"}, logs / "restore.err",
                                    {{"ZENTAVO_RESTORE_STOP_AFTER", std::to_string(step)}}));
        if (code == 0)
            break;
        ASSERT_EQ(code, -SIGKILL) << when << ": " << ReadAll(logs / "restore.err");

        const bool forward = step > kCommitMark;
        const int undo = Wait(Start(Undo(), logs / "undo.err"));
        const std::string said = ReadAll(logs / "undo.err");
        EXPECT_NE(said.find(forward ? "finished a restore" : "undid a restore"), std::string::npos)
            << when << ": " << said;
        if (forward) {
            EXPECT_EQ(undo, 0) << when << ": " << said;
            EXPECT_NE(said.find(kUndoDoneText), std::string::npos) << when << ": " << said;
        } else {
            EXPECT_EQ(undo, 1) << when << ": " << said;
            EXPECT_NE(said.find("nothing to undo"), std::string::npos) << when << ": " << said;
        }
        EXPECT_EQ(ReadAll(Dat()), Old(0, "dat")) << when;
        EXPECT_FALSE(fs::exists(Addon())) << when;
        EXPECT_EQ(Snapshots(), 0u) << when;
        // Nor is a snapshot cut short left behind: the undo clears it.
        EXPECT_TRUE(!fs::exists(KeyFolder()) || fs::is_empty(KeyFolder())) << when;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << when;
    }
    EXPECT_EQ(step, kSteps + 1) << "every step was a kill point";

    // A restore after one killed while its snapshot was written clears what that left.
    LayOutBefore();
    ASSERT_EQ(Wait(Start({"backup", "restore", "Z1_S_R.zip"}, logs / "restore.err",
                         {{"ZENTAVO_RESTORE_STOP_AFTER", "2"}})),
              -SIGKILL);
    ASSERT_EQ(Wait(Start({"backup", "restore", "Z1_S_R.zip"}, logs / "restore.err")), 0)
        << ReadAll(logs / "restore.err");
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(KeyFolder()))
        kept.push_back(e.path().filename().string());
    EXPECT_EQ(kept, std::vector<std::string>{"00000001"});
}

TEST_F(UndoKill, AnUndoKilledAtEveryStepEndsWholeOneWayOrTheOther) {
    TempDir logs;
    // The journal; the replaced file's and the made file's old versions kept; the commit mark;
    // the rename and the removal; 3 of clean-up.
    constexpr int kCommitMark = 4, kSteps = 9;
    int step = 1;
    for (;; ++step) {
        const std::string when = "undo killed at step " + std::to_string(step);
        LayOutBefore();
        const auto restore = RunCommand({"backup", "restore", "Z1_S_R.zip"});
        ASSERT_EQ(restore.code, 0) << restore.err;
        ASSERT_EQ(Snapshots(), 1u);
        const int code = Wait(Start(Undo(), logs / "undo.err",
                                    {{"ZENTAVO_RESTORE_STOP_AFTER", std::to_string(step)}}));
        if (code == 0)
            break;
        ASSERT_EQ(code, -SIGKILL) << when << ": " << ReadAll(logs / "undo.err");
        ASSERT_FALSE(Leftovers().empty()) << when;

        const bool forward = step > kCommitMark;
        ASSERT_EQ(Wait(Start({"backup", "scan"}, logs / "scan.err")), 0) << when;
        const std::string said = ReadAll(logs / "scan.err");
        EXPECT_NE(said.find(forward ? "finished a restore" : "undid a restore"), std::string::npos)
            << when << ": " << said;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << when;
        if (forward) {
            EXPECT_EQ(ReadAll(Dat()), Old(0, "dat")) << when;
            EXPECT_FALSE(fs::exists(Addon())) << when;
            EXPECT_EQ(Snapshots(), 0u) << when;
        } else {
            EXPECT_EQ(ReadAll(Dat()), New(0, "dat")) << when;
            EXPECT_EQ(ReadAll(Addon()), New(0, "addon")) << when;
            EXPECT_EQ(Snapshots(), 1u) << when;
            // The snapshot is whole: the undo can be done again.
            const auto again = RunCommand(Undo());
            EXPECT_EQ(again.code, 0) << when << ": " << again.err;
            EXPECT_EQ(ReadAll(Dat()), Old(0, "dat")) << when;
            EXPECT_FALSE(fs::exists(Addon())) << when;
        }
    }
    EXPECT_EQ(step, kSteps + 1) << "every step was a kill point";
    EXPECT_EQ(ReadAll(Dat()), Old(0, "dat"));
    EXPECT_FALSE(fs::exists(Addon()));
    EXPECT_EQ(Snapshots(), 0u);
}
