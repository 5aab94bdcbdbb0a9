// Add-on folders as the game sees them, through real zentavo-cli processes: Wine ignores
// letter case, follows linked folders, and cannot open a path beyond 259 characters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "AddonsSession.h"
#include "platform/Codec.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

struct CliOutcome {
    int code; // -1 when the process did not exit by itself
    std::string out;
    std::string err;
};

// zentavo-cli in a process of its own, with this process's environment (the fake home).
CliOutcome RunCli(const std::vector<std::string>& args, const fs::path& logs) {
    static int s_count = 0;
    const int n = s_count++;
    const fs::path outFile = logs / ("out" + std::to_string(n) + ".txt");
    const fs::path errFile = logs / ("err" + std::to_string(n) + ".txt");
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(ZENTAVO_CLI_EXE)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(ZENTAVO_CLI_EXE, argv.data());
        _exit(127);
    }
    ::close(out);
    ::close(err);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(outFile), ReadAll(errFile)};
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class CliProcesses : public AddonsSession {
protected:
    void SetUp() override {
        AddonsSession::SetUp();
        m_logs = m_home->Home() / "cli-logs";
        fs::create_directories(m_logs);
    }
    CliOutcome Cli(const std::vector<std::string>& args) const { return RunCli(args, m_logs); }
    // The line of `addons list` for `name` after its title: "version\tstate[\tuninstalled]".
    std::string StateOf(const std::string& name) const {
        const auto list = Cli({"addons", "list"});
        EXPECT_EQ(list.code, 0) << list.err;
        for (const auto& line : Lines(list.out)) {
            if (line.starts_with(name + "\t"))
                return line.substr(line.find('\t', name.size() + 1) + 1);
        }
        return "absent";
    }
    // The whole package is refused on both formal mirrors: the run goes file by file.
    void RefuseThePackage() const {
        for (const std::string mirror : {"formal", "formal-b"})
            ASSERT_TRUE(s_standin->SetFault("/mirror/" + mirror + "/Interface.zip", "404"));
    }
    // A file of the mirror's add-on as the stand-in serves it.
    std::string MirrorFile(const std::string& relative) const {
        return ReadAll(s_standin->DataDir() / "addons" / "formal" / relative);
    }

    fs::path m_logs;
};

// The stand-in's sample: BossTimer 2.1 and TargetBar 1.05 installed, 2.3 and 1.1 on the mirror.
class SampleFolders : public CliProcesses {
public:
    static void SetUpTestSuite() {
        AddonsSession::SetUpTestSuite();
        StartStandin();
    }
};

// BossTimer installed as "bosstimer" with its files in other letter case and the player's
// own files, TargetBar as "TARGETBAR": both are those add-ons to the game. They list as
// needing an update, the update goes into them under their own spellings (the deletion list
// too), they list as installed afterwards, and removal takes them.
TEST_F(SampleFolders, FoldersSpeltOtherwiseAreTheCatalogsAddonsWithEitherMethod) {
    for (bool package : {true, false}) {
        SCOPED_TRACE(package ? "full package" : "file by file");
        if (!package) {
            TearDown();
            SetUp();
            RefuseThePackage();
        }
        const fs::path boss = Addons() / "bosstimer";
        fs::rename(Addons() / "BossTimer", boss);
        fs::rename(boss / "main.lua", boss / "MAIN.LUA");
        fs::rename(boss / "sound", boss / "Sound");
        WriteAll(boss / "Sound" / "mine.wav", "the player's sound");
        WriteAll(boss / "user_settings.dat", "the player's settings");
        WriteAll(boss / "LEGACY.LUA", "named by the deletion list");
        fs::rename(Addons() / "TargetBar", Addons() / "TARGETBAR");
        WriteAll(Addons() / "TARGETBAR" / "notes.txt", "the player's notes");

        EXPECT_EQ(StateOf("BossTimer"), "2.3\tneeds-update");
        EXPECT_EQ(StateOf("TargetBar"), "1.1\tneeds-update");

        const auto update = Cli({"addons", "update"});
        ASSERT_EQ(update.code, 0) << update.err;
        EXPECT_EQ(Requested("Interface.zip") > 0, true);
        EXPECT_EQ(Requested("/Interface/BossTimer/") > 0, !package);
        const auto installed = Lines(update.out);
        EXPECT_NE(std::find(installed.begin(), installed.end(), "BossTimer"), installed.end());
        EXPECT_NE(std::find(installed.begin(), installed.end(), "TargetBar"), installed.end());

        const auto entries = Entries(Addons());
        EXPECT_EQ(entries.count("BossTimer"), 0u);
        EXPECT_EQ(entries.count("TargetBar"), 0u);
        EXPECT_EQ(Entries(boss),
                  (std::set<std::string>{"MAIN.LUA", "Sound", "info.ini", "user_settings.dat"}));
        EXPECT_EQ(ReadAll(boss / "MAIN.LUA"), MirrorFile("BossTimer/main.lua"));
        EXPECT_EQ(Entries(boss / "Sound"), (std::set<std::string>{"mine.wav", "readme.txt"}));
        EXPECT_EQ(ReadAll(boss / "Sound" / "readme.txt"), MirrorFile("BossTimer/sound/readme.txt"));
        EXPECT_EQ(ReadAll(boss / "Sound" / "mine.wav"), "the player's sound");
        EXPECT_EQ(ReadAll(boss / "user_settings.dat"), "the player's settings");
        EXPECT_EQ(ReadAll(boss / "info.ini"), MirrorFile("BossTimer/info.ini"));
        EXPECT_EQ(ReadAll(Addons() / "TARGETBAR" / "main.lua"), MirrorFile("TargetBar/main.lua"));
        EXPECT_EQ(ReadAll(Addons() / "TARGETBAR" / "notes.txt"), "the player's notes");

        EXPECT_EQ(StateOf("BossTimer"), "2.3\tinstalled");
        EXPECT_EQ(StateOf("TargetBar"), "1.1\tinstalled");
        const auto again = Cli({"addons", "update"});
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(again.out, "");

        const auto remove = Cli({"addons", "remove", "BossTimer"});
        ASSERT_EQ(remove.code, 0) << remove.err;
        EXPECT_EQ(remove.out, "BossTimer\n");
        EXPECT_FALSE(fs::exists(boss));
        EXPECT_NE(ReadAll(IniFile()).find("\r\nUnList = BossTimer\r\n"), std::string::npos);
        EXPECT_EQ(StateOf("BossTimer"), "2.3\tnot-installed\tuninstalled");
    }
}

// A name on the uninstall list in other letter case keeps the quick update away from the add-on,
// and one explicit install takes it off the list.
TEST_F(SampleFolders, TheUninstallListIgnoresLetterCase) {
    WriteAll(IniFile(), "[setting]\r\nUnList = targetbar|Other\r\n");
    const auto update = Cli({"addons", "update"});
    ASSERT_EQ(update.code, 0) << update.err;
    EXPECT_EQ(update.out.find("TargetBar"), std::string::npos) << update.out;
    EXPECT_EQ(StateOf("TargetBar"), "1.1\tneeds-update\tuninstalled");

    const auto install = Cli({"addons", "install", "TargetBar"});
    ASSERT_EQ(install.code, 0) << install.err;
    EXPECT_EQ(install.out, "TargetBar\n");
    const std::string ini = ReadAll(IniFile());
    EXPECT_EQ(ini.find("targetbar"), std::string::npos) << ini;
    EXPECT_NE(ini.find("\r\nUnList = Other\r\n"), std::string::npos) << ini;
    EXPECT_EQ(StateOf("TargetBar"), "1.1\tinstalled");
}

// zentavo-cli takes add-on names in any ASCII letter case, as the game does, and goes by the
// catalog's spelling from there: what it prints, the folders it makes and the uninstall list.
TEST_F(SampleFolders, InstallAndRemoveTakeNamesInAnyLetterCase) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::vector<std::string> folders; // must be there, spelt so
        std::vector<std::string> gone;    // must not be there, spelt so
        std::string errPart;
        std::string iniPart;
    };
    const Case cases[] = {
        {{"install", "mailbox"}, 0, "MailBox\n", {"MailBox"}, {"mailbox"}, "", ""},
        {{"install", "MAILBOX", "quEsthelper", "MailBox"},
         0,
         "MailBox\nQuestHelper\n",
         {"MailBox", "QuestHelper"},
         {"mailbox", "MAILBOX", "questhelper", "quEsthelper"},
         "",
         ""},
        {{"install", "mailbox", "NoSuchAddon"},
         1,
         "MailBox\n",
         {"MailBox"},
         {},
         "no add-on named 'NoSuchAddon'",
         ""},
        {{"remove", "bosstimer"},
         0,
         "BossTimer\n",
         {"TargetBar"},
         {"BossTimer", "bosstimer"},
         "",
         "\r\nUnList = BossTimer\r\n"},
        {{"remove", "BOSSTIMER", "bossTimer", "targetbar"},
         0,
         "BossTimer\nTargetBar\n",
         {"RaidFrame"},
         {"BossTimer", "BOSSTIMER", "TargetBar", "targetbar"},
         "",
         "\r\nUnList = BossTimer|TargetBar\r\n"},
        {{"remove", "bosstimerx"}, 1, "", {"BossTimer"}, {}, "no add-on named 'bosstimerx'", ""},
    };
    bool first = true;
    for (const Case& c : cases) {
        std::string what;
        for (const auto& word : c.args)
            what += word + " ";
        SCOPED_TRACE(what);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        std::vector<std::string> args{"addons"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = Cli(args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.out, c.out) << run.err;
        if (!c.errPart.empty())
            EXPECT_NE(run.err.find(c.errPart), std::string::npos) << run.err;
        const auto entries = Entries(Addons());
        for (const auto& folder : c.folders) {
            EXPECT_EQ(entries.count(folder), 1u) << folder;
            EXPECT_TRUE(fs::exists(Addons() / folder / "info.ini")) << folder;
        }
        for (const auto& folder : c.gone)
            EXPECT_EQ(entries.count(folder), 0u) << folder;
        const std::string ini = fs::exists(IniFile()) ? ReadAll(IniFile()) : std::string();
        if (!c.iniPart.empty())
            EXPECT_NE(ini.find(c.iniPart), std::string::npos) << ini;
        // The uninstall list holds only the catalog's spellings.
        for (const auto& word : c.args)
            if (word != "install" && word != "remove" && word != "BossTimer" && word != "TargetBar")
                EXPECT_EQ(ini.find(word), std::string::npos) << ini;
    }
}

// BossTimer is a link to a folder the player keeps elsewhere. The update goes there and the
// link stays; where the link leads nowhere an add-on can be placed, BossTimer stays as it was,
// the run says so and the other add-ons are updated.
TEST_F(SampleFolders, ALinkedAddonIsUpdatedWhereTheLinkLeads) {
    struct Case {
        const char* what;
        bool package;
        bool usable;
    };
    const Case cases[] = {
        {"a folder, full package", true, true},
        {"a folder, file by file", false, true},
        {"a missing folder, full package", true, false},
        {"a missing folder, file by file", false, false},
        {"a file, file by file", false, false},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        if (!c.package)
            RefuseThePackage();
        const fs::path shelf = m_home->Home() / "shelf";
        const fs::path real = shelf / "BossTimer";
        fs::create_directories(shelf);
        fs::rename(Addons() / "BossTimer", real);
        WriteAll(real / "user_settings.dat", "the player's settings");
        if (!c.usable) {
            fs::remove_all(real);
            if (std::string(c.what).starts_with("a file"))
                WriteAll(real, "not a folder");
        }
        fs::create_directory_symlink(real, Addons() / "BossTimer");
        const auto shelfBefore = ReadTree(shelf);

        const auto update = Cli({"addons", "update"});
        EXPECT_EQ(update.code, c.usable ? 0 : 1) << update.err;
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(Addons() / "BossTimer", ec), real) << "the link is gone";
        EXPECT_EQ(ReadAll(Addons() / "TargetBar" / "main.lua"), MirrorFile("TargetBar/main.lua"));
        if (c.usable) {
            EXPECT_NE(update.out.find("BossTimer\n"), std::string::npos) << update.out;
            EXPECT_EQ(ReadAll(real / "main.lua"), MirrorFile("BossTimer/main.lua"));
            EXPECT_EQ(ReadAll(real / "info.ini"), MirrorFile("BossTimer/info.ini"));
            EXPECT_EQ(ReadAll(real / "sound" / "readme.txt"),
                      MirrorFile("BossTimer/sound/readme.txt"));
            EXPECT_EQ(ReadAll(real / "user_settings.dat"), "the player's settings");
            EXPECT_EQ(Entries(shelf), std::set<std::string>{"BossTimer"});
            EXPECT_EQ(StateOf("BossTimer"), "2.3\tinstalled");
            // Removal takes the link from the add-on folder; the folder it led to is the
            // player's and stays.
            const auto remove = Cli({"addons", "remove", "BossTimer"});
            EXPECT_EQ(remove.code, 0) << remove.err;
            EXPECT_FALSE(fs::exists(fs::symlink_status(Addons() / "BossTimer")));
            EXPECT_EQ(ReadAll(real / "user_settings.dat"), "the player's settings");
        } else {
            EXPECT_EQ(update.out.find("BossTimer"), std::string::npos) << update.out;
            EXPECT_NE(update.err.find("'BossTimer' could not be installed"), std::string::npos)
                << update.err;
            EXPECT_EQ(ReadTree(shelf), shelfBefore);
            EXPECT_EQ(StateOf("BossTimer"), "2.3\tnot-installed");
        }
        EXPECT_EQ(Entries(Game()).count("Interface.zentavo-work"), 0u);
        EXPECT_EQ(Entries(Game()).count("Interface.zentavo-old"), 0u);
    }
}

// The game folder of the fake prefix is this to Windows; the limit counts from it.
const std::string kWindowsAddons = R"(C:\Program Files (x86)\Kingsoft\JX3\bin\zhcn\Interface\)";

// "<name>/<folders of 100 characters>/<file>.lua" whose path as Windows names it below the
// game's add-on folder is `length` characters; `unit` fills the file name (a GBK character
// of two bytes counts as two).
std::string FileOfLength(const std::string& name, std::size_t length, const std::string& unit = "f",
                         std::size_t unitBytes = 1) {
    std::string path = name;
    std::size_t left = length - kWindowsAddons.size() - name.size();
    while (left > 101) {
        path += "/" + std::string(100, 'd');
        left -= 101;
    }
    left -= 1 + 4; // the separator and ".lua"
    path += "/";
    for (; left >= unitBytes; left -= unitBytes)
        path += unit;
    path += std::string(left, 'f');
    return path + ".lua";
}

struct LongCase {
    std::string name;
    std::string file; // below the add-on folder of the stand-in's tree
    bool fits;
};

const std::vector<LongCase>& LongCases() {
    static const std::vector<LongCase> cases = {
        {"At259", FileOfLength("At259", 259), true},
        {"At260", FileOfLength("At260", 260), false},
        {"At262", FileOfLength("At262", 262), false},
        {"At424", FileOfLength("At424", 424), false},
        // 259 bytes in the legacy code page, the game's measure, though longer in UTF-8.
        {"Wide259", FileOfLength("Wide259", 259, "长", 2), true},
        {"Wide261", FileOfLength("Wide261", 261, "长", 2), false},
    };
    return cases;
}

// The mirror offers the add-ons above and a short one; none is installed.
class LongPaths : public CliProcesses {
public:
    static void SetUpTestSuite() {
        AddonsSession::SetUpTestSuite();
        StartStandin([](const fs::path& data) {
            const fs::path formal = data / "addons" / "formal";
            auto add = [&](const std::string& name, const std::string& file) {
                WriteAll(formal / name / "info.ini", "[" + name + "]\r\nZivu_version=1.0\r\n");
                WriteAll(formal / name / "main.lua", "-- " + name);
                if (!file.empty())
                    WriteAll(formal / file, "-- deep in " + name);
            };
            add("Short", "");
            for (const auto& c : LongCases())
                add(c.name, c.file);
            WriteAll(data / "addons" / "exp" / "E" / "info.ini", "[E]\r\nZivu_version=1\r\n");
        });
    }

protected:
    void SetUp() override {
        CliProcesses::SetUp();
        fs::remove_all(Addons());
        fs::create_directories(Addons());
    }
};

// The package holds files beyond the limit and is refused whole; the files one by one are held
// to the same limit: the add-ons with such a file are refused with their message and not
// fetched, the others are installed, and the run ends with a failure.
TEST_F(LongPaths, TheLimitHoldsForSingleFilesAsForThePackage) {
    const auto update = Cli({"addons", "update"});
    EXPECT_EQ(update.code, 1) << update.err;
    EXPECT_EQ(Requested("GET /mirror/formal/Interface.zip") +
                  Requested("GET /mirror/formal-b/Interface.zip"),
              1);
    const auto installed = Lines(update.out);
    EXPECT_NE(std::find(installed.begin(), installed.end(), "Short"), installed.end());
    EXPECT_TRUE(fs::exists(Addons() / "Short" / "main.lua"));
    for (const auto& c : LongCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::find(installed.begin(), installed.end(), c.name) != installed.end(), c.fits);
        EXPECT_EQ(update.err.find("'" + c.name + "' could not be installed") != std::string::npos,
                  !c.fits)
            << update.err;
        EXPECT_EQ(fs::exists(Addons() / c.file), c.fits);
        EXPECT_EQ(fs::exists(Addons() / c.name), c.fits);
        EXPECT_EQ(Requested("/Interface/" + c.name + "/") > 0, c.fits);
        EXPECT_EQ(StateOf(c.name), c.fits ? "1\tinstalled" : "1\tnot-installed");
    }
}

} // namespace
} // namespace zentavo::test
