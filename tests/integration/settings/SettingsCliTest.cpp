#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "Standin.h"
#include "TempDir.h"
#include "cloud/CloudAccount.h"
#include "settings/ConfigStore.h"
#include "settings/Settings.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
using settings::Setting;

struct ProcessResult {
    int code;
    std::string out;
    std::string err;
};

// A real zentavo-cli process with the test's environment (the fake home's variables). A process
// still running after `limit` is killed and reported as hung (code -2), so a command that
// blocks fails the test instead of stalling the suite.
// A zentavo-cli process started and not yet waited for.
class StartedCli {
public:
    explicit StartedCli(const std::vector<std::string>& args);
    // True while the process has not ended.
    bool Running() const { return m_pid > 0 && ::kill(m_pid, 0) == 0 && !Reaped(); }
    ProcessResult Wait(std::chrono::seconds limit = std::chrono::seconds(600));

private:
    bool Reaped() const {
        if (m_done)
            return true;
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_done = true;
            m_status = status;
        }
        return m_done;
    }

    TempDir m_streams;
    fs::path m_out = m_streams / "out";
    fs::path m_err = m_streams / "err";
    pid_t m_pid = -1;
    mutable bool m_done = false;
    mutable int m_status = 0;
};

StartedCli::StartedCli(const std::vector<std::string>& args) {
    std::vector<std::string> words{ZENTAVO_CLI_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
}

ProcessResult StartedCli::Wait(std::chrono::seconds limit) {
    if (m_pid < 0)
        return {-1, "", "could not run zentavo-cli"};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Reaped()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
            m_done = true;
            return {-2, ReadAll(m_out), "hung: " + ReadAll(m_err)};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int code = WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    return {code, ReadAll(m_out), ReadAll(m_err)};
}

ProcessResult RunCliWithin(const std::vector<std::string>& args, std::chrono::seconds limit) {
    return StartedCli(args).Wait(limit);
}

ProcessResult RunCli(const std::vector<std::string>& args) {
    return RunCliWithin(args, std::chrono::minutes(10));
}

// A file of `size` bytes that starts with `head` (the rest a hole, so nothing large is
// written).
void WriteSparse(const fs::path& file, const std::string& head, std::uintmax_t size) {
    WriteAll(file, head);
    fs::resize_file(file, size);
}

constexpr std::uintmax_t kBeyondReadLimit = 65 * 1024 * 1024;

class SettingsCli : public ::testing::Test {
public:
    static void TearDownTestSuite() { s_standin.reset(); }

protected:
    void SetUp() override {
        m_home = std::make_unique<FakeHome>();
        m_home->Env().Set("ZENTAVO_KEYRING", "0");
    }

    // The stand-in's maker servers and a made game whose registry names its folders, for the
    // add-on commands.
    void UseMadeGame() {
        if (!s_standin)
            s_standin = std::make_unique<StandinServer>();
        ASSERT_TRUE(s_standin->Started()) << s_standin->Error();
        s_standin->ApplyEnv(m_home->Env());
        std::string output;
        ASSERT_TRUE(StandinServer::MakeGame(m_home->WinePrefix(), &output)) << output;
    }

    // A folder that passes for a game folder of an edition ("zhcn" or "zhcn_exp").
    fs::path GameFolder(const std::string& parent, const std::string& edition = "zhcn") const {
        const fs::path folder = m_home->Home() / parent / edition;
        WriteAll(folder / "Jx3Client.exe", "");
        return folder;
    }

    fs::path IniFile() const { return m_home->Documents() / "Zentavo" / "Zentavo.ini"; }

    std::unique_ptr<ConfigStore> Reread() const {
        auto store = std::make_unique<ConfigStore>(IniFile());
        EXPECT_TRUE(store->Load());
        return store;
    }

    static inline std::unique_ptr<StandinServer> s_standin;
    std::unique_ptr<FakeHome> m_home;
};

// GBK bytes of 张三.
constexpr std::string_view kZhangSanGbk = "\xD5\xC5\xC8\xFD";

// A home folder named in a script GBK lacks must not cost the licence, the edition or the
// login: the file turns into UTF-8 with a mark, and every later save still lands.
TEST_F(SettingsCli, GameFolderNamedOutsideGbkRoundTrips) {
    WriteAll(IniFile(), "[setting]\r\nEULA2 = True\r\nnowgametype = 1\r\nUserName = " +
                            std::string(kZhangSanGbk) + "\r\nUnList = a|b\r\n");
    const fs::path formal = GameFolder("Jeux mañana łódź 한국 😀");
    const fs::path exp = GameFolder("游戏", "zhcn_exp");

    const ProcessResult setFormal = RunCli({"game", "set-path", "formal", formal.string()});
    ASSERT_EQ(setFormal.code, 0) << setFormal.err;
    EXPECT_EQ(setFormal.out, formal.string() + "\n");
    const ProcessResult setExp = RunCli({"game", "set-path", "exp", exp.string()});
    ASSERT_EQ(setExp.code, 0) << setExp.err;

    const ProcessResult show = RunCli({"game", "show"});
    ASSERT_EQ(show.code, 0) << show.err;
    EXPECT_EQ(show.out,
              "formal\t" + formal.string() + "\tsetting\nexp\t" + exp.string() + "\tsetting\n");

    EXPECT_TRUE(ReadAll(IniFile()).starts_with("\xEF\xBB\xBF[setting]\r\n"));
    const auto store = Reread();
    EXPECT_TRUE(settings::ReadFlag(*store, Setting::Eula));
    EXPECT_EQ(settings::ReadInteger(*store, Setting::GameType), 1);
    EXPECT_EQ(settings::ReadText(*store, Setting::UserName), "张三");
    EXPECT_EQ(settings::ReadList(*store, Setting::FormalUninstallList),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(settings::ReadText(*store, Setting::FormalGamePath), formal.string());
    EXPECT_EQ(settings::ReadText(*store, Setting::ExpGamePath), exp.string());

    // Back to a folder GBK holds: the file is the program's usual GBK again.
    const fs::path plain = GameFolder("games");
    ASSERT_EQ(RunCli({"game", "set-path", "formal", plain.string()}).code, 0);
    const std::string gbk = ReadAll(IniFile());
    EXPECT_TRUE(gbk.starts_with("[setting]\r\nEULA2 = True\r\n")) << gbk;
    EXPECT_NE(gbk.find(std::string("UserName = ") + std::string(kZhangSanGbk) + "\r\n"),
              std::string::npos);
}

// Earlier versions stored an 11 MB token. The file is read whole, the settings around the token
// survive every command, and the first command that opens the account erases the token.
TEST_F(SettingsCli, LargeFileKeepsItsSettingsAndLosesOnlyTheToken) {
    const fs::path formal = GameFolder("games");
    const std::string settingsLines = "EULA2 = True\r\ngamepath_formal = " + formal.string() +
                                      "\r\nUnList = a|b\r\nUserName = player\r\n";
    WriteAll(IniFile(), "[setting]\r\n" + settingsLines +
                            "token = " + std::string(11 * 1024 * 1024, 'T') + "\r\nsecret = s\r\n");
    const fs::path exp = GameFolder("games", "zhcn_exp");

    const ProcessResult setExp = RunCli({"game", "set-path", "exp", exp.string()});
    ASSERT_EQ(setExp.code, 0) << setExp.err;
    const ProcessResult show = RunCli({"game", "show"});
    EXPECT_EQ(show.out,
              "formal\t" + formal.string() + "\tsetting\nexp\t" + exp.string() + "\tsetting\n");

    const ProcessResult status = RunCli({"account", "status"});
    EXPECT_EQ(status.code, 1);
    EXPECT_NE(status.err.find("nobody is logged in"), std::string::npos);
    EXPECT_EQ(ReadAll(IniFile()), "[setting]\r\n" + settingsLines + "token = \r\nsecret = \r\n" +
                                      "gamepath_exp = " + exp.string() + "\r\n");
    EXPECT_FALSE(fs::exists(IniFile().string() + ".unreadable"));
}

TEST_F(SettingsCli, FileBeyondTheReadLimitIsKeptAsideNotOverwritten) {
    UseMadeGame();
    const std::string head = "[setting]\r\nEULA2 = True\r\nUnList = TargetBar\r\n";
    WriteSparse(IniFile(), head, kBeyondReadLimit);
    const fs::path formal = GameFolder("games");

    // Reading changes nothing.
    ASSERT_EQ(RunCli({"game", "show"}).code, 0);
    EXPECT_EQ(fs::file_size(IniFile()), kBeyondReadLimit);
    // Without the uninstall list, an update would bring back what the player removed.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"addons", "update"},
                                                 {"addons", "install", "BagSort"},
                                                 {"addons", "remove", "BossTimer"}}) {
        const ProcessResult run = RunCli(args);
        EXPECT_EQ(run.code, 1) << args[1];
        EXPECT_NE(run.err.find("the settings could not be read"), std::string::npos) << run.err;
        EXPECT_EQ(fs::file_size(IniFile()), kBeyondReadLimit);
    }
    EXPECT_TRUE(fs::exists(MadeGameFolder(m_home->WinePrefix()) / "Interface" / "BossTimer"));

    // Two such files in a row: each is kept under its own name, and the player is told where.
    std::vector<fs::path> kept;
    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            WriteSparse(IniFile(), "[setting]\r\nEULA2 = second\r\n", kBeyondReadLimit);
        const ProcessResult set = RunCli({"game", "set-path", "formal", formal.string()});
        ASSERT_EQ(set.code, 0) << set.err;
        kept.clear();
        for (const auto& entry : fs::directory_iterator(IniFile().parent_path())) {
            if (entry.path().filename().string().starts_with("Zentavo.ini.unreadable-"))
                kept.push_back(entry.path());
        }
        ASSERT_EQ(kept.size(), static_cast<std::size_t>(round + 1));
        std::sort(kept.begin(), kept.end());
        EXPECT_NE(set.err.find(IniFile().string() + " could not be read"), std::string::npos)
            << set.err;
        EXPECT_NE(set.err.find(kept.back().string()), std::string::npos) << set.err;
        EXPECT_EQ(settings::ReadText(*Reread(), Setting::FormalGamePath), formal.string());
    }
    int first = 0;
    int second = 0;
    for (const auto& file : kept) {
        EXPECT_EQ(fs::file_size(file), kBeyondReadLimit);
        const std::string text = ReadAll(file);
        first += text.starts_with(head);
        second += text.starts_with("[setting]\r\nEULA2 = second\r\n");
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

// Text that could not be read back from the file is refused before anything is written.
TEST_F(SettingsCli, NamesThatCannotBeStoredAreRefused) {
    const std::string before = "[setting]\r\nEULA2 = True\r\n";
    WriteAll(IniFile(), before);
    // A folder named in Latin-1, as an old archive may unpack it: bytes that are no UTF-8.
    const fs::path latin1 = GameFolder(std::string("ma\xF1") + "ana");
    const ProcessResult set = RunCli({"game", "set-path", "formal", latin1.string()});
    EXPECT_EQ(set.code, 1);
    EXPECT_EQ(set.out, "");
    EXPECT_NE(set.err.find("not UTF-8"), std::string::npos) << set.err;

    for (const std::string& name : {std::string(300, 'n'), std::string("bob\r\ntoken = x")}) {
        const ProcessResult login = RunCli({"account", "login", name});
        EXPECT_EQ(login.code, 2);
        EXPECT_EQ(login.err, std::string(kBadAccountNameText) + "\n");
    }
    EXPECT_EQ(ReadAll(IniFile()), before);
}

// A save that fails must not look like success on the command line. The faults are ones root
// (which the tests run as) cannot write past.
TEST_F(SettingsCli, SettingThatCannotBeSavedFailsTheCommand) {
    UseMadeGame();
    const fs::path config = IniFile().parent_path();
    struct Fault {
        const char* name;
        std::function<void()> make;
        std::function<void()> check; // what the fault left must be as it was
    };
    const std::vector<Fault> faults = {
        {"the settings folder is a file", [&] { WriteAll(config, "not a folder"); },
         [&] { EXPECT_EQ(ReadAll(config), "not a folder"); }},
        {"a folder in place of Zentavo.ini", [&] { WriteAll(IniFile() / "inside", "x"); },
         [&] { EXPECT_EQ(ReadAll(IniFile() / "inside"), "x"); }},
        {"a file beyond the read limit that cannot be moved aside",
         [&] {
             WriteSparse(IniFile(), "[setting]\r\nEULA2 = True\r\n", kBeyondReadLimit);
             // Every name it could be kept under, for the next seconds, is a folder with
             // something in it: root cannot write over those either.
             const std::time_t now = std::time(nullptr);
             for (std::time_t t = now; t < now + 5; ++t) {
                 std::tm local{};
                 ::localtime_r(&t, &local);
                 char stamp[32];
                 std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
                 for (int n = 1; n <= 10; ++n) {
                     std::string name = IniFile().string() + ".unreadable-" + stamp;
                     if (n > 1)
                         name += "-" + std::to_string(n);
                     WriteAll(fs::path(name) / "inside", "x");
                 }
             }
         },
         [&] {
             EXPECT_EQ(fs::file_size(IniFile()), kBeyondReadLimit);
             EXPECT_TRUE(ReadAll(IniFile()).starts_with("[setting]\r\nEULA2 = True\r\n"));
         }},
    };
    const fs::path game = MadeGameFolder(m_home->WinePrefix());
    const fs::path addon = game / "Interface" / "BagSort";
    TempDir spare;
    fs::copy(addon, spare / "BagSort", fs::copy_options::recursive);
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        fs::remove_all(config);
        fault.make();

        const ProcessResult set = RunCli({"game", "set-path", "formal", game.string()});
        EXPECT_EQ(set.code, 1);
        EXPECT_EQ(set.out, "");
        EXPECT_NE(set.err.find("the setting could not be saved: "), std::string::npos) << set.err;

        // The removal could not be remembered, so nothing is removed.
        ASSERT_TRUE(fs::exists(addon));
        const ProcessResult remove = RunCli({"addons", "remove", "BagSort"});
        EXPECT_EQ(remove.code, 1);
        EXPECT_EQ(remove.out, "");
        EXPECT_NE(remove.err.find("nothing was changed"), std::string::npos) << remove.err;
        EXPECT_TRUE(fs::exists(addon));
        fault.check();
        fs::remove_all(addon);
        fs::copy(spare / "BagSort", addon, fs::copy_options::recursive);
    }
}

// Two real processes at once: a removal that loaded the file before a game folder was set
// and saves after it. Each save changes only its own keys, so neither change is lost, and
// what a person wrote into the file stays.
TEST_F(SettingsCli, TwoProcessesAtOnceLoseNoChange) {
    UseMadeGame();
    WriteAll(IniFile(), "; kept by hand\r\n[setting]\r\nEULA2 = True\r\nmine = 1\r\n");
    struct Round {
        const char* addon;
        const char* edition;
        const char* folder;
        bool holdRemoval; // the removal waits for the server list until the folder is set
    };
    const std::vector<Round> rounds = {
        {"TargetBar", "exp", "one", true},
        {"RaidFrame", "formal", "two", true},
        {"DamageMeter", "exp", "three", false},
    };
    std::vector<std::string> removed;
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.addon);
        const fs::path folder =
            GameFolder(round.folder, std::string(round.edition) == "exp" ? "zhcn_exp" : "zhcn");
        if (round.holdRemoval)
            ASSERT_TRUE(s_standin->SetFault("/ServerList.xml", "stall"));
        StartedCli remove({"addons", "remove", round.addon});
        // The removal has read Zentavo.ini long before this (it reads it as it starts).
        if (round.holdRemoval)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        const ProcessResult set = RunCli({"game", "set-path", round.edition, folder.string()});
        ASSERT_EQ(set.code, 0) << set.err;
        if (round.holdRemoval) {
            EXPECT_TRUE(remove.Running()); // both were under way at once
            ASSERT_TRUE(s_standin->ClearFaults());
        }
        const ProcessResult done = remove.Wait();
        ASSERT_EQ(done.code, 0) << done.err;
        removed.push_back(round.addon);

        const auto store = Reread();
        EXPECT_EQ(settings::ReadList(*store, Setting::FormalUninstallList), removed);
        EXPECT_EQ(settings::ReadText(*store, std::string(round.edition) == "exp"
                                                 ? Setting::ExpGamePath
                                                 : Setting::FormalGamePath),
                  folder.string());
        const std::string text = ReadAll(IniFile());
        EXPECT_TRUE(text.starts_with("; kept by hand\r\n[setting]\r\nEULA2 = True\r\nmine = 1\r\n"))
            << text;
    }
}

// A file that could not be written back without losing part of it is never written: the
// command fails and says why; nothing else is changed.
TEST_F(SettingsCli, FileThatWouldLoseTextIsNeverRewritten) {
    UseMadeGame();
    const std::string before = "[setting]\r\nUserName = bo" + std::string(1, '\0') +
                               "b\r\nUnList = TargetBar\r\ngamepath_exp = /nowhere\r\n";
    WriteAll(IniFile(), before);
    const fs::path formal = GameFolder("games");
    const ProcessResult set = RunCli({"game", "set-path", "formal", formal.string()});
    EXPECT_EQ(set.code, 1);
    EXPECT_NE(set.err.find("NUL byte"), std::string::npos) << set.err;
    const ProcessResult remove = RunCli({"addons", "remove", "BagSort"});
    EXPECT_EQ(remove.code, 1);
    EXPECT_NE(remove.err.find("NUL byte"), std::string::npos) << remove.err;
    EXPECT_TRUE(fs::exists(MadeGameFolder(m_home->WinePrefix()) / "Interface" / "BagSort"));
    EXPECT_EQ(ReadAll(IniFile()), before);
}

// Writes `text` to `fd` whole; false on a short write.
bool WriteFd(int fd, const std::string& text) {
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A full disk: the settings folder is a small file system of its own (a tmpfs in a mount
// namespace of a child process) that is filled up before the command saves. Skipped where
// the system allows no such namespace.
TEST_F(SettingsCli, FullDiskIsReportedAsAFullDisk) {
    const fs::path formal = GameFolder("games");
    const fs::path folder = IniFile().parent_path();
    fs::create_directories(folder);
    TempDir results;
    const fs::path copy = results / "after.ini";
    const fs::path errFile = results / "err";
    const std::string before = "[setting]\r\nEULA2 = True\r\nUnList = a|b\r\n";
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                ::_exit(77);
            const int groups = ::open("/proc/self/setgroups", O_WRONLY);
            if (groups >= 0) {
                WriteFd(groups, "deny");
                ::close(groups);
            }
            const int uids = ::open("/proc/self/uid_map", O_WRONLY);
            const int gids = ::open("/proc/self/gid_map", O_WRONLY);
            if (uids < 0 || gids < 0 || !WriteFd(uids, "0 " + std::to_string(uid) + " 1") ||
                !WriteFd(gids, "0 " + std::to_string(gid) + " 1"))
                ::_exit(77);
        }
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(77);
        WriteAll(IniFile(), before);
        const int filler = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'x');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        ::close(filler);
        const ProcessResult set = RunCli({"game", "set-path", "formal", formal.string()});
        WriteAll(copy, ReadAll(IniFile()));
        WriteAll(errFile, set.err);
        ::_exit(set.code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace for a small file system here";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = ReadAll(errFile);
    EXPECT_NE(err.find("the disk is full"), std::string::npos) << err;
    EXPECT_EQ(ReadAll(copy), before);
}

// A FIFO where a file we read whole should be (nobody ever writes to it) would block the
// open for ever; each must be refused at once and the command must end. The FIFO stays.
TEST_F(SettingsCli, FifoInPlaceOfAFileDoesNotBlock) {
    const fs::path formal = GameFolder("game");
    ASSERT_EQ(RunCli({"game", "set-path", "formal", formal.string()}).code, 0);
    struct Case {
        const char* name;
        fs::path file;
    };
    const std::vector<Case> cases = {
        {"Zentavo.ini", IniFile()},
        {"the Wine registry", m_home->WinePrefix() / "system.reg"},
    };
    for (const Case& c : cases) {
        fs::create_directories(c.file.parent_path());
        const fs::path aside = c.file.string() + ".aside";
        std::error_code ec;
        fs::rename(c.file, aside, ec);
        ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0) << c.name;
        const ProcessResult show = RunCliWithin({"game", "show"}, std::chrono::seconds(30));
        EXPECT_NE(show.code, -2) << c.name << ": " << show.err;
        EXPECT_TRUE(fs::is_fifo(c.file)) << c.name;
        fs::remove(c.file);
        if (!ec)
            fs::rename(aside, c.file);
    }
}

} // namespace
} // namespace zentavo::test
