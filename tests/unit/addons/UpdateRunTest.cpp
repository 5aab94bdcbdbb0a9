/*
 * Runs the update manager's worker end to end against loopback HTTP servers and scripted stages,
 * checking which messages reach a recording target and in what order. GatedServer holds each
 * ServerList.xml request until Open, so a test can observe a busy manager; ClosedPortUrl gives a
 * URL that nothing answers. CannedStages, ThrowingStages and InstallThrowsStages replace
 * IRunStages so each stage succeeds or throws as needed. A typical test starts a run, waits for
 * IsBusy to go false, then checks the messages, catalog, selection and stored uninstall list.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>

#include "ManagerFixture.h"
#include "MirrorServer.h"
#include "addons/UpdateWorker.h"

namespace zentavo {
namespace {

namespace fs = std::filesystem;
using test::Msg;
using test::RecordingTarget;
using test::WaitFor;
using Messages = std::vector<RecordingTarget::Message>;

// Calls the HTTP library's global init once for the whole test binary and its cleanup after all
// tests.
class HttpEnvironment : public ::testing::Environment {
public:
    void SetUp() override { HttpGlobalInit(); }
    void TearDown() override { HttpGlobalCleanup(); }
};
// Registering in a static initialiser happens before gtest runs any test. gtest takes ownership of
// the environment, and the variable exists only for the registration.
const auto* const g_http = ::testing::AddGlobalTestEnvironment(new HttpEnvironment);

// A ServerList.xml host on 127.0.0.1 that holds each answer until it is released, so a
// test can act while a run is under way.
class GatedServer {
public:
    GatedServer() {
        // The handler counts the request and wakes WaitForRequest, then waits, releasing the lock,
        // until Open or 20 s. Either way it answers with an empty server list.
        m_server.Get("/ServerList.xml", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(m_mutex);
            ++m_requests;
            m_changed.notify_all();
            // The 20 s bound keeps a server that is never opened from holding its handler forever.
            m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_open; });
            res.set_content("<ZentavoSerList></ZentavoSerList>", "text/xml");
        });
        // Binding before listening fixes the port, so Url works as soon as the constructor
        // returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Spinning until the server runs keeps a request made right after construction from being
        // refused.
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    // Open first releases any parked handler, so stop and join can finish.
    ~GatedServer() {
        Open();
        m_server.stop();
        m_thread.join();
    }

    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/ServerList.xml";
    }
    int Requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Returns false if no request has arrived within 15 s.
    bool WaitForRequest() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(15),
                                  [this] { return m_requests > 0; });
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_requests = 0;
    bool m_open = false;
};

// A loopback URL nobody listens on: the port was free a moment ago.
std::string ClosedPortUrl() {
    // Binding to port 0 on loopback lets the kernel pick a free port, getsockname reads it back,
    // and closing the socket leaves nobody listening there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/ServerList.xml";
}

// What a run sends when the server list cannot be read: stage 1, then the progress message that
// ends the run as failed.
const Messages kFailedAtServerList = {Msg(WM_UPDATE_STAGE, 1), Msg(WM_UPDATE_PROGRESS, 0, -1)};

class UpdateRunTest : public test::ManagerFixture {
protected:
    // A manager whose formal edition has a game folder; UnList is "a|b".
    std::unique_ptr<CUpdateManager>
    ManagerWithGame(std::unique_ptr<addons::IRunStages> stages = nullptr) {
        // "a|b" lets tests see an installed name leave the uninstall list and a refused one stay.
        WriteIni({{"UnList", "a|b"}, {"gamepath_formal", MakeGame("game").string()}});
        return MakeManager(std::move(stages));
    }
    // The URL reaches the manager through the environment and is set before the manager is built.
    void ServerListAt(const std::string& url) { m_home.Env().Set("ZENTAVO_SERVERLIST_URL", url); }
};

// A closed port, a 404 page and an empty URL must all end the same way, with no catalog.
TEST_F(UpdateRunTest, UnreadableServerListEndsTheRunAsFailed) {
    test::MirrorServer errorPage; // answers every path with a 404 page
    const std::string urls[] = {
        ClosedPortUrl(), errorPage.Url("/ServerList.xml"),
        "", // not configured
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        ServerListAt(url);
        auto manager = ManagerWithGame();
        RecordingTarget target;
        manager->SetNotifyWindow(&target);
        ASSERT_TRUE(manager->StartUpdate(false));
        ASSERT_TRUE(WaitFor([&] { return !manager->IsBusy(); }));
        EXPECT_EQ(target.Messages(), kFailedAtServerList);
        EXPECT_FALSE(manager->IsCatalogReady());
        EXPECT_TRUE(manager->CatalogSnapshot().empty());
    }
}

// InstallAddons takes "a" out of the uninstall list and makes it the selection as soon as it is
// accepted, before the server answers.
TEST_F(UpdateRunTest, OneRunAtATimeAndARefusedInstallForgetsItsNames) {
    GatedServer server;
    ServerListAt(server.Url());
    auto manager = ManagerWithGame();
    RecordingTarget target;
    manager->SetNotifyWindow(&target);

    ASSERT_TRUE(manager->InstallAddons({"a"}));
    ASSERT_TRUE(server.WaitForRequest());
    EXPECT_TRUE(manager->IsBusy());
    EXPECT_EQ(manager->Context().GetUninstallList(GameFormal), std::vector<std::string>{"b"});

    EXPECT_FALSE(manager->StartUpdate(false));
    EXPECT_FALSE(manager->RefreshCatalog());
    EXPECT_FALSE(manager->InstallAddons({"b"}));
    // The refused names neither leave the uninstall list nor replace the running selection.
    EXPECT_EQ(manager->Context().GetUninstallList(GameFormal), std::vector<std::string>{"b"});
    EXPECT_EQ(manager->GetSelection(), std::vector<std::string>{"a"});

    server.Open();
    ASSERT_TRUE(WaitFor([&] { return !manager->IsBusy(); }));
    EXPECT_EQ(target.Messages(), kFailedAtServerList);
    EXPECT_EQ(server.Requests(), 3); // an incomplete server list is tried three times
    EXPECT_TRUE(manager->GetSelection().empty());
    // The removal of "a" was saved to the file, not only held in memory.
    EXPECT_NE(test::ReadAll(IniFile()).find("UnList = b\r\n"), std::string::npos);

    // Once the run is over a new one may start.
    EXPECT_TRUE(manager->StartUpdate(false));
    ASSERT_TRUE(WaitFor([&] { return !manager->IsBusy(); }));
    // The second run retries the gated list three times as well: 3 + 3 = 6.
    EXPECT_EQ(server.Requests(), 6);
}

// Every message has nowhere to go, yet the worker must still finish and clear IsBusy.
TEST_F(UpdateRunTest, WithoutANotifyTargetARunStillEnds) {
    ServerListAt(ClosedPortUrl());
    auto manager = ManagerWithGame();
    ASSERT_TRUE(manager->StartUpdate(true));
    EXPECT_TRUE(WaitFor([&] { return !manager->IsBusy(); }));
}

// Formal is current and has no game folder, so every start is refused before any request or
// message. The 100 ms sleep gives a worker started by mistake time to show up.
TEST_F(UpdateRunTest, WithoutAGameFolderNothingStartsAndNothingIsSent) {
    GatedServer server;
    server.Open();
    ServerListAt(server.Url());
    WriteIni({{"UnList", "a"}, {"gamepath_exp", MakeGame("exp").string()}}); // formal is current
    auto manager = MakeManager();
    RecordingTarget target;
    manager->SetNotifyWindow(&target);

    EXPECT_FALSE(manager->StartUpdate(false));
    EXPECT_FALSE(manager->RefreshCatalog());
    EXPECT_FALSE(manager->InstallAddons({"a"}));
    EXPECT_FALSE(manager->IsBusy());
    EXPECT_TRUE(manager->GetSelection().empty());
    EXPECT_EQ(manager->Context().GetUninstallList(GameFormal), std::vector<std::string>{"a"});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(target.Messages().empty());
    EXPECT_EQ(server.Requests(), 0);
}

// The server is never opened, so the run sits in the server list request. Finishing well under the
// 20 s gate shows the transfer was aborted rather than waited out.
TEST_F(UpdateRunTest, DestroyingTheManagerStopsARunThatWaitsOnTheServer) {
    GatedServer server; // never opened before the manager is gone
    ServerListAt(server.Url());
    auto manager = ManagerWithGame();
    RecordingTarget target;
    manager->SetNotifyWindow(&target);
    ASSERT_TRUE(manager->StartUpdate(false));
    ASSERT_TRUE(server.WaitForRequest());

    const auto start = std::chrono::steady_clock::now();
    manager.reset(); // aborts the transfer and joins the worker
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Nothing is sent once the manager is shutting down.
    EXPECT_EQ(target.Messages(), Messages{Msg(WM_UPDATE_STAGE, 1)});
}

// Stages that succeed with canned results, for the order of a run's messages.
class CannedStages final : public addons::IRunStages {
public:
    // Atomic because the worker thread increments it while the test thread reads it. selectionSeen
    // is read only after the run ends.
    std::atomic<int> serverListReads{0};
    std::vector<std::string> selectionSeen;

    bool ReadServerList(addons::RunContext& run) override {
        ++serverListReads;
        // The second list holds the formal edition's mirrors, one without a trailing slash, and
        // the third holds the experimental edition's; PickMirror later draws from these.
        run.AddServers(
            {{"client"}, {"http://a.example/m1", "http://a.example/m2/"}, {"http://b.example/x"}});
        return true;
    }
    std::optional<addons::AddonConfig> DownloadAddonConfig(addons::RunContext&) override {
        // One interface entry named One gives a one-entry catalog.
        return addons::AddonConfig::ParseText("[interface]\r\nOne=1.0/One/d/a\r\n");
    }
    // The catalog comes from the parse the download stage handed on.
    void BuildCatalog(addons::RunContext& run, const addons::AddonConfig& config) override {
        std::vector<AddonEntry> catalog = config.CatalogEntries();
        for (auto& entry : catalog)
            entry.state = AddonState::NotInstalled;
        run.SetCatalog(std::move(catalog));
    }
    // Sends its own start and installed messages. The run then ends with WM_UPDATE_DONE, which the
    // test expects with 2.
    std::uintptr_t Install(addons::RunContext& run, const addons::AddonConfig&) override {
        selectionSeen = run.Selection();
        run.Send(WM_INSTALL_START);
        // Raises the count that the WM_UPDATE_DONE handler reads through GetInstalledCount.
        run.AddInstalled();
        run.SendText(WM_ADDON_INSTALLED, "One", 0);
        return kDoneInstalled;
    }
};

TEST_F(UpdateRunTest, RunSendsItsStagesInOrderAndReadsTheServerListOnce) {
    auto stagesOwned = std::make_unique<CannedStages>();
    CannedStages& stages = *stagesOwned;
    auto manager = ManagerWithGame(std::move(stagesOwned));
    RecordingTarget target;
    int countAtDone = -1;
    bool readyAtCatalogReady = false;
    // onSend runs as each message is sent, so it captures the manager's state at that moment: one
    // installed at done, and a ready one-entry catalog at WM_CATALOG_READY.
    target.onSend = [&](unsigned msg) {
        if (msg == WM_UPDATE_DONE)
            countAtDone = manager->GetInstalledCount();
        if (msg == WM_CATALOG_READY)
            readyAtCatalogReady =
                manager->IsCatalogReady() && manager->CatalogSnapshot().size() == 1;
    };
    manager->SetNotifyWindow(&target);

    ASSERT_TRUE(manager->InstallAddons({"a"}));
    ASSERT_TRUE(WaitFor([&] { return !manager->IsBusy(); }));
    EXPECT_EQ(target.Messages(),
              (Messages{Msg(WM_UPDATE_STAGE, 1), Msg(WM_UPDATE_STAGE, 2), Msg(WM_UPDATE_STAGE, 3),
                        Msg(WM_CATALOG_READY), Msg(WM_INSTALL_START),
                        Msg(WM_ADDON_INSTALLED, 1, 0, "One"), Msg(WM_UPDATE_DONE, 2)}));
    EXPECT_TRUE(readyAtCatalogReady);
    EXPECT_EQ(countAtDone, 1);
    EXPECT_EQ(manager->GetInstalledCount(), 0); // reset when the install run ends
    EXPECT_EQ(stages.selectionSeen, std::vector<std::string>{"a"});
    EXPECT_TRUE(manager->GetSelection().empty());
    // One of the edition's mirrors, with a missing "/" added.
    const std::string mirror = manager->PickMirror();
    EXPECT_TRUE(mirror == "http://a.example/m1/" || mirror == "http://a.example/m2/") << mirror;

    // A compare-only run: no server list again, stops after the comparison.
    ASSERT_TRUE(manager->RefreshCatalog());
    ASSERT_TRUE(WaitFor([&] { return !manager->IsBusy(); }));
    const auto all = target.Messages();
    // Skips the seven messages of the install run to check the compare-only run alone.
    EXPECT_EQ(Messages(all.begin() + 7, all.end()),
              (Messages{Msg(WM_UPDATE_STAGE, 2), Msg(WM_UPDATE_STAGE, 3), Msg(WM_CATALOG_READY)}));
    // The servers kept from the first run mean ReadServerList is not called again.
    EXPECT_EQ(stages.serverListReads, 1);
    EXPECT_TRUE(manager->IsCatalogReady());
    EXPECT_EQ(manager->CatalogSnapshot().size(), 1u);

    // Experimental has no game folder, so starting is refused. PickMirror still follows the
    // current edition and adds the missing "/".
    manager->Context().SetGameType(GameExperimental); // no game folder for this edition
    EXPECT_FALSE(manager->StartUpdate(false));
    EXPECT_EQ(manager->PickMirror(), "http://b.example/x/");
}

TEST_F(UpdateRunTest, UninstallListChangesFollowTheCurrentEditionAndTheCatalog) {
    auto manager = ManagerWithGame(std::make_unique<CannedStages>());
    ASSERT_TRUE(manager->RefreshCatalog());
    ASSERT_TRUE(WaitFor([&] { return !manager->IsBusy(); }));

    // Add does not remove duplicates, so "One" is stored twice. The catalog entry named One is
    // marked uninstalled.
    manager->UpdateUninstallList({"One", "One", "x"}, CUpdateManager::UninstallListMode::Add);
    EXPECT_EQ(manager->Context().GetUninstallList(GameFormal),
              (std::vector<std::string>{"a", "b", "One", "One", "x"}));
    EXPECT_TRUE(manager->CatalogSnapshot().front().uninstalled);
    // Remove drops both copies of "One" and clears the catalog entry's mark.
    manager->UpdateUninstallList({"One"}, CUpdateManager::UninstallListMode::Remove);
    EXPECT_EQ(manager->Context().GetUninstallList(GameFormal),
              (std::vector<std::string>{"a", "b", "x"}));
    EXPECT_FALSE(manager->CatalogSnapshot().front().uninstalled);

    manager->Context().SetGameType(GameExperimental);
    // Changes follow the current edition, so "y" goes to the experimental list. The file then
    // shows both keys.
    manager->UpdateUninstallList({"y"}, CUpdateManager::UninstallListMode::Add);
    EXPECT_EQ(manager->Context().GetUninstallList(GameExperimental), std::vector<std::string>{"y"});
    const std::string ini = test::ReadAll(IniFile());
    EXPECT_NE(ini.find("UnList = a|b|x\r\n"), std::string::npos);
    EXPECT_NE(ini.find("ExpUnList = y\r\n"), std::string::npos);
}

} // namespace
} // namespace zentavo

namespace zentavo {
namespace {

// Throws in the very first stage, so the worker itself must catch it and end the run as failed.
// The other stages are never reached.
class ThrowingStages final : public addons::IRunStages {
public:
    bool ReadServerList(addons::RunContext&) override { throw std::runtime_error("broken"); }
    std::optional<addons::AddonConfig> DownloadAddonConfig(addons::RunContext&) override {
        return {};
    }
    void BuildCatalog(addons::RunContext&, const addons::AddonConfig&) override {}
    std::uintptr_t Install(addons::RunContext&, const addons::AddonConfig&) override { return 1; }
};

TEST_F(UpdateRunTest, AStageThatThrowsEndsTheRunAsFailed) {
    auto manager = ManagerWithGame(std::make_unique<ThrowingStages>());
    RecordingTarget target;
    manager->SetNotifyWindow(&target);
    ASSERT_TRUE(manager->StartUpdate(false));
    ASSERT_TRUE(WaitFor([&] { return !manager->IsBusy(); }));
    EXPECT_EQ(target.Messages(), kFailedAtServerList);
    // A new run is accepted, so the exception did not leave the busy flag set.
    EXPECT_TRUE(manager->StartUpdate(false)); // not left busy
    ASSERT_TRUE(WaitFor([&] { return !manager->IsBusy(); }));
}

} // namespace
} // namespace zentavo

namespace zentavo {
namespace {

// Canned stages up to the comparison, then an install that throws, before or after it has
// announced the downloads.
class InstallThrowsStages final : public addons::IRunStages {
public:
    // Decides whether WM_INSTALL_START goes out before the throw.
    explicit InstallThrowsStages(bool afterInstallStart) : m_afterInstallStart(afterInstallStart) {}
    bool ReadServerList(addons::RunContext&) override { return true; }
    std::optional<addons::AddonConfig> DownloadAddonConfig(addons::RunContext&) override {
        // The parsed config has an empty interface section; BuildCatalog supplies the catalog by
        // hand instead.
        return addons::AddonConfig::ParseText("[interface]\r\n");
    }
    void BuildCatalog(addons::RunContext& run, const addons::AddonConfig&) override {
        AddonEntry one;
        one.name = "One";
        one.state = AddonState::NotInstalled;
        run.SetCatalog({one});
    }
    std::uintptr_t Install(addons::RunContext& run, const addons::AddonConfig&) override {
        if (m_afterInstallStart)
            run.Send(WM_INSTALL_START);
        throw std::runtime_error("disk full");
    }

private:
    bool m_afterInstallStart;
};

// The failure is the run's last word: a WM_UPDATE_DONE after it would show "所有插件更新完成"
// over the failure and start the game.
TEST_F(UpdateRunTest, AnInstallThatThrowsEndsTheRunAsFailedWithoutDone) {
    // In both cases the failure message replaces WM_UPDATE_DONE as the run's last message.
    const Messages upToCatalog = {Msg(WM_UPDATE_STAGE, 1), Msg(WM_UPDATE_STAGE, 2),
                                  Msg(WM_UPDATE_STAGE, 3), Msg(WM_CATALOG_READY)};
    const Messages failedEnd = {Msg(WM_UPDATE_PROGRESS, 0, -1)};
    for (const bool afterInstallStart : {false, true}) {
        SCOPED_TRACE(afterInstallStart ? "after WM_INSTALL_START" : "before WM_INSTALL_START");
        auto manager = ManagerWithGame(std::make_unique<InstallThrowsStages>(afterInstallStart));
        RecordingTarget target;
        manager->SetNotifyWindow(&target);
        ASSERT_TRUE(manager->InstallAddons({"One"}));
        ASSERT_TRUE(WaitFor([&] { return !manager->IsBusy(); }));
        Messages expected = upToCatalog;
        if (afterInstallStart)
            expected.push_back(Msg(WM_INSTALL_START));
        expected.insert(expected.end(), failedEnd.begin(), failedEnd.end());
        EXPECT_EQ(target.Messages(), expected);
        // The selection is cleared even when the install fails.
        EXPECT_TRUE(manager->GetSelection().empty());

        // A compare-only run never reaches the install stage: it ends at the catalog.
        target.Clear();
        ASSERT_TRUE(manager->RefreshCatalog());
        ASSERT_TRUE(WaitFor([&] { return !manager->IsBusy(); }));
        EXPECT_EQ(target.Messages(), (Messages{Msg(WM_UPDATE_STAGE, 2), Msg(WM_UPDATE_STAGE, 3),
                                               Msg(WM_CATALOG_READY)}));
    }
}

} // namespace
} // namespace zentavo
