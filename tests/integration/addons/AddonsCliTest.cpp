#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <regex>
#include <thread>

#include "AddonsSession.h"
#include "addons/UpdateManager.h"
#include "platform/Codec.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

// Splits on '\n' with getline: a final newline gives no empty last entry and empty text gives no
// lines, so "A01\nA02\n" becomes {"A01", "A02"}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Names of the folder's direct entries, files and folders alike, not recursive; a set, so
// comparisons ignore the iteration order. directory_iterator throws when the folder is missing.
std::set<std::string> Folders(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The sample data of the stand-in: 12 formal add-ons (5 of them in the throw-away game, 3 of
// those older than the mirror's), 5 experimental ones.
class SampleAddons : public AddonsSession {
public:
    static void SetUpTestSuite() {
        AddonsSession::SetUpTestSuite();
        StartStandin();
    }

protected:
    // A list line is "name\ttitle\tversion\tstate[\tuninstalled]"; the search for the tab after
    // the title starts one past the name's tab, so "BagSort\tT\t2.5\tnot-installed\tuninstalled"
    // gives "2.5\tnot-installed\tuninstalled". A name that prints no line gives "absent", and a
    // failed list is reported but the search still runs.
    std::string StateOf(const std::string& name, const std::string& edition = "formal") {
        const auto list = RunCommand({"addons", "list", "--edition", edition});
        EXPECT_EQ(list.code, 0) << list.err;
        for (const auto& line : Lines(list.out)) {
            if (line.starts_with(name + "\t"))
                return line.substr(line.find('\t', name.size() + 1) + 1);
        }
        return "absent";
    }
};

// Kept in byte order, since the test below sorts the printed names before comparing: the last name
// is non-ASCII, its UTF-8 bytes lie above every ASCII letter, so it sorts last.
const std::vector<std::string> kFormal = {"BagSort",     "BossTimer",  "BuffMonitor", "ChatFilter",
                                          "DamageMeter", "MailBox",    "MiniMapPlus", "QuestHelper",
                                          "RaidFrame",   "SkillQueue", "TargetBar",   "宏命令库"};

// With the add-on folder gone entirely, every formal add-on is missing, so the run must take the
// whole package and fetch no file one by one.
TEST_F(SampleAddons, QuickUpdateOfAnEmptyFolderTakesThePackageAndASecondRunFindsNothing) {
    fs::remove_all(Addons());
    const auto update = RunCommand({"addons", "update"});
    ASSERT_EQ(update.code, 0) << update.err;
    // The run draws one of the two formal mirrors and which one is not fixed, so only the sum of
    // both counts is checked.
    EXPECT_EQ(
        Requested("/mirror/formal/Interface.zip") + Requested("/mirror/formal-b/Interface.zip"), 1);
    EXPECT_EQ(Requested("/Interface/"), 0) << "no file fetched one by one";
    auto installed = Lines(update.out);
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, kFormal);
    // The progress messages go to stderr in this order; stdout carries only the installed names,
    // one per line.
    EXPECT_NE(update.err.find("正在下载服务器配置...\n正在下载插件配置...\n开始对比本地插件...\n"),
              std::string::npos)
        << update.err;
    EXPECT_NE(update.err.find("正在下载插件安装包 100%\n"), std::string::npos) << update.err;
    EXPECT_NE(update.err.find("所有插件更新完成\n"), std::string::npos);
    for (const auto& name : kFormal)
        EXPECT_TRUE(fs::exists(Addons() / name / "info.ini")) << name;

    // A run with everything current prints no names and still exits 0.
    const auto again = RunCommand({"addons", "update"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("没有需要更新的插件\n"), std::string::npos) << again.err;

    const auto json = RunCommand({"addons", "list", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    Json::Value rows;
    std::istringstream in(json.out);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &rows, nullptr));
    ASSERT_EQ(rows.size(), kFormal.size());
    // jsoncpp returns member names sorted, so the expected list is alphabetical and any extra or
    // missing field fails the check.
    for (const auto& row : rows) {
        EXPECT_EQ(row.getMemberNames(),
                  (std::vector<std::string>{"author", "description", "name", "state", "title",
                                            "uninstalled", "version"}));
        EXPECT_EQ(row["state"].asString(), "installed");
        EXPECT_FALSE(row["uninstalled"].asBool());
    }
}

TEST_F(SampleAddons, ARemovedAddonStaysAwayUntilItIsInstalledExplicitly) {
    const auto remove = RunCommand({"addons", "remove", "BagSort"});
    ASSERT_EQ(remove.code, 0) << remove.err;
    EXPECT_EQ(remove.out, "BagSort\n");
    EXPECT_FALSE(fs::exists(Addons() / "BagSort"));
    // CRLF on both sides: the key stands on a line of its own and its value is only this name.
    EXPECT_NE(ReadAll(IniFile()).find("\r\nUnList = BagSort\r\n"), std::string::npos);

    // Ten to install, two outside the set: the package is used, yet BagSort stays away.
    const auto update = RunCommand({"addons", "update"});
    ASSERT_EQ(update.code, 0) << update.err;
    EXPECT_EQ(Requested("Interface.zip"), 1);
    EXPECT_FALSE(fs::exists(Addons() / "BagSort"));
    // An add-on that is not installed still lists the mirror's version, with the uninstalled flag
    // as a third field.
    EXPECT_EQ(StateOf("BagSort"), "2.5\tnot-installed\tuninstalled");
    EXPECT_EQ(StateOf("BossTimer"), "2.3\tinstalled");

    const auto install = RunCommand({"addons", "install", "BagSort"});
    ASSERT_EQ(install.code, 0) << install.err;
    EXPECT_EQ(install.out, "BagSort\n");
    EXPECT_TRUE(fs::exists(Addons() / "BagSort" / "info.ini"));
    // The explicit install removes the name from the ini altogether, not only from the list value.
    EXPECT_EQ(ReadAll(IniFile()).find("BagSort"), std::string::npos);
    EXPECT_EQ(StateOf("BagSort"), "2.5\tinstalled");

    // An unknown name is a failure (1), not a usage error (2).
    EXPECT_EQ(RunCommand({"addons", "remove", "NoSuchAddon"}).code, 1);
    EXPECT_EQ(RunCommand({"addons", "install", "NoSuchAddon"}).code, 1);
}

TEST_F(SampleAddons, SwitchingTheEditionSwitchesTheFolderAndTheList) {
    // The exp edition lists add-ons of its own mirror; an exp-only add-on is absent from the
    // formal list, and BossTimer carries a different mirror version in each.
    EXPECT_EQ(StateOf("ExpProbe", "exp"), "0.1\tnot-installed");
    EXPECT_EQ(StateOf("ExpProbe", "formal"), "absent");
    EXPECT_EQ(StateOf("BossTimer", "exp"), "2.4\tneeds-update");
    EXPECT_EQ(StateOf("BossTimer", "formal"), "2.3\tneeds-update");

    // The edition may be given as "--edition=exp" as well as in two words.
    const auto remove = RunCommand({"addons", "remove", "BuffMonitor", "--edition=exp"});
    ASSERT_EQ(remove.code, 0) << remove.err;
    EXPECT_FALSE(fs::exists(Addons("zhcn_exp") / "BuffMonitor"));
    const std::string ini = ReadAll(IniFile());
    // The exp edition writes its uninstall list under its own key, and the formal key must not
    // appear at all.
    EXPECT_NE(ini.find("\r\nExpUnList = BuffMonitor\r\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("\r\nUnList ="), std::string::npos) << ini;

    const auto formal = RunCommand({"addons", "update"});
    ASSERT_EQ(formal.code, 0) << formal.err;
    EXPECT_TRUE(fs::exists(Addons() / "BuffMonitor")); // not removed in this edition
    EXPECT_FALSE(fs::exists(Addons("zhcn_exp") / "ExpProbe"));

    const auto exp = RunCommand({"addons", "update", "--edition", "exp"});
    ASSERT_EQ(exp.code, 0) << exp.err;
    EXPECT_TRUE(fs::exists(Addons("zhcn_exp") / "ExpProbe" / "info.ini"));
    EXPECT_FALSE(fs::exists(Addons("zhcn_exp") / "BuffMonitor"));
    EXPECT_FALSE(fs::exists(Addons() / "ExpProbe"));
    // The exp update went to the exp mirror.
    EXPECT_GT(Requested("/mirror/exp/"), 0);
}

// "drop" breaks each server list transfer; the run tries three times and then reports libcurl's
// text for the last failure.
TEST_F(SampleAddons, AServerListThatFailsThreeTimesIsReportedWithLibcurlsText) {
    ASSERT_TRUE(s_standin->SetFault("/ServerList.xml", "drop"));
    const auto dropped = RunCommand({"addons", "update"});
    EXPECT_EQ(dropped.code, 1);
    EXPECT_NE(dropped.err.find("Zentavo 错误: 下载服务器配置失败。Transferred a partial file\n"),
              std::string::npos)
        << dropped.err;
    EXPECT_NE(dropped.err.find("插件更新失败"), std::string::npos);
    EXPECT_EQ(Requested("GET /ServerList.xml"), 3);

    ASSERT_TRUE(s_standin->ClearFaults());
    // The server list now arrives whole but as an HTML variant; the transfer itself worked, so the
    // message carries libcurl's text for no error.
    ASSERT_TRUE(s_standin->Admin("/_admin/serverlist?variant=html"));
    const auto html = RunCommand({"addons", "list"});
    EXPECT_EQ(html.code, 1);
    EXPECT_NE(html.err.find("Zentavo 错误: 下载服务器配置失败。No error\n"), std::string::npos)
        << html.err;
}

// A hostile maker site or mirror: every document read into memory stops at its bound, an
// announced size beyond the bound of a package or an add-on file fails at once; the run fails
// with libcurl's text or as any failed update does, and the add-on folder stays as it was.
TEST_F(SampleAddons, EndlessAndHugeDocumentsFailAndChangeNothing) {
    // Each case faults the given paths on every mirror with one mode and expects the given text on
    // stderr.
    struct Case {
        std::vector<std::string> paths; // faulted on every mirror
        const char* mode;
        const char* text;
    };
    const Case cases[] = {
        {{"/ServerList.xml"}, "endless", "下载服务器配置失败。Maximum file size exceeded\n"},
        {{"/ServerList.xml"}, "huge", "下载服务器配置失败。Maximum file size exceeded\n"},
        {{"/mirror/formal/Config.ini", "/mirror/formal-b/Config.ini"}, "endless", "插件更新失败"},
        {{"/mirror/formal/Config.ini", "/mirror/formal-b/Config.ini"}, "huge", "插件更新失败"},
        {{"/mirror/formal/Interface.zip", "/mirror/formal-b/Interface.zip",
          "/mirror/formal/Interface/", "/mirror/formal-b/Interface/"},
         "huge",
         "could not be installed"},
    };
    // Emptied once: each case must leave the folder empty, so that check also sets the starting
    // state of the next case.
    fs::remove_all(Addons());
    fs::create_directories(Addons());
    for (const auto& c : cases) {
        for (const auto& path : c.paths)
            ASSERT_TRUE(s_standin->SetFault(path, c.mode));
        const auto update = RunCommand({"addons", "update"});
        // Faults are cleared before any expectation, so a failed case does not leave them in place
        // for the next one.
        ASSERT_TRUE(s_standin->ClearFaults());
        EXPECT_EQ(update.code, 1) << c.paths[0] << " " << c.mode;
        EXPECT_NE(update.err.find(c.text), std::string::npos)
            << c.paths[0] << " " << c.mode << ": " << update.err;
        EXPECT_TRUE(Folders(Addons()).empty()) << c.paths[0] << " " << c.mode;
    }
}

// A server list and a Config.ini trickling at 4 B/s fail below the low-speed floor (its window
// shortened here) with libcurl's text or as any failed update does.
TEST_F(SampleAddons, TricklingDocumentsFailWithATimeout) {
    struct Case {
        std::vector<std::string> paths;
        const char* text;
    };
    const Case cases[] = {
        {{"/ServerList.xml"}, "下载服务器配置失败。Timeout was reached\n"},
        {{"/mirror/formal/Config.ini", "/mirror/formal-b/Config.ini"}, "插件更新失败"},
    };
    // One second stands in for the usual low-speed window, so a 4 B/s trickle fails quickly; it is
    // set back to 60 at the end for later tests.
    HttpClient::SetStallSeconds(1);
    for (const auto& c : cases) {
        for (const auto& path : c.paths)
            ASSERT_TRUE(s_standin->SetFault(path, "trickle"));
        const auto update = RunCommand({"addons", "update"});
        ASSERT_TRUE(s_standin->ClearFaults());
        EXPECT_EQ(update.code, 1) << c.paths[0];
        EXPECT_NE(update.err.find(c.text), std::string::npos) << c.paths[0] << ": " << update.err;
    }
    HttpClient::SetStallSeconds(60);
}

TEST_F(SampleAddons, AnErrorPageFromTheMirrorIsAFailureAndChangesNothing) {
    const auto before = Folders(Addons());
    // The fault on the "/mirror" prefix covers both mirrors' Config.ini, so the run fails before
    // any package is asked for.
    ASSERT_TRUE(s_standin->SetFault("/mirror", "500"));
    const auto update = RunCommand({"addons", "update"});
    EXPECT_EQ(update.code, 1);
    EXPECT_NE(update.err.find("插件更新失败"), std::string::npos) << update.err;
    EXPECT_EQ(Folders(Addons()), before);
    EXPECT_EQ(Requested("Interface.zip"), 0);
}

TEST_F(SampleAddons, AFileThatFailsDiscardsOnlyItsAddon) {
    // The package is refused on both mirrors so the run goes file by file; one main.lua breaks
    // mid-transfer and another is missing, on both mirrors, so no mirror switch can rescue them.
    for (const std::string mirror : {"formal", "formal-b"}) {
        ASSERT_TRUE(s_standin->SetFault("/mirror/" + mirror + "/Interface.zip", "404"));
        ASSERT_TRUE(
            s_standin->SetFault("/mirror/" + mirror + "/Interface/ChatFilter/main.lua", "drop"));
        ASSERT_TRUE(
            s_standin->SetFault("/mirror/" + mirror + "/Interface/TargetBar/main.lua", "404"));
    }
    // TargetBar is installed in an older version; its failed update must leave the old file in
    // place.
    const auto oldTargetBar = ReadAll(Addons() / "TargetBar" / "main.lua");
    const auto update = RunCommand({"addons", "update", "--json"});
    EXPECT_EQ(update.code, 1);
    EXPECT_NE(update.err.find("'ChatFilter' could not be installed"), std::string::npos)
        << update.err;
    Json::Value result;
    std::istringstream in(update.out);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &result, nullptr))
        << update.out;
    EXPECT_EQ(result["result"].asString(), "installed");
    EXPECT_EQ(result["failed"].size(), 2u);
    EXPECT_EQ(result["installed"].size(), 8u); // ten to install, two of them failed
    EXPECT_NE(update.err.find("'TargetBar' could not be installed"), std::string::npos);
    // ChatFilter was not installed before, so its failure leaves no folder behind.
    EXPECT_FALSE(fs::exists(Addons() / "ChatFilter"));
    EXPECT_EQ(ReadAll(Addons() / "TargetBar" / "main.lua"), oldTargetBar);
    ASSERT_TRUE(s_standin->ClearFaults());
    // Faults are cleared first, since list reads the mirror's Config.ini too.
    EXPECT_EQ(StateOf("ChatFilter"), "1.4\tnot-installed");
    EXPECT_EQ(StateOf("TargetBar"), "1.1\tneeds-update");
    EXPECT_EQ(StateOf("MailBox"), "1.2\tinstalled");
    EXPECT_EQ(StateOf("BossTimer"), "2.3\tinstalled");
}

TEST_F(SampleAddons, GameFoldersCanBeShownSetAndStarted) {
    const auto show = RunCommand({"game", "show"});
    ASSERT_EQ(show.code, 0) << show.err;
    // One line per edition: edition, game folder and where that folder came from.
    EXPECT_EQ(show.out, "formal\t" + Game().string() + "\tregistry\nexp\t" +
                            Game("zhcn_exp").string() + "\tregistry\n");

    // set-path takes the installation's root and answers with the edition's game folder found
    // beneath it.
    const fs::path root = Game().parent_path().parent_path(); // the installation's root
    const auto set = RunCommand({"game", "set-path", "exp", root.string()});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.out, Game("zhcn_exp").string() + "\n");
    const auto json = RunCommand({"game", "show", "--json"});
    Json::Value value;
    std::istringstream in(json.out);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr));
    EXPECT_EQ(value["exp"]["source"].asString(), "setting");
    EXPECT_EQ(value["formal"]["source"].asString(), "registry");
    EXPECT_EQ(value["exp"]["path"].asString(), Game("zhcn_exp").string());

    // The home folder holds no game, so the path is refused with exactly this message and exit 1.
    const auto refused = RunCommand({"game", "set-path", "formal", m_home->Home().string()});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "你选择的不是游戏安装目录！\n");

    const auto start = RunCommand({"game", "start", "--edition", "exp"});
    ASSERT_EQ(start.code, 0) << start.err;
    const fs::path log = Game("zhcn_exp") / "gameupdater.log";
    // start returns before the updater writes its log; the loop waits up to 200 × 20 ms, four
    // seconds.
    for (int i = 0; i < 200 && !fs::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(log));
}

// An info.ini that an editor saved as UTF-8 without a mark, or that holds a stray byte, still
// gives its version: the add-on is current and no update would touch it.
TEST_F(SampleAddons, AnInfoIniInUtf8OrWithAStrayByteKeepsItsVersion) {
    // UTF-8 with no byte-order mark, where the mirrors publish GBK.
    WriteAll(Addons() / "MailBox" / "info.ini",
             "[MailBox]\r\nname=邮件助手\r\ndesc=一键收取\r\nZivu_version=1.2\r\n");
    // GBK text followed by bytes that do not decode cleanly, on the name line and on a comment
    // line; the version line after them must still be read.
    WriteAll(Addons() / "BossTimer" / "info.ini",
             "[BossTimer]\r\nname=" + *platform::Utf8ToGbk("首领计时") +
                 "\xFF\r\n; \x81\r\nZivu_version=2.3\r\n");
    EXPECT_EQ(StateOf("MailBox"), "1.2\tinstalled");
    EXPECT_EQ(StateOf("BossTimer"), "2.3\tinstalled");
}

// A game installed in a Wine prefix of its own and set by hand starts in that prefix, whatever
// $WINEPREFIX says (the fake Wine runner notes the prefix it was given). Its files were
// copied with other letter case, which Windows does not mind.
TEST_F(SampleAddons, AGameSetByHandStartsInItsOwnPrefix) {
    const fs::path own = m_home->Home() / "Games" / "jx3";
    std::string output;
    // MakeGame builds a game with a Wine prefix of its own below `own`; its output is shown when
    // it fails.
    ASSERT_TRUE(StandinServer::MakeGame(own, &output)) << output;
    const fs::path game = MadeGameFolder(own);
    // Renamed to other letter case, so start must find the updater without an exact-case match.
    fs::rename(game / "Jx3Client.exe", game / "JX3CLIENT.EXE");
    fs::rename(game / "gameupdater.exe", game / "GameUpdater.exe");
    const auto set = RunCommand({"game", "set-path", "formal", game.string()});
    ASSERT_EQ(set.code, 0) << set.err;

    const auto start = RunCommand({"game", "start"});
    ASSERT_EQ(start.code, 0) << start.err;
    // start prints the updater's path as spelt on disk.
    EXPECT_EQ(start.out, (game / "GameUpdater.exe").string() + "\n");
    const fs::path started = game / "gameupdater.log";
    for (int i = 0; i < 200 && !fs::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(started));
    // The fake runner writes its log in the home's prefix, yet the prefix it records must be the
    // game's own folder.
    const auto log =
        test::WaitForFile(m_home->WinePrefix() / "fake-wine.log", std::chrono::seconds(10));
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(*log,
              "WINEPREFIX=" + own.string() + " " + (game / "GameUpdater.exe").string() + "\n");
}

// Each bad command line exits 2 and prints nothing on stdout; the last word names the failing
// case.
TEST_F(SampleAddons, BadUsageExitsWithTwo) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"addons"},
                                               {"addons", "frob"},
                                               {"addons", "install"},
                                               {"addons", "remove"},
                                               {"addons", "list", "--edition", "beta"},
                                               {"addons", "list", "--edition"},
                                               {"addons", "update", "--fast"},
                                               {"game", "set-path", "formal"},
                                               {"game", "set-path", "beta", "/tmp"}}) {
        const auto result = RunCommand(args);
        EXPECT_EQ(result.code, 2) << args.back();
        EXPECT_EQ(result.out, "");
    }
}

TEST(AddonsWithoutAGame, CommandsSayThatNoGameFolderIsKnown) {
    FakeHome home;
    // No fixture and no game: the server list address points at port 1 on the loopback, and each
    // command must stop at the unknown game folder.
    home.Env().Set("ZENTAVO_SERVERLIST_URL", "http://127.0.0.1:1/ServerList.xml");
    const auto show = RunCommand({"game", "show"});
    EXPECT_EQ(show.code, 0);
    // With no folder known, the path field is empty and the source is "none".
    EXPECT_EQ(show.out, "formal\t\tnone\nexp\t\tnone\n");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"addons", "update"}, {"addons", "list"}, {"game", "start", "--edition", "exp"}}) {
        const auto result = RunCommand(args);
        EXPECT_EQ(result.code, 1) << args[1];
        EXPECT_NE(result.err.find("no game folder is known"), std::string::npos) << result.err;
    }
}

// Twenty add-ons of three files each; twelve of them already installed and current.
class TwentyAddons : public AddonsSession {
public:
    static void SetUpTestSuite() {
        AddonsSession::SetUpTestSuite();
        StartStandin([](const fs::path& data) {
            // Names run A01 to A20 (the "A0" prefix below ten), with titles built from the digits,
            // such as A05 giving 标题05.
            for (int i = 1; i <= 20; ++i) {
                const std::string n = (i < 10 ? "A0" : "A") + std::to_string(i);
                const fs::path folder = data / "addons" / "formal" / n;
                WriteAll(folder / "info.ini",
                         *platform::Utf8ToGbk("[" + n + "]\r\nname=标题" + n.substr(1) +
                                              "\r\ndesc=说明\r\nZivu_version=1.0\r\n"));
                WriteAll(folder / "main.lua", "-- " + n);
                WriteAll(folder / "sub" / "x.lua", "-- x " + n);
            }
            WriteAll(data / "addons" / "exp" / "E" / "info.ini", "[E]\r\nZivu_version=1\r\n");
            // The deletion list names Stale, a real stale folder, and then paths that climb out of
            // the add-on folder, use backslashes, a drive letter, "." or an absolute path to the
            // victim file written next.
            WriteAll(data / "addons" / "formal" / "DeleteFile.txt",
                     "Stale\n../victim.txt\n..\\..\\victim.txt\nA01/../../../victim.txt\n"
                     "C:\\victim.txt\n.\n" +
                         (data / "victim.txt").string() + "\n");
            WriteAll(data / "victim.txt", "keep");
        });
    }

protected:
    void SetUp() override {
        AddonsSession::SetUp();
        fs::remove_all(Addons());
        // A09 to A20 are current at 1.0, so A01 to A08 are missing: eight to install, 24 files.
        for (int i = 9; i <= 20; ++i) {
            const std::string n = (i < 10 ? "A0" : "A") + std::to_string(i);
            WriteAll(Addons() / n / "info.ini", "[" + n + "]\r\nZivu_version=1.0\r\n");
        }
        // Stale is for the deletion list to take; the victims in the game folder and its parent
        // must survive it.
        WriteAll(Addons() / "Stale" / "old.lua", "x");
        WriteAll(Game() / "victim.txt", "keep");
        WriteAll(Game().parent_path() / "victim.txt", "keep");
    }
};

TEST_F(TwentyAddons, EightToInstallGoFileByFileWithProgressOverAllFiles) {
    const auto update = RunCommand({"addons", "update"});
    ASSERT_EQ(update.code, 0) << update.err;
    EXPECT_EQ(Requested("Interface.zip"), 0);
    // Eight of twenty is too few for the package, so every file comes one by one: 8 × 3 = 24
    // requests.
    EXPECT_EQ(Requested("/Interface/"), 24);
    EXPECT_EQ(update.out, "A01\nA02\nA03\nA04\nA05\nA06\nA07\nA08\n");

    std::vector<std::string> progress;
    const std::regex percentLine("(.+) ([0-9]+)%");
    for (const auto& line : Lines(update.err)) {
        if (std::regex_match(line, percentLine))
            progress.push_back(line);
    }
    std::vector<std::string> expected;
    // Percent counts over all 24 files, not per add-on, and each line carries the title of the
    // add-on being fetched: file 1 gives "标题01 4%", file 3 "标题01 12%", file 4 "标题02 16%", file 24
    // "标题08 100%".
    for (int done = 1; done <= 24; ++done)
        expected.push_back("标题0" + std::to_string((done - 1) / 3 + 1) + " " +
                           std::to_string(done * 100 / 24) + "%");
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(ReadAll(Addons() / "A05" / "sub" / "x.lua"), "-- x A05");
}

// Against a mirror 30 ms away, the 24 files travel several at once, and the whole run
// (server list, Config.ini, files) opens no more connections than it has transfers at once.
TEST_F(TwentyAddons, FilesTravelSeveralAtOnceOverReusedConnections) {
    ASSERT_TRUE(s_standin->Admin("/_admin/delay?ms=30"));
    const auto update = RunCommand({"addons", "update"});
    ASSERT_EQ(update.code, 0) << update.err;
    EXPECT_EQ(update.out, "A01\nA02\nA03\nA04\nA05\nA06\nA07\nA08\n");
    // 26 = server list + Config.ini + 24 files.
    EXPECT_EQ(Stat("requests"), 26);
    // At least two transfers overlapped, and never more than six.
    EXPECT_GE(Stat("concurrent"), 2);
    EXPECT_LE(Stat("concurrent"), 6);
    EXPECT_LE(Stat("connections"), 7); // the run's own client and six transfers
    EXPECT_EQ(ReadAll(Addons() / "A08" / "sub" / "x.lua"), "-- x A08");
}

// The stand-in's two formal mirrors serve the same Config.ini. When the run's mirror drops
// every file, the run moves to the other one, but only while that one's Config.ini is the
// same; when it cannot be had or differs by a byte, the add-ons fail and nothing is taken from
// there.
TEST_F(TwentyAddons, AFailingMirrorGivesWayOnlyToOneWithTheSameConfig) {
    const std::vector<std::string> mirrors = {"/mirror/formal", "/mirror/formal-b"};
    // The fault of the other mirror's Config.ini; none: it is the same.
    for (const std::string otherFault : {"", "500", "corrupt"}) {
        SCOPED_TRACE("the other's Config.ini: " + (otherFault.empty() ? "same" : otherFault));
        const bool sameConfig = otherFault.empty();
        if (!sameConfig) { // a fresh home and stand-in state for each further round
            TearDown();
            SetUp();
        }
        // Every request waits 2.5 s before it is served, so that once the run's Config.ini has
        // been answered (which names the mirror it drew), the faults are in place before its
        // first add-on request is served, also on a busy machine. Setting the delay back to 0
        // lets the add-on requests already waiting go at once.
        ASSERT_TRUE(s_standin->Admin("/_admin/delay?ms=2500"));
        CliResult update{};
        // The run goes on another thread so this one can watch the request log and set faults
        // while the run waits.
        std::thread run([&update] { update = RunCommand({"addons", "update"}); });
        std::string picked;
        // Polls up to 1500 × 10 ms, fifteen seconds, for the first Config.ini request, which names
        // the mirror the run drew.
        for (int i = 0; i < 1500 && picked.empty(); ++i) {
            const std::string log = s_standin->RequestLog();
            for (const std::string& mirror : mirrors)
                if (log.find("GET " + mirror + "/Config.ini") != std::string::npos)
                    picked = mirror;
            if (picked.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string other = picked == mirrors[0] ? mirrors[1] : mirrors[0];
        // Short-circuits: with no mirror picked nothing is faulted, and in the same-config round
        // the other mirror's Config.ini is left alone.
        const bool faulted = !picked.empty() &&
                             s_standin->SetFault(picked + "/Interface", "drop") &&
                             (sameConfig || s_standin->SetFault(other + "/Config.ini", otherFault));
        // The delay is lifted even when faulting failed, so the run can finish and join returns.
        EXPECT_TRUE(s_standin->Admin("/_admin/delay?ms=0"));
        run.join();
        // Checked only after join, so the thread is never left running when the test stops.
        ASSERT_TRUE(faulted) << "no Config.ini was asked for";

        // The drawn mirror's Config.ini is asked for once; a second request would mean the run had
        // switched the other way.
        ASSERT_EQ(Requested("GET " + picked + "/Config.ini"), 1) << "the run took the other";
        EXPECT_EQ(Requested("GET " + other + "/Config.ini"), 1);
        // Files come from the other mirror only when its Config.ini matches; otherwise the run
        // fails with nothing printed and no folder made.
        EXPECT_EQ(Requested("GET " + other + "/Interface/") > 0, sameConfig);
        EXPECT_EQ(update.out, sameConfig ? "A01\nA02\nA03\nA04\nA05\nA06\nA07\nA08\n" : "");
        EXPECT_EQ(fs::exists(Addons() / "A08" / "sub" / "x.lua"), sameConfig);
        EXPECT_EQ(fs::exists(Addons() / "A01"), sameConfig);
    }
}

TEST_F(TwentyAddons, TheDeletionListDeletesNothingOutsideTheAddonFolder) {
    // A list alone applies the deletion list: Stale goes, current add-ons stay, and every victim
    // outside the add-on folder, including the absolute path, keeps its text.
    const auto list = RunCommand({"addons", "list"});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_FALSE(fs::exists(Addons() / "Stale"));
    EXPECT_TRUE(fs::is_directory(Addons() / "A09"));
    EXPECT_EQ(ReadAll(Game() / "victim.txt"), "keep");
    EXPECT_EQ(ReadAll(Game().parent_path() / "victim.txt"), "keep");
    EXPECT_EQ(ReadAll(s_data->Path() / "victim.txt"), "keep");
}

} // namespace
} // namespace zentavo::test
