/*
 * End-to-end tests drive CUpdateManager runs against a local MirrorServer. Mirror publishes a
 * server list, Config.ini, per-file downloads and optionally Interface.zip. Run and RunAgain start
 * a run on the manager, wait until it is idle and return the window messages. They also record the
 * installed count at WM_UPDATE_DONE. Checks then read the files under the game's Interface folder,
 * the catalog states and the server's request log. m_onSend lets a test alter the server mid-run
 * from inside a notification. Placement hooks are global, so each test resets them after its run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ManagerFixture.h"
#include "MirrorServer.h"
#include "addons/AddonPlacement.h"
#include "addons/UpdateWorker.h"
#include "net/ZipArchiver.h"
#include "platform/Codec.h"
#include "platform/FileOps.h"
#include "platform/FolderLock.h"
#include "platform/WindowsPath.h"

namespace zentavo {
namespace {

namespace fs = std::filesystem;
using test::Msg;
using test::ReadAll;
using test::RecordingTarget;
using test::WaitFor;
using test::WriteAll;
using Messages = std::vector<RecordingTarget::Message>;

// One add-on as a mirror offers it.
struct MirrorAddon {
    std::string name;
    std::string version;
    // Being a std::map, files are published in key order, which also fixes their numbered keys in
    // Config.ini.
    std::map<std::string, std::string> files; // "\"-separated path from Config.ini -> bytes
};

// Publishes add-ons on a MirrorServer below `mirrorPath` ("/m/"): Config.ini (GBK),
// Interface/<path> for every file and, when asked, Interface.zip.
class Mirror {
public:
    // The server is held by reference and must outlive the Mirror. URLs are built by appending to
    // path, so it needs its trailing slash.
    explicit Mirror(test::MirrorServer& server, std::string path = "/m/")
        : m_server(server), m_path(std::move(path)) {}

    // Builder calls return *this so they chain. Nothing reaches the server until Publish.
    Mirror& Add(MirrorAddon addon) {
        m_addons.push_back(std::move(addon));
        return *this;
    }
    // Each value becomes one numbered line of the delete-file section, in call order.
    Mirror& DeleteLine(const std::string& value) {
        m_deletes.push_back(value);
        return *this;
    }
    // Extra raw file lines for an add-on's section (paths that need not exist).
    Mirror& ExtraLine(const std::string& addon, const std::string& value) {
        m_extra[addon].push_back(value);
        return *this;
    }
    // Raw bytes put in front of Config.ini as they are (a comment with a stray byte, say).
    Mirror& Prologue(std::string bytes) {
        m_prologue = std::move(bytes);
        return *this;
    }

    // Writes the interface section with num and one line per add-on, whose title is the name plus
    // 标题, the text progress messages later show. Then come the delete-file section and one section
    // per add-on listing its files and then its extra lines. Extra lines get keys but no content.
    // Each file is also written below a temporary tree so the same bytes can be zipped.
    void Publish(bool withPackage, const std::vector<std::string>& packageExtras = {}) {
        std::string ini = "[interface]\r\nnum=" + std::to_string(m_addons.size()) + "\r\n";
        for (const auto& a : m_addons)
            ini += a.name + "=" + a.version + "/" + a.name + " 标题/说明/作者\r\n";
        ini += "[DeleteFile]\r\n";
        for (std::size_t i = 0; i < m_deletes.size(); ++i)
            ini += std::to_string(i) + "=" + m_deletes[i] + "\r\n";
        test::TempDir tree;
        for (const auto& a : m_addons) {
            ini += "[" + a.name + "]\r\nnum=" + std::to_string(a.files.size()) + "\r\n";
            int key = 0;
            for (const auto& [path, bytes] : a.files) {
                ini += std::to_string(key++) + "=" + path + "\r\n";
                std::string slashed = path;
                // Config.ini keeps backslashes; the URL and the tree need slashes.
                std::replace(slashed.begin(), slashed.end(), '\\', '/');
                m_server.Put(m_path + "Interface/" + slashed, bytes);
                WriteAll(tree / "Interface" / slashed, bytes);
            }
            for (const auto& extra : m_extra[a.name])
                ini += std::to_string(key++) + "=" + extra + "\r\n";
        }
        // The prologue is prepended after conversion, so its raw bytes reach the parser unchanged
        // while the rest is GBK.
        m_server.Put(m_path + "Config.ini", m_prologue + *platform::Utf8ToGbk(ini));
        // Without a package only Config.ini and loose files are served, so a run can only go file
        // by file.
        if (!withPackage)
            return;
        // Extras land at the tree's root beside Interface, so the zip carries entries outside the
        // add-on folder.
        for (const auto& extra : packageExtras)
            WriteAll(tree / extra, "from the package");
        const fs::path zipFile = tree / "Interface.zip";
        ZipHandle zip = ZipCreate(zipFile);
        // Every top-level entry except the zip itself goes in: folders recursively under "name/",
        // files by name.
        for (const auto& entry : fs::directory_iterator(tree.Path())) {
            const std::string name = entry.path().filename().string();
            if (name == "Interface.zip")
                continue;
            if (entry.is_directory())
                ZipAddFolder(zip, name + "/", entry.path());
            else
                ZipAddFile(zip, name, entry.path());
        }
        ZipClose(zip);
        // The zip's bytes are read and served here, because the tree belongs to this call.
        m_server.Put(m_path + "Interface.zip", ReadAll(zipFile));
    }

private:
    test::MirrorServer& m_server;
    std::string m_path;
    std::vector<MirrorAddon> m_addons;
    std::vector<std::string> m_deletes;
    std::map<std::string, std::vector<std::string>> m_extra;
    std::string m_prologue;
};

// The smallest info.ini the scan accepts for a non-zero whole version: a section named after the
// add-on holding Zivu_version.
std::string Info(const std::string& name, const std::string& version) {
    return "[" + name + "]\r\nZivu_version=" + version + "\r\n";
}

// An add-on with its info.ini plus extraFiles Lua files under sub. With extraFiles 2 it has three
// files, which is what progress percentages count.
MirrorAddon Addon(const std::string& name, const std::string& version, int extraFiles = 0) {
    MirrorAddon a{name, version, {{name + "\\info.ini", Info(name, version)}}};
    for (int i = 0; i < extraFiles; ++i)
        a.files[name + "\\sub\\f" + std::to_string(i) + ".lua"] =
            name + " file " + std::to_string(i);
    return a;
}

// Records message-box calls. Show may come from the run's thread, so the list is guarded; tests
// read shown only after the run has ended.
class RecordingBox final : public IMessageBox {
public:
    void Show(const std::string& text, const std::string& caption) override {
        std::lock_guard lock(m_mutex);
        shown.emplace_back(text, caption);
    }
    std::vector<std::pair<std::string, std::string>> shown;

private:
    std::mutex m_mutex;
};

class InstallRunTest : public test::ManagerFixture {
protected:
    // Each test starts with one mirror /m/ in the first list and /x/ in the second. The manager
    // finds this server through the environment variable.
    void SetUp() override {
        m_game = MakeGame("game");
        m_server.PutServerList({"/m/"}, {"/x/"});
        m_home.Env().Set("ZENTAVO_SERVERLIST_URL", m_server.Url("/ServerList.xml"));
    }
    fs::path Addons() const { return m_game / "Interface"; }

    // Runs to the end and returns the messages.
    Messages Run(const std::vector<std::pair<std::string, std::string>>& ini, bool compareOnly,
                 const std::vector<std::string>& selection = {}) {
        auto lines = ini;
        // The game path is always added so the manager knows which Interface folder to work on.
        lines.emplace_back("gamepath_formal", m_game.string());
        WriteIni(lines);
        // A new manager is made for each Run and replaces the previous one. RunAgain reuses it.
        m_manager = MakeManager();
        m_manager->SetNotifyWindow(&m_target);
        m_manager->SetMessageBox(&m_box);
        // GetInstalledCount is read inside the WM_UPDATE_DONE notification, since later runs or
        // removals would change it.
        m_target.onSend = [this](unsigned msg) {
            if (msg == WM_UPDATE_DONE)
                m_countAtDone = m_manager->GetInstalledCount();
            if (m_onSend)
                m_onSend(msg);
        };
        // An empty selection starts a full or compare-only update. A non-empty one installs just
        // those names and leaves compareOnly unused.
        const bool started = selection.empty() ? m_manager->StartUpdate(compareOnly)
                                               : m_manager->InstallAddons(selection);
        EXPECT_TRUE(started);
        EXPECT_TRUE(WaitFor([&] { return !m_manager->IsBusy(); }));
        // All messages on m_target are returned, including those of earlier runs that shared it.
        return m_target.Messages();
    }
    // A second run on the same manager (the server list is not read again).
    Messages RunAgain(bool compareOnly) {
        // Only messages recorded after this point are returned, so earlier runs do not mix in.
        const std::size_t before = m_target.Messages().size();
        EXPECT_TRUE(m_manager->StartUpdate(compareOnly));
        EXPECT_TRUE(WaitFor([&] { return !m_manager->IsBusy(); }));
        const auto all = m_target.Messages();
        return Messages(all.begin() + static_cast<long>(before), all.end());
    }
    std::map<std::string, AddonState> States() const {
        // Snapshot of the catalog keyed by name. A name missing from it reads as a
        // value-initialized state through operator[].
        std::map<std::string, AddonState> states;
        for (const auto& e : m_manager->CatalogSnapshot())
            states[e.name] = e.state;
        return states;
    }
    // Simulates an installed copy: info.ini at the given version plus old.lua. Later checks use
    // old.lua to tell whether the old folder was kept, merged into or replaced.
    void Installed(const std::string& name, const std::string& version) {
        WriteAll(Addons() / name / "info.ini", Info(name, version));
        WriteAll(Addons() / name / "old.lua", "old " + name);
    }

    test::MirrorServer m_server;
    fs::path m_game;
    std::unique_ptr<CUpdateManager> m_manager;
    RecordingTarget m_target;
    RecordingBox m_box;
    int m_countAtDone = -1;
    std::function<void(unsigned)> m_onSend; // also runs inside Send, on the run's thread
};

// Opening messages of a first run on a manager: stages 1 to 3, then the catalog notice, before any
// install message. A second run starts at stage 2.
const Messages kStart = {Msg(WM_UPDATE_STAGE, 1), Msg(WM_UPDATE_STAGE, 2), Msg(WM_UPDATE_STAGE, 3),
                         Msg(WM_CATALOG_READY)};

// Appends tail to the copy of head and returns it.
Messages Then(Messages head, const Messages& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Each case uses its own server and manager. An error answer is retried up to three requests in
// all before the run fails. A failed run's second message is progress (0, -1), and most failures
// show one error box with the reason and caption. A well-formed list lacking the second mirror
// list fails without a box.
TEST_F(InstallRunTest, ServerListAttemptsAndTheirMessages) {
    struct Case {
        const char* what;
        std::function<void(test::MirrorServer&)> serve;
        std::string url; // empty: the server's ServerList.xml
        bool ok;
        std::vector<std::pair<std::string, std::string>> shown;
    };
    const Case cases[] = {
        {"fails once, then answers",
         [](auto& s) { s.FailNext("/ServerList.xml", 1); },
         "",
         true,
         {}},
        {"an error page three times",
         [](auto& s) { s.FailNext("/ServerList.xml", 3); },
         "",
         false,
         {{"下载服务器配置失败。No error", "Zentavo 错误"}}},
        {"nobody listens",
         [](auto&) {},
         "http://127.0.0.1:1/ServerList.xml",
         false,
         {{"下载服务器配置失败。Couldn't connect to server", "Zentavo 错误"}}},
        {"not well-formed",
         [](auto& s) { s.Put("/ServerList.xml", "<ZentavoSerList><Client>"); },
         "",
         false,
         {{"下载服务器配置失败", "Zentavo 错误"}}},
        {"no experimental mirror", [](auto& s) { s.PutServerList({"/m/"}, {}); }, "", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::MirrorServer server;
        server.PutServerList({"/m/"}, {"/x/"});
        c.serve(server);
        m_home.Env().Set("ZENTAVO_SERVERLIST_URL",
                         c.url.empty() ? server.Url("/ServerList.xml") : c.url);
        m_box.shown.clear();
        RecordingTarget target;
        WriteIni({{"gamepath_formal", m_game.string()}});
        auto manager = MakeManager();
        manager->SetNotifyWindow(&target);
        manager->SetMessageBox(&m_box);
        ASSERT_TRUE(manager->StartUpdate(true));
        ASSERT_TRUE(WaitFor([&] { return !manager->IsBusy(); }));
        const auto messages = target.Messages();
        ASSERT_GE(messages.size(), 2u);
        // The second message is stage 2 when the list was read, else the failure progress.
        EXPECT_EQ(messages[1], c.ok ? Msg(WM_UPDATE_STAGE, 2) : Msg(WM_UPDATE_PROGRESS, 0, -1));
        EXPECT_EQ(m_box.shown, c.shown);
        // Only where this server was the one asked can its request count be checked.
        if (c.url.empty() && !c.ok) {
            EXPECT_EQ(server.CountOf("/ServerList.xml"), 3);
        }
    }
}

// Config.ini served as an HTML page, with status 200 or 404, is not taken for a catalog. The run
// stops after stage 2 with the failure progress, and no catalog becomes ready.
TEST_F(InstallRunTest, AConfigurationThatIsAnErrorPageEndsTheRun) {
    for (int status : {200, 404}) {
        m_server.Put("/m/Config.ini", "<html><body>Service Unavailable</body></html>", status);
        // Both iterations record into m_target, so each keeps only what it added.
        const std::size_t before = m_target.Messages().size();
        const auto all = Run({}, false);
        const Messages messages(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(messages, (Messages{Msg(WM_UPDATE_STAGE, 1), Msg(WM_UPDATE_STAGE, 2),
                                      Msg(WM_UPDATE_PROGRESS, 0, -1)}));
        EXPECT_FALSE(m_manager->IsCatalogReady());
    }
}

// Two mirrors publish the same content, and seven current add-ons keep the run file by file though
// a package exists. A (1.0 to 2.0) has three files and B one, so each file is 25 percent. A's
// files report 25, 50 and 75 and B's reports 100, each WM_ADDON_INSTALLED following its add-on's
// last file.
TEST_F(InstallRunTest, FileByFileReportsPercentOverAllFilesAndKeepsOneMirror) {
    m_server.PutServerList({"/m/", "/n/"}, {"/x/"});
    for (const std::string mirror : {"/m/", "/n/"}) {
        Mirror m(m_server, mirror);
        m.Add(Addon("A", "2.0", 2)).Add(Addon("B", "1.0"));
        for (int i = 0; i < 7; ++i)
            m.Add(Addon("Have" + std::to_string(i), "1.0"));
        m.Publish(true);
    }
    for (int i = 0; i < 7; ++i)
        Installed("Have" + std::to_string(i), "1.0");
    Installed("A", "1.0"); // needs an update

    const auto messages = Run({}, false);
    const std::string a = "A 标题", b = "B 标题";
    EXPECT_EQ(messages,
              Then(kStart, {Msg(WM_INSTALL_START), Msg(WM_UPDATE_PROGRESS, 1, 25, a),
                            Msg(WM_UPDATE_PROGRESS, 1, 50, a), Msg(WM_UPDATE_PROGRESS, 1, 75, a),
                            Msg(WM_ADDON_INSTALLED, 1, 0, "A"), Msg(WM_UPDATE_PROGRESS, 1, 100, b),
                            Msg(WM_ADDON_INSTALLED, 1, 0, "B"), Msg(WM_UPDATE_DONE, 2)}));
    EXPECT_EQ(m_countAtDone, 2);
    EXPECT_EQ(ReadAll(Addons() / "A" / "sub" / "f1.lua"), "A file 1");
    EXPECT_EQ(ReadAll(Addons() / "A" / "old.lua"), "old A"); // merged: the old file stays
    EXPECT_EQ(States()["A"], AddonState::Installed);
    EXPECT_EQ(States()["B"], AddonState::Installed);

    // Config.ini and every file came from one mirror; no package was fetched.
    std::set<std::string> mirrors;
    // Only paths under /m/ or /n/ count; the first three characters name the mirror.
    for (const auto& path : m_server.Requests()) {
        EXPECT_EQ(path.find("Interface.zip"), std::string::npos);
        if (path.starts_with("/m/") || path.starts_with("/n/"))
            mirrors.insert(path.substr(0, 3));
    }
    EXPECT_EQ(mirrors.size(), 1u);

    // Nothing is left to install, so the second run ends with WM_UPDATE_DONE 1 right after stages
    // 2 and 3 and the catalog notice.
    EXPECT_EQ(RunAgain(false), (Messages{Msg(WM_UPDATE_STAGE, 2), Msg(WM_UPDATE_STAGE, 3),
                                         Msg(WM_CATALOG_READY), Msg(WM_UPDATE_DONE, 1)}));
}

// Files travel several at once over a few reused connections, while the messages stay exactly
// those of a one-by-one install: each file's progress in plan order, each add-on reported
// after its last file.
TEST_F(InstallRunTest, FileByFileOverlapsTransfersOnFewConnectionsInPlanOrder) {
    // Four add-ons of six files each make 24 files, so file k reports k*100/24 rounded down: 4 for
    // the first and 100 for the last.
    Mirror m(m_server);
    const std::vector<std::string> names = {"A", "B", "C", "D"};
    for (const auto& name : names)
        m.Add(Addon(name, "1.0", 5));
    for (int i = 0; i < 7; ++i)
        m.Add(Addon("Have" + std::to_string(i), "1.0"));
    m.Publish(false);
    for (int i = 0; i < 7; ++i)
        Installed("Have" + std::to_string(i), "1.0");
    // Each answer is delayed 40 ms so transfers stay open long enough for their overlap to show in
    // MostAtOnce.
    m_server.SetDelay(std::chrono::milliseconds(40));

    const auto messages = Run({}, false);
    Messages expected = Then(kStart, {Msg(WM_INSTALL_START)});
    int done = 0;
    for (const auto& name : names) {
        for (int f = 0; f < 6; ++f)
            expected.push_back(Msg(WM_UPDATE_PROGRESS, 1, ++done * 100 / 24, name + " 标题"));
        expected.push_back(Msg(WM_ADDON_INSTALLED, 1, 0, name));
    }
    expected.push_back(Msg(WM_UPDATE_DONE, 2));
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(m_countAtDone, 4);
    EXPECT_EQ(ReadAll(Addons() / "D" / "sub" / "f4.lua"), "D file 4");

    // 24 files: more than one under way at a time, never more than six, over at most six
    // connections.
    EXPECT_GE(m_server.MostAtOnce(), 2);
    EXPECT_LE(m_server.MostAtOnce(), 6);
    const auto ports = m_server.PortsOf("/m/Interface/");
    EXPECT_GE(ports.size(), 1u);
    EXPECT_LE(ports.size(), 6u);
    // The work folder is emptied once the run ends.
    EXPECT_TRUE(fs::is_empty(m_manager->Context().GetWorkFolder()));
}

// When the run's mirror fails its downloads, the run takes the other mirror only when that
// one's Config.ini is byte for byte the run's; otherwise the add-ons fail as with one mirror.
TEST_F(InstallRunTest, AFailingMirrorGivesWayOnlyToOneWithTheSameCatalog) {
    // The run's mirror is whichever one had its Config.ini fetched. Once the catalog is ready,
    // every add-on file and the package on that mirror fail 1000 times. Falling back needs the
    // other Config.ini to be identical. One comment line in front of it, or its absence, leaves
    // the add-ons NotInstalled.
    struct Case {
        const char* what;
        bool package;              // the full package (else file by file)
        std::string otherPrologue; // bytes in front of the other mirror's Config.ini
        bool otherConfigMissing;   // the other mirror has no Config.ini
        bool installed;
        bool otherPackageBroken = false; // then the files come one by one from the other
    };
    const Case cases[] = {
        {"file by file, same catalog", false, "", false, true},
        {"file by file, a catalog that differs by a comment", false, "; n\r\n", false, false},
        {"file by file, the other mirror without Config.ini", false, "", true, false},
        {"package, same catalog", true, "", false, true},
        {"package, broken on the other mirror too", true, "", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::MirrorServer server;
        server.PutServerList({"/m/", "/n/"}, {"/x/"});
        m_home.Env().Set("ZENTAVO_SERVERLIST_URL", server.Url("/ServerList.xml"));
        m_target.Clear();
        platform::DeleteTree(Addons());
        // Package cases publish no current add-ons so the package is used; file-by-file cases add
        // seven.
        const int have = c.package ? 0 : 7;
        for (const std::string mirror : {"/m/", "/n/"}) {
            Mirror m(server, mirror);
            m.Add(Addon("A", "1.0", 3)).Add(Addon("B", "1.0", 3));
            for (int i = 0; i < have; ++i)
                m.Add(Addon("Have" + std::to_string(i), "1.0"));
            if (mirror == "/n/")
                m.Prologue(c.otherPrologue);
            m.Publish(true);
        }
        for (int i = 0; i < have; ++i)
            Installed("Have" + std::to_string(i), "1.0");
        // Once the catalog is read, every download from the run's mirror fails.
        std::string picked, other;
        // Runs on the run's thread inside the WM_CATALOG_READY notification, so the failures are
        // in place before any add-on file or package is requested.
        m_onSend = [&](unsigned msg) {
            if (msg != WM_CATALOG_READY)
                return;
            // By then only the chosen mirror's Config.ini has been requested, which identifies it.
            picked = server.CountOf("/m/Config.ini") > 0 ? "/m/" : "/n/";
            other = picked == "/m/" ? "/n/" : "/m/";
            for (const std::string name : {"A", "B"}) {
                server.FailNext(picked + "Interface/" + name + "/info.ini", 1000);
                for (int f = 0; f < 3; ++f)
                    server.FailNext(
                        picked + "Interface/" + name + "/sub/f" + std::to_string(f) + ".lua", 1000);
            }
            server.FailNext(picked + "Interface.zip", 1000);
            if (c.otherConfigMissing)
                server.Remove(other + "Config.ini");
            if (c.otherPackageBroken)
                server.Put(other + "Interface.zip", "PK but not really a zip");
        };
        const auto messages = Run({}, false);
        m_onSend = nullptr;
        ASSERT_FALSE(picked.empty());
        EXPECT_EQ(messages.back(), Msg(WM_UPDATE_DONE, 2));
        const auto state = c.installed ? AddonState::Installed : AddonState::NotInstalled;
        EXPECT_EQ(States()["A"], state);
        EXPECT_EQ(States()["B"], state);
        EXPECT_EQ(fs::exists(Addons() / "B" / "sub" / "f2.lua"), c.installed);
        // The other catalog was asked for once, however many transfers failed.
        EXPECT_EQ(server.CountOf(other + "Config.ini"), 1);
        int fromOther = 0;
        for (const auto& path : server.Requests())
            fromOther += path.starts_with(other + "Interface");
        // Files from the other mirror were requested exactly in the cases where the add-ons got
        // installed.
        EXPECT_EQ(fromOther > 0, c.installed);
        EXPECT_TRUE(fs::is_empty(m_manager->Context().GetWorkFolder()));
    }
}

// Two broken files: A's f0 is removed, giving a 404, and B's f0 answers status 500 with a page.
// Each failure drops only its own add-on. A keeps its old 1.0 folder unchanged, B never appears,
// and only C is installed and counted.
TEST_F(InstallRunTest, AFailedFileDiscardsOnlyItsAddon) {
    Mirror m(m_server);
    m.Add(Addon("A", "2.0", 2)).Add(Addon("B", "1.0", 1)).Add(Addon("C", "1.0"));
    for (int i = 0; i < 7; ++i)
        m.Add(Addon("Have" + std::to_string(i), "1.0"));
    m.Publish(false);
    for (int i = 0; i < 7; ++i)
        Installed("Have" + std::to_string(i), "1.0");
    Installed("A", "1.0");
    m_server.Remove("/m/Interface/A/sub/f0.lua");                        // 404 page
    m_server.Put("/m/Interface/B/sub/f0.lua", "<html>oops</html>", 500); // error status

    const auto messages = Run({}, false);
    EXPECT_EQ(messages.back(), Msg(WM_UPDATE_DONE, 2));
    EXPECT_EQ(std::count(messages.begin(), messages.end(), Msg(WM_ADDON_INSTALLED, 1, 0, "C")), 1);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const auto& msg) { return msg.msg == WM_ADDON_INSTALLED; }),
              1);
    EXPECT_EQ(m_countAtDone, 1);
    // A keeps its old folder and state; B never arrived; nothing stays staged.
    EXPECT_EQ(ReadAll(Addons() / "A" / "old.lua"), "old A");
    EXPECT_EQ(ReadAll(Addons() / "A" / "info.ini"), Info("A", "1.0"));
    EXPECT_FALSE(fs::exists(Addons() / "B"));
    EXPECT_TRUE(fs::exists(Addons() / "C" / "info.ini"));
    EXPECT_EQ(States()["A"], AddonState::NeedsUpdate);
    EXPECT_EQ(States()["B"], AddonState::NotInstalled);
    EXPECT_EQ(States()["C"], AddonState::Installed);
    EXPECT_TRUE(fs::is_empty(m_manager->Context().GetWorkFolder()));
}

TEST_F(InstallRunTest, AFailedPlacementKeepsTheOldAddonWholeAndIsNotCounted) {
    struct Case {
        const char* what;
        addons::PlaceStepHook hook;
        bool exchange;
    };
    // The hook is asked at each placement step, and false fails that step. The first case breaks
    // merging a file into the new folder. The second turns off the exchanging rename and then
    // fails setting the old folder aside.
    const Case cases[] = {
        {"the disk fills while the new folder is built",
         [](addons::PlaceStep step) { return step != addons::PlaceStep::FileMerged; }, true},
        {"the new folder cannot follow the old one set aside",
         [](addons::PlaceStep step) { return step != addons::PlaceStep::SetAside; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mirror m(m_server);
        m.Add(Addon("A", "2.0", 1));
        for (int i = 0; i < 7; ++i)
            m.Add(Addon("Have" + std::to_string(i), "1.0"));
        m.Publish(false);
        for (int i = 0; i < 7; ++i)
            Installed("Have" + std::to_string(i), "1.0");
        Installed("A", "1.0");

        addons::SetPlaceStepHookForTesting(c.hook);
        addons::SetRenameExchangeForTesting(c.exchange);
        const auto messages = Run({}, false);
        // Reset right after the run, since the hooks are global and later runs rely on their
        // defaults.
        addons::SetPlaceStepHookForTesting(nullptr);
        addons::SetRenameExchangeForTesting(true);
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const auto& msg) { return msg.msg == WM_ADDON_INSTALLED; }),
                  0);
        EXPECT_EQ(m_countAtDone, 0);
        EXPECT_EQ(States()["A"], AddonState::NeedsUpdate);
        // Either way the old A stays whole: old info.ini and old.lua, no sub folder, and no
        // leftover Interface.zentavo-old or Interface.zentavo-work beside it.
        EXPECT_EQ(ReadAll(Addons() / "A" / "info.ini"), Info("A", "1.0"));
        EXPECT_EQ(ReadAll(Addons() / "A" / "old.lua"), "old A");
        EXPECT_FALSE(fs::exists(Addons() / "A" / "sub"));
        EXPECT_FALSE(fs::exists(m_game / "Interface.zentavo-old"));
        EXPECT_FALSE(fs::exists(m_game / "Interface.zentavo-work"));
        m_target.Clear();
    }
}

// With no current add-ons the run downloads Interface.zip. A and B are installed from it, and Gone
// is skipped because UnList names it. The extras beside Interface in the zip are not extracted
// into the game folder.
TEST_F(InstallRunTest, FullPackageInstallsTheSetAndTheCatalogTellsTheTruth) {
    Mirror m(m_server);
    m.Add(Addon("A", "1.0", 1)).Add(Addon("B", "1.0")).Add(Addon("Gone", "1.0"));
    m.Publish(true, {"evil.txt", "Other/x.lua"});
    // The add-on save keeps its own package in the staging folder.
    WriteAll(Folders().stagingFolder / "Interface.zip", "the add-on save's package");

    const auto messages = Run({{"UnList", "Gone"}}, false);
    ASSERT_GE(messages.size(), 6u);
    EXPECT_EQ(Messages(messages.begin(), messages.begin() + 5),
              Then(kStart, {Msg(WM_INSTALL_START)}));
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const auto& msg) {
        return msg == Msg(WM_UPDATE_PROGRESS, 1, 100, "正在下载插件安装包");
    }));
    EXPECT_EQ(Messages(messages.end() - 3, messages.end()),
              (Messages{Msg(WM_ADDON_INSTALLED, 1, 0, "A"), Msg(WM_ADDON_INSTALLED, 1, 0, "B"),
                        Msg(WM_UPDATE_DONE, 2)}));
    EXPECT_EQ(m_countAtDone, 2);
    EXPECT_EQ(ReadAll(Addons() / "A" / "sub" / "f0.lua"), "A file 0");
    // Not what the player removed, nothing outside Interface, no file fetched one by one.
    EXPECT_FALSE(fs::exists(Addons() / "Gone"));
    EXPECT_FALSE(fs::exists(m_game / "evil.txt"));
    EXPECT_FALSE(fs::exists(m_game / "Other"));
    // No per-file request was made for A, so the package supplied it.
    EXPECT_EQ(m_server.CountOf("/m/Interface/A/info.ini"), 0);
    EXPECT_EQ(States(), (std::map<std::string, AddonState>{{"A", AddonState::Installed},
                                                           {"B", AddonState::Installed},
                                                           {"Gone", AddonState::NotInstalled}}));
    // The run's own download did not overwrite a package of the same name in the staging folder.
    EXPECT_EQ(ReadAll(Folders().stagingFolder / "Interface.zip"), "the add-on save's package");
    EXPECT_TRUE(fs::is_empty(m_manager->Context().GetWorkFolder()));

    // Everything is current, so a second run installs nothing.
    EXPECT_EQ(RunAgain(false).back(), Msg(WM_UPDATE_DONE, 1));
}

// A package that begins like a zip but is not one is fetched once. The run then says why in a
// progress text and fetches the files one by one.
TEST_F(InstallRunTest, ABrokenPackageFallsBackToFileByFile) {
    Mirror m(m_server);
    m.Add(Addon("A", "1.0", 1));
    m.Publish(false);
    m_server.Put("/m/Interface.zip", "PK but not really a zip");
    const auto messages = Run({}, false);
    EXPECT_EQ(messages.back(), Msg(WM_UPDATE_DONE, 2));
    // The progress says why the files come one by one.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        Msg(WM_UPDATE_PROGRESS, 1, 0,
                            "插件安装包无法使用（安装包已损坏），改为逐个下载插件文件")),
              messages.end());
    EXPECT_EQ(m_countAtDone, 1);
    EXPECT_EQ(m_server.CountOf("/m/Interface.zip"), 1);
    EXPECT_EQ(ReadAll(Addons() / "A" / "sub" / "f0.lua"), "A file 0");
    EXPECT_TRUE(fs::is_empty(m_manager->Context().GetWorkFolder()));
}

// Extra lines in A's section point outside A: climbing with "..", naming Have0's folder, an
// absolute path under home, and a drive path. None is requested or written. A still installs from
// its real files and is the only add-on counted.
TEST_F(InstallRunTest, FilePathsThatLeaveTheirAddonAreNotFetchedNorWritten) {
    Mirror m(m_server);
    m.Add(Addon("A", "1.0", 1));
    for (int i = 0; i < 7; ++i)
        m.Add(Addon("Have" + std::to_string(i), "1.0"));
    const std::string outside = (m_home.Home() / "outside.lua").string();
    for (const std::string& bad : std::vector<std::string>{
             "A\\..\\..\\..\\evil.lua", "Have0\\injected.lua", "..\\x.lua", outside, "C:\\x.lua"})
        m.ExtraLine("A", bad);
    m.Publish(false);
    for (int i = 0; i < 7; ++i)
        Installed("Have" + std::to_string(i), "1.0");
    // Were they fetched, these would be the answers.
    m_server.Put("/m/Interface/Have0/injected.lua", "injected");
    m_server.Put("/m/Interface/A/../../../evil.lua", "evil");

    const auto messages = Run({}, false);
    EXPECT_EQ(messages.back(), Msg(WM_UPDATE_DONE, 2));
    EXPECT_EQ(m_countAtDone, 1);
    EXPECT_EQ(m_server.CountOf("/m/Interface/Have0/injected.lua"), 0);
    EXPECT_FALSE(fs::exists(Addons() / "Have0" / "injected.lua"));
    EXPECT_FALSE(fs::exists(m_home.Home() / "outside.lua"));
    EXPECT_FALSE(fs::exists(m_game / "evil.lua"));
    EXPECT_FALSE(fs::exists(m_home.Home() / "evil.lua"));
    EXPECT_TRUE(fs::exists(Addons() / "A" / "sub" / "f0.lua"));
}

// Two stray bytes in a comment line at the top of Config.ini must not stop the catalog or the
// package install.
TEST_F(InstallRunTest, AStrayByteInConfigIniCostsOnlyThatByte) {
    Mirror m(m_server);
    m.Prologue("; edited by hand \xFF\x81\r\n").Add(Addon("A", "1.0", 1));
    m.Publish(true);

    const auto messages = Run({}, false);
    EXPECT_EQ(messages.back(), Msg(WM_UPDATE_DONE, 2));
    EXPECT_TRUE(m_manager->IsCatalogReady());
    EXPECT_EQ(ReadAll(Addons() / "A" / "sub" / "f0.lua"), "A file 0");
}

// BagSort's section lists files under bagsort and BAGSORT. They are fetched at the spelling
// Config.ini gives, so the URL keeps "bagsort", but all are written into one BagSort folder.
TEST_F(InstallRunTest, FilePathsNameTheirAddonInAnyLetterCaseAndLandInItsFolder) {
    Mirror m(m_server);
    MirrorAddon bagSort{"BagSort", "2.0", {{"BagSort\\info.ini", Info("BagSort", "2.0")}}};
    bagSort.files["bagsort\\main.lua"] = "main";
    bagSort.files["BAGSORT\\Sub\\x.lua"] = "x";
    m.Add(bagSort);
    for (int i = 0; i < 7; ++i)
        m.Add(Addon("Have" + std::to_string(i), "1.0"));
    m.Publish(false);
    for (int i = 0; i < 7; ++i)
        Installed("Have" + std::to_string(i), "1.0");

    const auto messages = Run({}, false);
    EXPECT_EQ(messages.back(), Msg(WM_UPDATE_DONE, 2));
    EXPECT_EQ(m_countAtDone, 1);
    EXPECT_EQ(m_server.CountOf("/m/Interface/bagsort/main.lua"), 1);
    EXPECT_EQ(ReadAll(Addons() / "BagSort" / "main.lua"), "main");
    EXPECT_EQ(ReadAll(Addons() / "BagSort" / "Sub" / "x.lua"), "x");
    EXPECT_FALSE(fs::exists(Addons() / "bagsort"));
    EXPECT_FALSE(fs::exists(Addons() / "BAGSORT"));
    EXPECT_TRUE(fs::is_empty(m_manager->Context().GetWorkFolder()));
}

// UninstallAddons returns how many add-ons it removed: A once, though named twice. Absent has no
// folder yet is listed, and the second A is listed again. ".." and "../precious" are neither
// removed nor listed. The list is saved to the ini as UnList joined with "|".
TEST_F(InstallRunTest, RemovalDeletesListsAndIsRefusedDuringARun) {
    Mirror m(m_server);
    m.Add(Addon("A", "1.0")).Add(Addon("B", "1.0"));
    m.Publish(false);
    Installed("A", "1.0");
    Installed("B", "1.0");
    WriteAll(m_home.Home() / "precious" / "x", "x");
    Run({}, true);
    ASSERT_TRUE(m_manager->IsCatalogReady());

    EXPECT_EQ(m_manager->UninstallAddons({"A", "Absent", "..", "../precious", "A"}), 1);
    EXPECT_FALSE(fs::exists(Addons() / "A"));
    EXPECT_TRUE(fs::exists(m_home.Home() / "precious" / "x"));
    EXPECT_EQ(m_manager->Context().GetUninstallList(GameFormal),
              (std::vector<std::string>{"A", "Absent", "A"}));
    EXPECT_EQ(m_manager->CatalogSnapshot().front().name, "A"); // sorted: NotInstalled first
    EXPECT_TRUE(m_manager->CatalogSnapshot().front().uninstalled);
    EXPECT_NE(ReadAll(IniFile()).find("UnList = A|Absent|A\r\n"), std::string::npos);

    // The quick update leaves it out; an explicit install brings it back and unlists it.
    EXPECT_EQ(RunAgain(false).back(), Msg(WM_UPDATE_DONE, 1));
    EXPECT_FALSE(fs::exists(Addons() / "A"));
    ASSERT_TRUE(m_manager->InstallAddons({"A"}));
    ASSERT_TRUE(WaitFor([&] { return !m_manager->IsBusy(); }));
    EXPECT_TRUE(fs::exists(Addons() / "A" / "info.ini"));
    // Reinstalling A takes both of its entries off the list.
    EXPECT_EQ(m_manager->Context().GetUninstallList(GameFormal),
              std::vector<std::string>{"Absent"});

    // While a run is under way the catalog belongs to it.
    std::mutex gate;
    // The test holds gate, so the run blocks inside its first stage notification. While it is
    // blocked, UninstallAddons returns -1 and B stays; unlocking lets the run finish.
    std::unique_lock hold(gate);
    // Replaces the fixture's onSend for the rest of the test, so m_countAtDone is no longer
    // updated.
    m_target.onSend = [&](unsigned msg) {
        if (msg == WM_UPDATE_STAGE)
            std::lock_guard wait(gate);
    };
    ASSERT_TRUE(m_manager->RefreshCatalog());
    EXPECT_EQ(m_manager->UninstallAddons({"B"}), -1);
    hold.unlock();
    ASSERT_TRUE(WaitFor([&] { return !m_manager->IsBusy(); }));
    EXPECT_TRUE(fs::exists(Addons() / "B"));
}

// Both methods merge into the existing folder: user_settings.dat and old.lua survive beside the
// new info.ini and sub/f0.lua. Only the package method fetches Interface.zip, counted as the
// increase during this run.
TEST_F(InstallRunTest, AnUpdateKeepsThePlayersOwnFilesWithEitherMethod) {
    for (bool package : {true, false}) {
        SCOPED_TRACE(package ? "full package" : "file by file");
        Mirror m(m_server);
        m.Add(Addon("BagSort", "2.0", 1));
        for (int i = 0; i < (package ? 0 : 7); ++i)
            m.Add(Addon("Have" + std::to_string(i), "1.0"));
        m.Publish(package);
        // Interface is cleared per iteration so the first method's result cannot satisfy the
        // second.
        fs::remove_all(Addons());
        for (int i = 0; i < (package ? 0 : 7); ++i)
            Installed("Have" + std::to_string(i), "1.0");
        Installed("BagSort", "1.0");
        WriteAll(Addons() / "BagSort" / "user_settings.dat", "the player's settings");

        const int packagesBefore = m_server.CountOf("/m/Interface.zip");
        const auto messages = Run({}, false);
        EXPECT_EQ(messages.back(), Msg(WM_UPDATE_DONE, 2));
        EXPECT_EQ(m_server.CountOf("/m/Interface.zip") - packagesBefore, package ? 1 : 0);
        EXPECT_EQ(ReadAll(Addons() / "BagSort" / "user_settings.dat"), "the player's settings");
        EXPECT_EQ(ReadAll(Addons() / "BagSort" / "old.lua"), "old BagSort");
        EXPECT_EQ(ReadAll(Addons() / "BagSort" / "info.ini"), Info("BagSort", "2.0"));
        EXPECT_EQ(ReadAll(Addons() / "BagSort" / "sub" / "f0.lua"), "BagSort file 0");
        EXPECT_EQ(States()["BagSort"], AddonState::Installed);
        m_target.Clear();
    }
}

// A's copy in the package has no info.ini, so it is not placed. The installed A 1.0 stays without
// a sub folder, while B from the same package installs.
TEST_F(InstallRunTest, AnAddonWithoutInfoIniInThePackageDoesNotReplaceAWorkingOne) {
    Mirror m(m_server);
    MirrorAddon broken = Addon("A", "2.0", 1);
    broken.files.erase("A\\info.ini");
    m.Add(broken).Add(Addon("B", "1.0"));
    m.Publish(true);
    Installed("A", "1.0");

    Run({}, false);
    EXPECT_EQ(ReadAll(Addons() / "A" / "info.ini"), Info("A", "1.0"));
    EXPECT_FALSE(fs::exists(Addons() / "A" / "sub"));
    EXPECT_TRUE(fs::exists(Addons() / "B" / "info.ini"));
}

// While another holder has the game folder lock, the run fails at once with the single kRunFailed
// progress. The server list is never requested and Stale is not deleted, and removal returns -1.
// Once the lock is released, a run installs A 2.0 and deletes Stale.
TEST_F(InstallRunTest, ARunWhileAnotherHoldsTheGameFolderChangesNothing) {
    Mirror m(m_server);
    m.Add(Addon("A", "2.0", 1)).DeleteLine("Stale");
    m.Publish(true);
    Installed("A", "1.0");
    Installed("Stale", "1.0");

    auto other = platform::FolderLock::TryLock(m_game);
    ASSERT_TRUE(other);
    const auto messages = Run({}, false);
    EXPECT_EQ(messages, (Messages{Msg(WM_UPDATE_PROGRESS, 0, kRunFailed)}));
    EXPECT_TRUE(m_manager->LastRunBlocked());
    EXPECT_EQ(m_manager->UninstallAddons({"A"}), -1);
    EXPECT_EQ(ReadAll(Addons() / "A" / "info.ini"), Info("A", "1.0"));
    EXPECT_TRUE(fs::exists(Addons() / "Stale"));
    EXPECT_EQ(m_server.CountOf("/ServerList.xml"), 0);

    other.reset();
    EXPECT_EQ(RunAgain(false).back(), Msg(WM_UPDATE_DONE, 2));
    EXPECT_FALSE(m_manager->LastRunBlocked());
    EXPECT_FALSE(fs::exists(Addons() / "Stale"));
    EXPECT_EQ(ReadAll(Addons() / "A" / "info.ini"), Info("A", "2.0"));
}

// Installed as "bagsort" with "MAIN.LUA" and "Sub/": the same add-on and files to the game.
// Either method updates that folder under its own spellings and reports the catalog's name;
// no second folder or file appears.
TEST_F(InstallRunTest, AnUpdateGoesIntoTheInstalledSpellingWithEitherMethod) {
    for (bool package : {true, false}) {
        SCOPED_TRACE(package ? "full package" : "file by file");
        Mirror m(m_server);
        MirrorAddon bagSort = Addon("BagSort", "2.0");
        bagSort.files["BagSort\\main.lua"] = "new main";
        bagSort.files["BagSort\\sub\\x.lua"] = "new x";
        m.Add(bagSort);
        for (int i = 0; i < (package ? 0 : 7); ++i)
            m.Add(Addon("Have" + std::to_string(i), "1.0"));
        m.Publish(package);
        fs::remove_all(Addons());
        for (int i = 0; i < (package ? 0 : 7); ++i)
            Installed("Have" + std::to_string(i), "1.0");
        WriteAll(Addons() / "bagsort" / "INFO.INI", Info("BagSort", "1.0"));
        WriteAll(Addons() / "bagsort" / "MAIN.LUA", "old main");
        WriteAll(Addons() / "bagsort" / "Sub" / "x.lua", "old x");
        WriteAll(Addons() / "bagsort" / "Sub" / "mine.lua", "the player's");

        const auto messages = Run({}, false);
        EXPECT_EQ(messages.back(), Msg(WM_UPDATE_DONE, 2));
        EXPECT_NE(
            std::find(messages.begin(), messages.end(), Msg(WM_ADDON_INSTALLED, 1, 0, "BagSort")),
            messages.end());
        EXPECT_EQ(m_countAtDone, 1);
        // The whole tree is compared, so a file written under any other spelling would make it
        // differ.
        EXPECT_EQ(test::ReadTree(Addons() / "bagsort"),
                  (test::FileTree{{"INFO.INI", Info("BagSort", "2.0")},
                                  {"MAIN.LUA", "new main"},
                                  {"Sub", "/"},
                                  {"Sub/x.lua", "new x"},
                                  {"Sub/mine.lua", "the player's"}}));
        EXPECT_FALSE(fs::exists(Addons() / "BagSort"));
        EXPECT_EQ(States()["BagSort"], AddonState::Installed);
        // The scan finds the lower-case folder at 2.0, so the next run has nothing to install.
        EXPECT_EQ(RunAgain(false).back(), Msg(WM_UPDATE_DONE, 1));
        m_target.Clear();
    }
}

// A file the game could not open, its path as Windows names it longer than 259 characters,
// makes its add-on refused whole when it is installed file by file: none of its files is
// fetched, its old folder stays, and the other add-ons go on. 259 characters still fit.
TEST_F(InstallRunTest, FileByFileRefusesAnAddonWithAFileBeyondThePathLimit) {
    // The Windows form of Interface plus a separator, with which every file's full path begins.
    const std::string prefix = platform::WindowsPathOf(Addons()) + "\\";
    // "<name>\<folders of 100 characters>\<file>" whose Windows path is `length` characters.
    auto pathOfLength = [&](const std::string& name, std::size_t length) {
        std::string path = name;
        // left counts the characters still to add after Interface\<name>. Each 100-character
        // folder costs 101 with its backslash, and the final separator, f's and ".lua" cost
        // exactly left, so the total equals length. For example, left 250 adds two folders down to
        // 48, then a file of 43 f's.
        std::size_t left = length - prefix.size() - name.size();
        while (left > 101) {
            path += "\\" + std::string(100, 'd');
            left -= 101;
        }
        return path + "\\" + std::string(left - 5, 'f') + ".lua";
    };
    Mirror m(m_server);
    MirrorAddon fits = Addon("Fits", "2.0");
    // Fits' path is exactly 259 characters and installs. TooLong's is 260, so that add-on is
    // refused before any of its files is requested.
    fits.files[pathOfLength("Fits", 259)] = "at the limit";
    MirrorAddon tooLong = Addon("TooLong", "2.0");
    tooLong.files[pathOfLength("TooLong", 260)] = "one beyond";
    m.Add(fits).Add(tooLong);
    for (int i = 0; i < 7; ++i)
        m.Add(Addon("Have" + std::to_string(i), "1.0"));
    m.Publish(false);
    for (int i = 0; i < 7; ++i)
        Installed("Have" + std::to_string(i), "1.0");
    Installed("TooLong", "1.0");

    const auto messages = Run({}, false);
    EXPECT_EQ(messages.back(), Msg(WM_UPDATE_DONE, 2));
    EXPECT_EQ(m_countAtDone, 1);
    EXPECT_EQ(ReadAll(Addons() / "Fits" / "info.ini"), Info("Fits", "2.0"));
    EXPECT_EQ(m_server.CountOf("/m/Interface/TooLong/"), 0);
    EXPECT_EQ(ReadAll(Addons() / "TooLong" / "info.ini"), Info("TooLong", "1.0"));
    EXPECT_EQ(States()["TooLong"], AddonState::NeedsUpdate);
    // The refused add-on's files still count toward the progress, which ends at 100.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const auto& msg) { return msg.msg == WM_UPDATE_PROGRESS; }),
              4);
    // The last progress reaches 100 although TooLong's files were never fetched.
    EXPECT_EQ(std::find_if(messages.rbegin(), messages.rend(),
                           [](const auto& msg) { return msg.msg == WM_UPDATE_PROGRESS; })
                  ->lParam,
              100);
}

// Removal takes every spelling of the add-on's folder; the uninstall list is matched
// without letter case too, so one explicit install takes every spelling off it.
TEST_F(InstallRunTest, RemovalAndTheUninstallListIgnoreLetterCase) {
    // Folders bagsort and BAGSORT are both BagSort to the scan. With UnList holding "other", the
    // catalog's Other is marked uninstalled though spelled differently.
    Mirror m(m_server);
    m.Add(Addon("BagSort", "1.0")).Add(Addon("Other", "1.0"));
    m.Publish(false);
    Installed("bagsort", "1.0");
    Installed("BAGSORT", "1.0");
    Installed("Other", "1.0");
    Run({{"UnList", "other"}}, true);
    ASSERT_TRUE(m_manager->IsCatalogReady());
    for (const auto& e : m_manager->CatalogSnapshot()) {
        EXPECT_EQ(e.state, AddonState::Installed) << e.name;
        EXPECT_EQ(e.uninstalled, e.name == "Other") << e.name;
    }

    // Both spellings are removed for one count, and BagSort is appended to the list in the
    // catalog's spelling after the existing "other".
    EXPECT_EQ(m_manager->UninstallAddons({"BagSort"}), 1);
    EXPECT_FALSE(fs::exists(Addons() / "bagsort"));
    EXPECT_FALSE(fs::exists(Addons() / "BAGSORT"));
    EXPECT_EQ(States()["BagSort"], AddonState::NotInstalled);
    EXPECT_EQ(m_manager->Context().GetUninstallList(GameFormal),
              (std::vector<std::string>{"other", "BagSort"}));

    // One explicit install of both names clears both entries, whatever their spelling on the list.
    ASSERT_TRUE(m_manager->InstallAddons({"Other", "BagSort"}));
    ASSERT_TRUE(WaitFor([&] { return !m_manager->IsBusy(); }));
    EXPECT_TRUE(m_manager->Context().GetUninstallList(GameFormal).empty());
    EXPECT_TRUE(fs::exists(Addons() / "BagSort" / "info.ini"));
}

} // namespace
} // namespace zentavo
