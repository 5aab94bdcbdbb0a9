#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "FakeCloud.h"
#include "RecordingTarget.h"
#include "TempDir.h"
#include "cloud/CloudAccount.h"
#include "settings/ConfigStore.h"

namespace zentavo {
namespace {

using Message = test::RecordingTarget::Message;
using Clock = std::chrono::steady_clock;

// A loopback host that takes every connection and the request on it, and never answers:
// a transfer to it waits until libcurl's stall limit (a minute) unless it is stopped.
class SilentHost {
public:
    SilentHost() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int client = ::accept(m_fd, nullptr, nullptr);
                if (client < 0)
                    return; // the listening socket was shut down
                char buffer[4096];
                if (::recv(client, buffer, sizeof buffer, 0) > 0)
                    ++m_requests;
                m_clients.push_back(client);
            }
        });
    }
    ~SilentHost() {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
        for (int client : m_clients)
            ::close(client);
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int Requests() const { return m_requests.load(); }

private:
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<int> m_requests{0};
    std::vector<int> m_clients; // only the accepting thread touches it until the join
};

bool WaitUntil(const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class AccountShutdownTest : public ::testing::Test {
protected:
    AccountShutdownTest() { m_home.Env().Set("ZENTAVO_KEYRING", "0"); }

    std::filesystem::path IniFile() const { return m_home.Documents() / "Zentavo" / "Zentavo.ini"; }

    std::unique_ptr<CloudAccount> Start(const std::string& base) {
        m_config = std::make_unique<ConfigStore>(IniFile());
        m_config->Load();
        auto account = std::make_unique<CloudAccount>(
            *m_config, CloudHosts{base, base + "/tls", base + "/content", base + "/web"},
            "k9Qd2ZxLm4Tp8VwA", "s3Cr7tYh6Np1Ke0B");
        account->SetNotifyWindow(&m_target);
        return account;
    }

    std::optional<std::string> Stored(const std::string& key) const {
        ConfigStore reread(IniFile());
        reread.Load();
        return reread.Get("setting", key);
    }

    test::FakeHome m_home;
    test::RecordingTarget m_target;
    std::unique_ptr<ConfigStore> m_config;
};

// Quitting while the service does not answer: both workers are stopped within a second,
// whether the account is shut down or destroyed, say nothing, and the start-up check keeps
// the stored pair it could not judge.
TEST_F(AccountShutdownTest, AStalledWorkerIsStoppedAtOnceAndSaysNothing) {
    struct Case {
        const char* name;
        bool loginWorker;
        bool destroy;
    };
    const Case cases[] = {
        {"start-up check, Shutdown", false, false},
        {"start-up check, destroyed", false, true},
        {"login worker, Shutdown", true, false},
        {"login worker, destroyed", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SilentHost host;
        test::WriteAll(IniFile(), "[setting]\r\ntoken = t1\r\nsecret = s1\r\n");
        auto account = Start(host.Base());
        ASSERT_TRUE(account->HasStoredToken());
        if (c.loginWorker) {
            account->SetLoginCredentials("player", "pw");
            account->StartLoginWorker();
        } else {
            account->StartStartupLoginCheck();
        }
        ASSERT_TRUE(WaitUntil([&] { return host.Requests() > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // well inside the wait

        const auto start = Clock::now();
        if (c.destroy)
            account.reset();
        else
            account->Shutdown();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
        EXPECT_TRUE(m_target.Messages().empty());
        if (!c.loginWorker) {
            EXPECT_NE(Stored("token").value_or(""), "");
        }
        EXPECT_EQ(host.Requests(), 1); // nothing more was tried after the stop
    }
}

// The pause before the second WM_LOGIN_OK ends on Shutdown; the first report and the stored
// pair stand, the second report never comes.
TEST_F(AccountShutdownTest, ThePauseBeforeTheSecondReportEndsAtOnce) {
    test::FakeCloud cloud;
    cloud.Reply("/open/time", R"({"Timestamp":"1700000000"})");
    cloud.Reply("/tls/open/requestToken", R"({"oauth_token":"req1","oauth_token_secret":"reqs1"})");
    cloud.On("/web/api.php", [](const test::FakeCloud::Seen& seen) -> std::string {
        return seen.method == "GET" ? R"(<input name="s" value="99">)"
                                    : "授权码：<strong>OK</strong>";
    });
    cloud.Reply("/tls/open/accessToken", R"({"oauth_token":"acc1","oauth_token_secret":"accs1"})");
    cloud.Reply("/1/account_info", R"({"user_name":"玩家"})");

    auto account = Start(cloud.Base());
    account->SetSecondReportDelay(std::chrono::milliseconds(2000));
    account->SetLoginCredentials("player", "pw");
    account->StartLoginWorker();
    ASSERT_TRUE(WaitUntil([&] { return !m_target.Messages().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // inside the pause

    const auto start = Clock::now();
    account->Shutdown();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(m_target.Messages(), (std::vector<Message>{{WM_LOGIN_OK, false, ""}}));
    EXPECT_TRUE(cloud.RequestsTo("/1/account_info").empty());
    EXPECT_NE(Stored("token").value_or(""), "");

    // The stop is for good: no worker starts again, so nothing more is ever sent.
    account->StartStartupLoginCheck();
    account->StartLoginWorker();
    account->Shutdown();
    EXPECT_EQ(m_target.Messages().size(), 1u);
}

// Without a stop the second report still comes after its pause, and the finished workers
// are joined on the way out.
TEST_F(AccountShutdownTest, WorkersThatEndOnTheirOwnReportAsBefore) {
    test::FakeCloud cloud;
    cloud.Reply("/open/time", R"({"Timestamp":"1700000000"})");
    cloud.Reply("/1/account_info", R"({"user_name":"玩家"})");
    test::WriteAll(IniFile(), "[setting]\r\ntoken = t1\r\nsecret = s1\r\n");
    auto account = Start(cloud.Base());
    for (int i = 0; i < 3; ++i)
        account->StartStartupLoginCheck();
    ASSERT_TRUE(WaitUntil([&] { return m_target.Messages().size() == 3; }));
    account.reset();
    EXPECT_EQ(m_target.Messages(), (std::vector<Message>(3, {WM_LOGIN_OK, true, "玩家"})));
}

// A worker stops the client's calls that take no receiver of their own (a listing) with a
// stop of its thread: the stalled listing fails within a second or two of the word. The stop
// ends with its guard: the next call on the thread goes out again.
TEST(CloudClientThreadStop, AStalledListingStopsWhenItsThreadSaysSo) {
    SilentHost host;
    CloudClient client(CloudHosts{host.Base(), host.Base(), host.Base(), host.Base()});
    client.SetConsumer("k9Qd2ZxLm4Tp8VwA", "s3Cr7tYh6Np1Ke0B");
    client.SetToken("t1", "s1");
    struct Flag final : IXFerinfo {
        std::atomic<bool> on{false};
        int OnXferInfo(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override {
            return on.load() ? 1 : 0;
        }
    };
    Flag threadStop;
    Flag clientStop; // on only at the end, for the call made after the guard
    client.SetStopSignal(&clientStop);
    std::atomic<bool> listed{true};
    std::atomic<bool> ended{false};
    std::atomic<int> afterGuard{-1};
    std::thread worker([&] {
        {
            CloudClient::ThreadStop guard(&threadStop);
            std::vector<CloudEntry> entries;
            listed = client.ListFolder("", entries);
        }
        ended = true;
        // Outside the guard: the next request goes out (the client's own stop ends it).
        const int before = host.Requests();
        std::vector<CloudEntry> entries;
        client.ListFolder("", entries);
        afterGuard = host.Requests() - before;
    });
    ASSERT_TRUE(WaitUntil([&] { return host.Requests() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ended) << "the listing did not wait for the silent host";
    const auto start = Clock::now();
    threadStop.on = true;
    ASSERT_TRUE(WaitUntil([&] { return ended.load(); }));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(listed);
    ASSERT_TRUE(WaitUntil([&] { return host.Requests() >= 2; }));
    clientStop.on = true;
    worker.join();
    EXPECT_GE(afterGuard, 1);
}

} // namespace
} // namespace zentavo
