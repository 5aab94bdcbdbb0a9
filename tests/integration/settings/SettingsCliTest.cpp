#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
ProcessResult RunCliWithin(const std::vector<std::string>& args, std::chrono::seconds limit) {
    TempDir streams;
    const fs::path outFile = streams / "out";
    const fs::path errFile = streams / "err";
    std::vector<std::string> words{ZENTAVO_CLI_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    if (pid < 0)
        return {-1, "", "could not run zentavo-cli"};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return {-2, ReadAll(outFile), "hung: " + ReadAll(errFile)};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, ReadAll(outFile), ReadAll(errFile)};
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
    const std::string head = "[setting]\r\nEULA2 = True\r\n";
    WriteSparse(IniFile(), head, kBeyondReadLimit);
    const fs::path formal = GameFolder("games");

    // Reading changes nothing.
    ASSERT_EQ(RunCli({"game", "show"}).code, 0);
    EXPECT_EQ(fs::file_size(IniFile()), kBeyondReadLimit);

    const ProcessResult set = RunCli({"game", "set-path", "formal", formal.string()});
    ASSERT_EQ(set.code, 0) << set.err;
    const fs::path kept = IniFile().string() + ".unreadable";
    ASSERT_TRUE(fs::is_regular_file(kept));
    ASSERT_EQ(fs::file_size(kept), kBeyondReadLimit);
    EXPECT_TRUE(ReadAll(kept).starts_with(head));
    EXPECT_EQ(settings::ReadText(*Reread(), Setting::FormalGamePath), formal.string());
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
             WriteAll(IniFile().string() + ".unreadable/inside", "x");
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

        ASSERT_TRUE(fs::exists(addon));
        const ProcessResult remove = RunCli({"addons", "remove", "BagSort"});
        EXPECT_EQ(remove.code, 1);
        EXPECT_EQ(remove.out, "BagSort\n"); // the folder itself is gone
        EXPECT_NE(remove.err.find("the setting could not be saved: "), std::string::npos)
            << remove.err;
        fault.check();
        fs::remove_all(addon);
        fs::copy(spare / "BagSort", addon, fs::copy_options::recursive);
    }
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
