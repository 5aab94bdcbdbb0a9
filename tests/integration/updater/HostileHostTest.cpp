// zentavo-updater against an update host that publishes what an honest release host never
// would, with lists signed by the very key the updater trusts: what is installed and started
// follows only what the signed list says, and a refused update leaves the install as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include "PeakMemory.h"
#include "ReleaseHost.h"
#include "TempDir.h"
#include "UpdaterProcess.h"
#include "updater/ReleaseSignature.h"
#include "updater/UpdaterTexts.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

const std::string kUpdater = ZENTAVO_UPDATER_EXE;

// A program that notes which file was started as it.
const std::string kStartedProgram =
    "#!/bin/sh\nprintf 'started %s\\n' \"${0##*/}\" >>\"$ZENTAVO_SAMPLE_START_LOG\"\n";
const std::string kOldProgram = "#!/bin/sh\necho 'Zentavo 3.04'\n";

class HostileHostTest : public ::testing::Test {
protected:
    // A 3.04 install, and next to it a folder that must stay empty whatever the host serves.
    fs::path Install() {
        const fs::path folder = m_dir / ("Zentavo" + std::to_string(m_installs++));
        MakeTree(folder, {{"zentavo", kOldProgram},
                          {"share/zentavo-data.txt", "Zentavo 3.04 data\n"},
                          {"player.ini", "[setting]\nmine=1\n"}});
        ::chmod((folder / "zentavo").c_str(), 0755);
        return folder;
    }

    ProcessResult Update(const fs::path& target, pid_t programPid, Env extra = {}) const {
        Env env{{"ZENTAVO_UPDATE_TARGET", target.string()},
                {"ZENTAVO_UPDATE_PUBLIC_KEY", m_host.PublicKeyHex()},
                {"ZENTAVO_SAMPLE_START_LOG", StartLog().string()},
                {"QT_QPA_PLATFORM", "offscreen"}};
        if (programPid > 0)
            env.emplace_back("ZENTAVO_UPDATE_PID", std::to_string(programPid));
        env.insert(env.end(), extra.begin(), extra.end());
        return RunProcess(
            kUpdater, {"url=" + m_host.UpdateXmlUrl(), "version=3.04", "quiet", "debug"}, env, 60s);
    }

    std::unique_ptr<BackgroundProcess> StartProgram() {
        return std::make_unique<BackgroundProcess>("/bin/sleep", std::vector<std::string>{"60"},
                                                   Env{}, m_dir / "sleep.err");
    }

    fs::path StartLog() const { return m_dir / "started.log"; }

    FakeHome m_home;
    TempDir m_dir;
    ReleaseHost m_host;
    int m_installs = 0;
};

// The honest release of this host: a new program and a data file, signed as 3.05.
Release Honest() {
    Release release;
    release.files = {{"zentavo", kStartedProgram},
                     {"share/zentavo-data.txt", "Zentavo 3.05 data\n"}};
    return release;
}

TEST_F(HostileHostTest, RefusedReleasesLeaveTheInstallAsItWas) {
    // Beside every install: a folder that an install's link "lib" points at.
    const fs::path elsewhere = m_dir / "elsewhere";
    MakeTree(elsewhere, {{"kept.txt", "kept"}});
    struct Case {
        const char* what;
        void (*change)(Release&);
        const char* says = "filelist.xml refused"; // in the updater's debug output
        const char* link = nullptr;                // made in the install, pointing at `elsewhere`
        const char* stall = nullptr;               // requests for this never get an answer
        bool fetches = false;                      // whether it gets as far as fetching files
    };
    const auto same = [](Release&) {};
    const Case cases[] = {
        {"signed release older than the running one, update.xml claims 9.99",
         [](Release& r) {
             r.announced = "9.99";
             r.version = "3.03";
         }},
        {"signed release older than the running one, update.xml says 3.05",
         [](Release& r) { r.version = "3.03"; }},
        {"signed release is the running one", [](Release& r) { r.version = "3.04"; }},
        {"signed version differs from update.xml's", [](Release& r) { r.version = "3.06"; }},
        {"signed version is no version", [](Release& r) { r.version = "3.05abc"; }},
        {"signed list has expired", [](Release& r) { r.expires = "2020-01-01T00:00:00Z"; }},
        {"signed list has no version", [](Release& r) { r.version.clear(); }},
        {"signed list has no main program", [](Release& r) { r.mainExe.clear(); }},
        {"signed list has no expiry", [](Release& r) { r.expires.clear(); }},
        {"signed main program leaves the folder", [](Release& r) { r.mainExe = "../tool.sh"; }},
        {"a listed folder is a link out of the install",
         [](Release& r) { r.files["lib/evil.txt"] = "evil"; }, "goes through the link lib", "lib"},
        {"a listed file is a link out of the install", [](Release& r) { r.files["lib"] = "evil"; },
         "goes through the link lib", "lib"},
        {"the staging folder is a link out of the install", same, "update is a link", "update"},
        {"the signed list sits behind more than 8 servers", [](Release& r) { r.servers = 12; },
         "no server gave a correctly signed file list"},
        {"a download never ends", same, "time limit of 3 s is up", nullptr, "/zentavo.zip", true},
        {"the file list never comes", same, "time limit of 3 s is up", nullptr, "/filelist.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Release release = Honest();
        c.change(release);
        ASSERT_TRUE(m_host.Publish(release));
        if (c.stall)
            m_host.Stall(c.stall);
        const fs::path target = Install();
        if (c.link)
            fs::create_directory_symlink(elsewhere, target / c.link);
        const FileTree before = ReadTree(target);
        auto program = StartProgram();
        const FileTree beside = ReadTree(m_dir.Path());
        const int downloads = m_host.Requests("/zentavo.zip");
        const int lists = m_host.Requests("/filelist.xml");
        const auto started = std::chrono::steady_clock::now();
        const auto result = Update(target, program->Pid(), {{"ZENTAVO_UPDATE_TIME_LIMIT", "3"}});
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(result.code, 1) << result.out << result.err;
        EXPECT_NE(result.out.find(updater::kDownloadFailedText), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_LT(took, 20s);
        std::this_thread::sleep_for(200ms); // a wrongly started swap would have begun by now
        EXPECT_EQ(ReadTree(target), before);
        EXPECT_EQ(ReadTree(m_dir.Path()), beside); // nothing written beside the install either
        if (c.link) {
            EXPECT_EQ(fs::read_symlink(target / c.link), elsewhere);
        }
        EXPECT_FALSE(program->Ended());
        EXPECT_EQ(m_host.Requests("/zentavo.zip") > downloads, c.fetches);
        EXPECT_LE(m_host.Requests("/filelist.xml") - lists, 8);
    }
    EXPECT_FALSE(fs::exists(StartLog()));
    EXPECT_EQ(ReadTree(elsewhere), (FileTree{{"kept.txt", "kept"}}));
}

// update.xml names another program to start (one the release even ships): the updater starts
// the signed one, and the other file stays a plain file.
TEST_F(HostileHostTest, OnlyTheSignedMainProgramIsStarted) {
    Release release = Honest();
    release.announcedMainExe = "tool.sh";
    release.files["tool.sh"] = kStartedProgram;
    ASSERT_TRUE(m_host.Publish(release));
    const fs::path target = Install();
    auto program = StartProgram();
    const auto result = Update(target, program->Pid());
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    ASSERT_TRUE(program->WaitEnded(15s));
    const auto started = WaitForFile(StartLog(), 15s);
    ASSERT_TRUE(started);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ReadAll(StartLog()), "started zentavo\n");
    EXPECT_EQ(ReadAll(target / "tool.sh"), kStartedProgram);
    EXPECT_NE(::access((target / "tool.sh").c_str(), X_OK), 0);
    EXPECT_EQ(ReadAll(target / "zentavo"), kStartedProgram);
    EXPECT_EQ(ReadAll(target / "share/zentavo-data.txt"), "Zentavo 3.05 data\n");
    EXPECT_FALSE(fs::exists(target / "update"));
}

// Release files travel through files under update/, never through memory: a release far
// larger than the updater's memory bound installs, and a zip that never ends fails at the
// download bound, the updater's peak memory staying small both times.
TEST_F(HostileHostTest, LargeAndEndlessReleasesKeepTheUpdaterSmall) {
    constexpr long kBoundKb = 64 * 1024;
    constexpr size_t kLargeBytes = 200u << 20;
    TempDir source;
    const fs::path large = source / "large.bin";
    {
        // Random bytes: the zip is as large as the file.
        std::ofstream out(large, std::ios::binary);
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> block(1 << 16);
        for (size_t written = 0; written < kLargeBytes; written += block.size() * 8) {
            for (auto& word : block)
                word = random();
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * 8));
        }
        ASSERT_TRUE(out.good());
    }
    const auto largeHash = updater::FileSha256Hex(large);
    ASSERT_TRUE(largeHash);

    {
        SCOPED_TRACE("a release of 200 MB");
        Release release = Honest();
        release.largeFiles["share/large.bin"] = large;
        ASSERT_TRUE(m_host.Publish(release));
        const fs::path target = Install();
        auto program = StartProgram();
        const auto result = Update(target, program->Pid());
        ASSERT_EQ(result.code, 0) << result.out << result.err;
        ASSERT_TRUE(program->WaitEnded(15s));
        ASSERT_TRUE(WaitForFile(StartLog(), 15s));
        for (int i = 0; i < 500 && fs::exists(target / "update"); ++i)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(fs::exists(target / "update"));
        EXPECT_EQ(updater::FileSha256Hex(target / "share/large.bin"), largeHash);
        EXPECT_EQ(ReadAll(target / "zentavo"), kStartedProgram);
        EXPECT_GT(result.peakKb, 0);
        if (kPeakMemoryMeaningful) {
            EXPECT_LT(result.peakKb, kBoundKb);
        }
        std::cout << "peak memory updating 200 MB: " << result.peakKb << " KB\n";
        fs::remove(StartLog());
    }
    {
        SCOPED_TRACE("a zip that never ends");
        ASSERT_TRUE(m_host.Publish(Honest()));
        m_host.Endless("/zentavo.zip");
        const fs::path target = Install();
        const FileTree before = ReadTree(target);
        auto program = StartProgram();
        const auto result = Update(target, program->Pid());
        EXPECT_EQ(result.code, 1) << result.out << result.err;
        EXPECT_NE(result.out.find(updater::kDownloadFailedText), std::string::npos) << result.out;
        // CURLE_FILESIZE_EXCEEDED: the download stopped at its bound, not at the time limit.
        EXPECT_NE(result.err.find("zentavo.zip -> 63"), std::string::npos) << result.err;
        EXPECT_EQ(ReadTree(target), before);
        EXPECT_FALSE(program->Ended());
        EXPECT_GT(result.peakKb, 0);
        if (kPeakMemoryMeaningful) {
            EXPECT_LT(result.peakKb, kBoundKb);
        }
        std::cout << "peak memory on an endless zip: " << result.peakKb << " KB\n";
    }
    EXPECT_FALSE(fs::exists(StartLog()));
}

} // namespace
} // namespace zentavo::test
