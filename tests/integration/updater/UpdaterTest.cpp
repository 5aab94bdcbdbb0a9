// zentavo-updater end to end: real processes against the stand-in's update folder, each in a
// throw-away program folder, waiting for a `sleep` that plays the program to be replaced.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "Standin.h"
#include "TempDir.h"
#include "UpdaterProcess.h"
#include "updater/UpdaterTexts.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

const std::string kUpdater = ZENTAVO_UPDATER_EXE;

// The installed version 3.04: it starts only with its data file, like the sample's 3.05.
const std::string kOldProgram = "#!/bin/sh\n"
                                "[ -r \"$(dirname -- \"$0\")/share/zentavo-data.txt\" ] || exit 1\n"
                                "echo \"Zentavo 3.04\"\n";

class UpdaterTest : public ::testing::Test {
protected:
    void Start(StandinServer::Options options = {}) {
        options.args.push_back("--quiet");
        m_standin = std::make_unique<StandinServer>(std::move(options));
        ASSERT_TRUE(m_standin->Started()) << m_standin->Error();
    }

    fs::path SampleFiles() const { return StandinServer::SampleDir() / "update" / "files"; }

    // A program folder of version 3.04 whose Readme.txt is already the new one.
    fs::path InstallOld() {
        const fs::path folder = m_dir / ("Zentavo" + std::to_string(m_installs++));
        MakeTree(folder, {{"zentavo", kOldProgram},
                          {"share/zentavo-data.txt", "Zentavo 3.04 data\n"},
                          {"Readme.txt", ReadAll(SampleFiles() / "Readme.txt")},
                          {"player.ini", "[setting]\nmine=1\n"}});
        ::chmod((folder / "zentavo").c_str(), 0755);
        return folder;
    }

    Env UpdaterEnv(const fs::path& target, pid_t programPid) const {
        Env env{{"ZENTAVO_UPDATE_TARGET", target.string()},
                {"ZENTAVO_UPDATE_PUBLIC_KEY", m_standin->EnvValue("ZENTAVO_UPDATE_PUBLIC_KEY")},
                {"ZENTAVO_SAMPLE_START_LOG", (m_dir / "started.log").string()},
                {"QT_QPA_PLATFORM", "offscreen"}};
        if (programPid > 0)
            env.emplace_back("ZENTAVO_UPDATE_PID", std::to_string(programPid));
        return env;
    }

    std::vector<std::string> Args(const std::string& version = "3.04") const {
        return {"url=" + m_standin->UpdateBaseUrl() + "update.xml", "version=" + version};
    }

    ProcessResult Update(const fs::path& target, pid_t programPid,
                         std::vector<std::string> extra = {"quiet"}, Env env = {}) const {
        auto args = Args();
        args.insert(args.end(), extra.begin(), extra.end());
        Env all = UpdaterEnv(target, programPid);
        all.insert(all.end(), env.begin(), env.end());
        return RunProcess(kUpdater, args, all, 60s);
    }

    std::unique_ptr<BackgroundProcess> StartProgram() {
        return std::make_unique<BackgroundProcess>("/bin/sleep", std::vector<std::string>{"60"},
                                                   Env{}, m_dir / "sleep.err");
    }

    FakeHome m_home;
    TempDir m_dir;
    std::unique_ptr<StandinServer> m_standin;
    int m_installs = 0;
};

TEST_F(UpdaterTest, ReplacesChangedFilesEndsTheProgramAndStartsTheNewOne) {
    Start();
    const fs::path target = InstallOld();
    auto program = StartProgram();
    const auto result = Update(target, program->Pid());
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(updater::kNewerText), std::string::npos) << result.out;

    // The program did not end on its own: the updater ends it after about three seconds.
    ASSERT_TRUE(program->WaitEnded(15s));
    EXPECT_EQ(program->Signal(), SIGTERM);
    const auto started = WaitForFile(m_dir / "started.log", 15s);
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, "started 3.05\n");

    const FileTree expected{
        {"Readme.txt", ReadAll(SampleFiles() / "Readme.txt")},
        {"player.ini", "[setting]\nmine=1\n"},
        {"share", "/"},
        {"share/zentavo-data.txt", ReadAll(SampleFiles() / "share/zentavo-data.txt")},
        {"zentavo", ReadAll(SampleFiles() / "zentavo")}};
    EXPECT_EQ(ReadTree(target), expected); // update/ and its journal are gone
    EXPECT_EQ(::access((target / "zentavo").c_str(), X_OK), 0);
    const auto run = RunProcess((target / "zentavo").string(), {}, {}, 10s);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "Zentavo 3.05\n");

    // A file whose installed copy already matches its Hash is not fetched.
    const std::string log = m_standin->RequestLog();
    EXPECT_NE(log.find("/files/zentavo.zip"), std::string::npos) << log;
    EXPECT_NE(log.find("/files/filelist.xml.sig"), std::string::npos) << log;
    EXPECT_EQ(log.find("/files/Readme.txt"), std::string::npos) << log;
}

// Whatever goes wrong before the swap, the installed program stays as it was, byte for byte,
// update/ is removed and the waiting program is not ended.
TEST_F(UpdaterTest, RefusedListsAndFilesLeaveTheProgramUntouched) {
    Start();
    struct Case {
        const char* what;
        const char* path; // faulted on the maker host
        const char* mode;
        bool otherKey = false;
    };
    const Case cases[] = {
        {"signature does not match", "/tools/zentavo/files/filelist.xml.sig", "corrupt"},
        {"list changed after signing", "/tools/zentavo/files/filelist.xml", "corrupt"},
        {"no signature", "/tools/zentavo/files/filelist.xml.sig", "404"},
        {"empty signature", "/tools/zentavo/files/filelist.xml.sig", "empty"},
        {"signed by another key", nullptr, nullptr, true},
        {"file does not match its hash", "/tools/zentavo/files/zentavo.zip", "corrupt"},
        {"download fails", "/tools/zentavo/files/share/zentavo-data.txt.zip", "500"},
        {"download cut short", "/tools/zentavo/files/zentavo.zip", "truncate"},
        {"connection dropped", "/tools/zentavo/files/zentavo.zip", "drop"},
        {"no update description", "/tools/zentavo/update.xml", "404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_standin->ClearFaults());
        if (c.path) {
            ASSERT_TRUE(m_standin->SetFault(c.path, c.mode, 0, "maker"));
        }
        const fs::path target = InstallOld();
        const FileTree before = ReadTree(target);
        auto program = StartProgram();
        Env env;
        if (c.otherKey) // a valid key, just not the one the list was signed with
            env.emplace_back("ZENTAVO_UPDATE_PUBLIC_KEY", std::string(64, '1'));
        const auto result = Update(target, program->Pid(), {"quiet", "debug"}, env);
        EXPECT_EQ(result.code, 1) << result.out << result.err;
        EXPECT_NE(result.out.find(updater::kDownloadFailedText), std::string::npos) << result.out;
        std::this_thread::sleep_for(200ms); // a wrongly started swap would have begun by now
        EXPECT_EQ(ReadTree(target), before);
        EXPECT_FALSE(program->Ended());
    }
    EXPECT_FALSE(fs::exists(m_dir / "started.log"));
}

TEST_F(UpdaterTest, NothingNewerSaysSoAndChangesNothing) {
    StandinServer::Options options;
    options.args = {"--update-version", "3.04"};
    Start(options);
    const fs::path target = InstallOld();
    const FileTree before = ReadTree(target);
    auto program = StartProgram();
    const auto result = Update(target, program->Pid());
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.out.find(updater::kUpToDateText), std::string::npos) << result.out;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ReadTree(target), before);
    EXPECT_FALSE(program->Ended());
    EXPECT_EQ(m_standin->RequestLog().find("filelist.xml"), std::string::npos);
}

// Started by hand, with nothing on its command line: the message, and nothing touched.
TEST_F(UpdaterTest, WithoutArgumentsItShowsItsMessageAndChangesNothing) {
    Start();
    const fs::path target = InstallOld();
    const FileTree before = ReadTree(target);

    // With its message box, which stays until the player closes it (a screen-less Qt here).
    BackgroundProcess boxed(kUpdater, {}, UpdaterEnv(target, 0), m_dir / "boxed.err");
    std::string err;
    for (int i = 0; i < 500 && err.find(updater::kStartFromProgramText) == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        err = ReadAll(m_dir / "boxed.err");
    }
    EXPECT_NE(err.find(updater::kStartFromProgramText), std::string::npos) << err;
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(boxed.Ended()); // the box waits for the player

    const std::vector<std::string> invalid[] = {
        {"quiet"}, {"quiet", "version=3.04"}, {"quiet", "url=http://127.0.0.1:1/update.xml"}};
    for (const auto& args : invalid) {
        const auto result = RunProcess(kUpdater, args, UpdaterEnv(target, 0), 30s);
        EXPECT_EQ(result.code, 2);
        EXPECT_NE(result.err.find(updater::kStartFromProgramText), std::string::npos);
    }
    EXPECT_EQ(ReadTree(target), before);
    EXPECT_EQ(m_standin->RequestLog().find("update.xml"), std::string::npos);
}

// The window runs the same update and closes itself once the swap is under way; its picture
// is what docs/screenshots/updater.png shows.
TEST_F(UpdaterTest, TheWindowRunsTheUpdateAndClosesItself) {
    Start();
    const fs::path target = InstallOld();
    auto program = StartProgram();
    const fs::path picture = m_dir / "updater.png";
    const auto result = Update(target, program->Pid(), {"screenshot=" + picture.string()});
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(updater::kSwappingText), std::string::npos) << result.out;
    EXPECT_GT(fs::file_size(picture), 1000u);
    ASSERT_TRUE(program->WaitEnded(15s));
    ASSERT_TRUE(WaitForFile(m_dir / "started.log", 15s));
    EXPECT_EQ(ReadAll(target / "zentavo"), ReadAll(SampleFiles() / "zentavo"));
}

// The updater killed with SIGKILL at different moments of its swap: every file is the old or
// the new one, whole, and the program starts; the next update finishes the job.
TEST_F(UpdaterTest, KilledHalfwayThroughTheSwapTheProgramStillStarts) {
    constexpr int kFiles = 120;
    const auto program = [](const std::string& version) {
        std::string text = "#!/bin/sh\nhere=$(dirname -- \"$0\")\n";
        for (int i = 0; i < kFiles; ++i)
            text += "grep -q '^data " + std::to_string(i) + " ' \"$here/share/f" +
                    std::to_string(i) + ".txt\" || exit 1\n";
        return text + "echo \"Zentavo " + version + "\"\n";
    };
    const auto data = [](int i, const std::string& version) {
        return "data " + std::to_string(i) + " " + std::string(2000, version.back()) + "\n";
    };
    TempDir standinData;
    FileTree release{{"update/version.txt", "3.05\n"},
                     {"update/log.txt", "V3.05\n"},
                     {"update/files/zentavo", program("3.05")}};
    FileTree installed{{"zentavo", program("3.04")}};
    for (int i = 0; i < kFiles; ++i) {
        release["update/files/share/f" + std::to_string(i) + ".txt"] = data(i, "3.05");
        installed["share/f" + std::to_string(i) + ".txt"] = data(i, "3.04");
    }
    MakeTree(standinData.Path(), release);
    StandinServer::Options options;
    options.data = standinData.Path();
    Start(options);

    const auto check = [&](const fs::path& target, int& newFiles) {
        newFiles = 0;
        for (const auto& [name, old] : installed) {
            const std::string now = ReadAll(target / name);
            const std::string fresh = ReadAll(standinData / "update/files" / name);
            EXPECT_TRUE(now == old || now == fresh) << name << " is neither: " << now.size();
            newFiles += now == fresh ? 1 : 0;
        }
        EXPECT_EQ(::access((target / "zentavo").c_str(), X_OK), 0);
        const auto run = RunProcess((target / "zentavo").string(), {}, {}, 10s);
        EXPECT_EQ(run.code, 0) << run.err;
    };

    const int delaysMs[] = {0, 60, 120, 180, 240};
    int mixed = 0;
    for (const int delay : delaysMs) {
        SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
        const fs::path target = m_dir / ("killed" + std::to_string(delay));
        MakeTree(target, installed);
        ::chmod((target / "zentavo").c_str(), 0755);
        auto waiting = StartProgram();
        auto args = Args();
        args.push_back("quiet");
        BackgroundProcess updater(kUpdater, args, UpdaterEnv(target, waiting->Pid()),
                                  m_dir / ("updater" + std::to_string(delay) + ".err"));
        // Everything is fetched and checked once the swap's plan is written; the updater then
        // waits for the program.
        for (int i = 0; i < 1500 && !fs::exists(target / "update/+plan"); ++i)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(fs::exists(target / "update/+plan"));
        // The program ends; the updater sees it within a tenth of a second and starts moving.
        ::kill(waiting->Pid(), SIGKILL);
        ASSERT_TRUE(waiting->WaitEnded(5s));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(updater.Pid(), SIGKILL);
        ASSERT_TRUE(updater.WaitEnded(5s));
        std::this_thread::sleep_for(300ms); // a rename under way when it died completes
        int newFiles = 0;
        check(target, newFiles);
        if (newFiles > 0 && newFiles < static_cast<int>(installed.size()))
            ++mixed;

        // The next update starts over from what is there and completes it.
        const auto again = Update(target, 0);
        ASSERT_EQ(again.code, 0) << again.out << again.err;
        for (int i = 0; i < 500 && fs::exists(target / "update"); ++i)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(fs::exists(target / "update"));
        check(target, newFiles);
        EXPECT_EQ(newFiles, static_cast<int>(installed.size()));
    }
    std::cout << mixed << " of " << std::size(delaysMs) << " kills came halfway through\n";
}

// The swap stopped dead after each of its changes on disk in turn (its step hook), and then the
// next updater started: it finishes or undoes the swap before anything else, so the install is
// byte for byte the old release or the new one, never a mix, and no update/ is left.
TEST_F(UpdaterTest, StoppedAtAnyStepOfTheSwapTheNextUpdaterLeavesOneWholeRelease) {
    const auto program = [](const std::string& version) {
        return "#!/bin/sh\nhere=$(dirname -- \"$0\")\n"
               "grep -qx 'data " +
               version +
               "' \"$here/share/a.txt\" || exit 1\n"
               "echo \"Zentavo " +
               version + "\"\n";
    };
    TempDir standinData;
    MakeTree(standinData.Path(), {{"update/version.txt", "3.05\n"},
                                  {"update/log.txt", "V3.05\n"},
                                  {"update/files/zentavo", program("3.05")},
                                  {"update/files/share/a.txt", "data 3.05\n"},
                                  {"update/files/share/b.txt", "more 3.05\n"},
                                  {"update/files/lib/added.txt", "only in 3.05\n"}});
    StandinServer::Options options;
    options.data = standinData.Path();
    Start(options);
    const FileTree oldRelease{{"player.ini", "mine\n"},       {"share", "/"},
                              {"share/a.txt", "data 3.04\n"}, {"share/b.txt", "more 3.04\n"},
                              {"version.txt", "3.04\n"},      {"zentavo", program("3.04")}};
    FileTree newRelease = oldRelease;
    newRelease["share/a.txt"] = "data 3.05\n";
    newRelease["share/b.txt"] = "more 3.05\n";
    newRelease["lib"] = "/";
    newRelease["lib/added.txt"] = "only in 3.05\n";
    newRelease["version.txt"] = "3.05\n";
    newRelease["zentavo"] = program("3.05");

    int olds = 0;
    int news = 0;
    bool ranToTheEnd = false;
    for (int step = 1; step < 40 && !ranToTheEnd; ++step) {
        SCOPED_TRACE("stopped after step " + std::to_string(step));
        const fs::path target = m_dir / ("stopped" + std::to_string(step));
        MakeTree(target, oldRelease);
        ::chmod((target / "zentavo").c_str(), 0755);
        const auto result = Update(target, 0, {"quiet", "versionfile=version.txt"},
                                   {{"ZENTAVO_SWAP_STOP_AFTER", std::to_string(step)}});
        ranToTheEnd = !fs::exists(target / "update");
        // Killed by the hook (no exit code), unless the swap had fewer steps.
        EXPECT_EQ(result.code, ranToTheEnd ? 0 : -1) << result.out << result.err;
        // Even before that is put right, each file is whole: the old one or the new one.
        const FileTree stopped = ReadTree(target);
        for (const auto& [name, fresh] : newRelease) {
            const auto it = stopped.find(name);
            const auto was = oldRelease.find(name);
            if (it == stopped.end()) {
                EXPECT_EQ(was, oldRelease.end()) << name << " is missing";
            } else {
                EXPECT_TRUE(it->second == fresh ||
                            (was != oldRelease.end() && it->second == was->second))
                    << name << " is neither";
            }
        }

        // The next updater, with nothing newer to fetch, puts the install right first.
        Env env = UpdaterEnv(target, 0);
        const auto next = RunProcess(
            kUpdater, {"url=" + m_standin->UpdateBaseUrl() + "update.xml", "version=3.05", "quiet"},
            env, 60s);
        EXPECT_EQ(next.code, 0) << next.out << next.err;
        const FileTree now = ReadTree(target);
        EXPECT_TRUE(now == oldRelease || now == newRelease)
            << (now.count("update") ? "update/ is left" : "a mix");
        olds += now == oldRelease ? 1 : 0;
        news += now == newRelease ? 1 : 0;
        const auto run = RunProcess((target / "zentavo").string(), {}, {}, 10s);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, now == newRelease ? "Zentavo 3.05\n" : "Zentavo 3.04\n");
    }
    std::cout << olds << " stops left the old release, " << news << " the new one\n";
    EXPECT_TRUE(ranToTheEnd); // every step was stopped at once
    // Its first change is the journal's begun mark, and a begun swap whose moves can all be
    // made is finished: every stop ends with the new release.
    EXPECT_EQ(olds, 0);
    EXPECT_GT(news, 8);
}

// A stopped swap that cannot be put right (its plan is gone) keeps its journal and its kept
// old files: the updater refuses to start over in their place, and changes nothing.
TEST_F(UpdaterTest, AStoppedSwapThatCannotBeFinishedIsLeftAsItIs) {
    Start();
    const fs::path target = InstallOld();
    MakeTree(target, {{"update/+begun", ""}, {"update/+old/zentavo", kOldProgram}});
    const FileTree before = ReadTree(target);
    const auto result = Update(target, 0, {"quiet", "debug"});
    EXPECT_EQ(result.code, 1) << result.out << result.err;
    EXPECT_NE(result.out.find(updater::kDownloadFailedText), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("could not be finished"), std::string::npos) << result.err;
    EXPECT_EQ(ReadTree(target), before);
    EXPECT_EQ(m_standin->RequestLog().find("filelist.xml"), std::string::npos);
}

} // namespace
} // namespace zentavo::test
