/*
 * Checks CloudAccount's login and token storage against a FakeCloud that serves fixed replies at a
 * local base URL, with the ini file kept in a fake home and ZENTAVO_KEYRING set to 0. Each test
 * writes the [setting] section and calls Start to get a fresh ConfigStore and account, as a new
 * program start would. It then runs the start-up check or the login directly through the static
 * worker functions. Afterwards it reads the file again through a separate store, and reads the
 * messages posted to the RecordingTarget. Covered are how the stored pair is protected, read back,
 * rewritten and erased, which account-info replies count as a refusal, size limits, the keep-login
 * switch, and the single shared instance.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "FakeCloud.h"
#include "RecordingTarget.h"
#include "TempDir.h"
#include "cloud/CloudAccount.h"
#include "platform/DataProtection.h"
#include "settings/ConfigStore.h"

namespace zentavo {
namespace {

using Message = test::RecordingTarget::Message;

// m_home, m_cloud and m_target live for the whole test and outlive every Start, so messages pile
// up across cases; tests look at back() or count messages before the call.
class CloudAccountTest : public ::testing::Test {
protected:
    CloudAccountTest() {
        m_home.Env().Set("ZENTAVO_KEYRING", "0");
        // The time endpoint is answered in every test, whether a login or a check runs.
        m_cloud.Reply("/open/time", R"({"Timestamp":"1700000000"})");
    }

    std::filesystem::path IniFile() const { return m_home.Documents() / "Zentavo" / "Zentavo.ini"; }

    // A fresh start of the program: the file read anew, the account made from it.
    std::unique_ptr<CloudAccount> Start() {
        // Every call makes a new store and reads the file again, so an account sees only what an
        // earlier one wrote to disk.
        m_config = std::make_unique<ConfigStore>(IniFile());
        m_config->Load();
        const std::string base = m_cloud.Base();
        auto account = std::make_unique<CloudAccount>(
            *m_config, CloudHosts{base, base + "/tls", base + "/content", base + "/web"},
            "k9Qd2ZxLm4Tp8VwA", "s3Cr7tYh6Np1Ke0B");
        account->SetNotifyWindow(&m_target);
        // A zero delay makes the second report follow at once, so tests need not wait for it.
        account->SetSecondReportDelay(std::chrono::milliseconds(0));
        return account;
    }

    // What the file says for `key` (nullopt when the key is missing).
    std::optional<std::string> Stored(const std::string& key) const {
        ConfigStore reread(IniFile());
        reread.Load();
        return reread.Get("setting", key);
    }

    // Callers pass key lines that each end in "\r\n"; the section header is added here.
    void WriteIni(const std::string& lines) { test::WriteAll(IniFile(), "[setting]\r\n" + lines); }

    // Answers each step of a successful login: request token, a GET of the form page carrying the
    // number 99, a POST whose <strong> text is answered, access token, then the account name.
    void ServeLogin() {
        m_cloud.Reply("/tls/open/requestToken",
                      R"({"oauth_token":"req1","oauth_token_secret":"reqs1"})");
        m_cloud.On("/web/api.php", [](const test::FakeCloud::Seen& seen) -> std::string {
            return seen.method == "GET" ? R"(<input name="s" value="99">)"
                                        : "授权码：<strong>OK</strong>";
        });
        m_cloud.Reply("/tls/open/accessToken",
                      R"({"oauth_token":"acc1","oauth_token_secret":"accs1"})");
        m_cloud.Reply("/1/account_info", R"({"user_name":"玩家"})");
    }

    test::FakeHome m_home;
    test::FakeCloud m_cloud;
    test::RecordingTarget m_target;
    std::unique_ptr<ConfigStore> m_config;
};

// The first start writes token and secret as empty keys. An empty pair is judged without any
// request and reported as WM_LOGIN_NONE.
TEST_F(CloudAccountTest, FirstStartWritesEmptyPairAndReportsNoneWithoutARequest) {
    auto account = Start();
    EXPECT_EQ(Stored("token"), "");
    EXPECT_EQ(Stored("secret"), "");
    CloudAccount::StartupLoginCheck(account.get());
    EXPECT_EQ(m_target.Messages(), (std::vector<Message>{{WM_LOGIN_NONE, false, ""}}));
    EXPECT_TRUE(m_cloud.Requests().empty());
}

// The stored token passes IsProtected, and neither plain value appears in the file. A later Start
// still restores both values into the client.
TEST_F(CloudAccountTest, SavedPairIsProtectedAndReadBack) {
    {
        auto account = Start();
        account->GetClient().SetToken("acc-token", "acc-secret");
        ASSERT_TRUE(account->SaveToken());
    }
    const std::string token = Stored("token").value_or("");
    EXPECT_TRUE(platform::IsProtected(token)) << token;
    EXPECT_EQ(token.find("acc-token"), std::string::npos);
    EXPECT_EQ(test::ReadAll(IniFile()).find("acc-secret"), std::string::npos);

    auto account = Start();
    EXPECT_TRUE(account->HasStoredToken());
    EXPECT_EQ(account->GetClient().GetToken().token, "acc-token");
    EXPECT_EQ(account->GetClient().GetToken().secret, "acc-secret");
}

// A plain pair is accepted, and Start itself rewrites it protected with no save call.
TEST_F(CloudAccountTest, PlainPairIsReadAndRewrittenProtected) {
    WriteIni("token = plaintok\r\nsecret = plainsec\r\n");
    auto account = Start();
    EXPECT_EQ(account->GetClient().GetToken().token, "plaintok");
    EXPECT_EQ(account->GetClient().GetToken().secret, "plainsec");
    EXPECT_TRUE(platform::IsProtected(Stored("token").value_or("")));
    EXPECT_EQ(test::ReadAll(IniFile()).find("plainsec"), std::string::npos);
}

// A protected value cut short by 4 characters, and a token without a secret, both count as no
// pair. Start writes both keys empty.
TEST_F(CloudAccountTest, UnreadableOrHalfPairCountsAsNone) {
    const auto damaged = platform::ProtectForUser("tok");
    ASSERT_TRUE(damaged);
    for (const std::string& lines :
         {"token = " + damaged->substr(0, damaged->size() - 4) + "\r\nsecret = s\r\n",
          std::string("token = onlytoken\r\n")}) {
        WriteIni(lines);
        auto account = Start();
        EXPECT_FALSE(account->HasStoredToken()) << lines;
        EXPECT_EQ(account->GetClient().GetToken().token, "");
        EXPECT_EQ(Stored("token"), "");
        EXPECT_EQ(Stored("secret"), "");
    }
}

// The temporary account from Start() dies at the end of this statement. A refusal sent with status
// 200 erases token and secret, both in the file and in the client, but keeps UserName.
TEST_F(CloudAccountTest, StartupCheckAcceptsOrErasesTheStoredPair) {
    WriteIni("token = t1\r\nsecret = s1\r\nUserName = someone\r\n");
    m_cloud.Reply("/1/account_info", R"({"user_name":"玩家"})");
    CloudAccount::StartupLoginCheck(Start().get());
    EXPECT_EQ(m_target.Messages(), (std::vector<Message>{{WM_LOGIN_OK, true, "玩家"}}));
    EXPECT_NE(Stored("token").value_or(""), "");

    m_cloud.Reply("/1/account_info", R"({"msg":"token expired"})");
    auto account = Start();
    CloudAccount::StartupLoginCheck(account.get());
    EXPECT_EQ(m_target.Messages().back(), (Message{WM_LOGIN_NONE, false, ""}));
    EXPECT_EQ(Stored("token"), "");
    EXPECT_EQ(Stored("secret"), "");
    EXPECT_EQ(Stored("UserName"), "someone");
    EXPECT_EQ(account->GetClient().GetToken().token, "");
}

// Only the service's refusal of the pair erases it; a reply that says nothing about the pair
// (a server in trouble, an empty or foreign body) leaves it for the next check.
TEST_F(CloudAccountTest, StartupCheckErasesThePairOnlyWhenTheServiceRefusesIt) {
    // Only 400 or 401, whatever the body, or a 200 with a msg and no user_name counts as Refused.
    // A 5xx, even one with a JSON msg, an empty 200, an HTML page, or JSON with neither field
    // counts as Unreachable. Both outcomes report WM_LOGIN_NONE; only Refused clears the pair.
    struct Case {
        const char* name;
        int status;
        const char* body;
        CloudAccount::LoginCheck found;
    };
    using Check = CloudAccount::LoginCheck;
    const Case cases[] = {
        {"500 page", 500, "<html><h1>500 Internal Server Error</h1></html>", Check::Unreachable},
        {"503 page", 503, "<html><h1>503 Service Unavailable</h1></html>", Check::Unreachable},
        {"502 with a JSON text", 502, R"({"msg":"bad gateway"})", Check::Unreachable},
        {"empty 200", 200, "", Check::Unreachable},
        {"a proxy's page", 200, "<html>please sign in to the hotel network</html>",
         Check::Unreachable},
        {"JSON without a name or a text", 200, R"({"quota_total":1})", Check::Unreachable},
        {"401 refusal", 401, R"({"msg":"bad token"})", Check::Refused},
        {"401 without a body", 401, "", Check::Refused},
        {"400 refusal", 400, R"({"msg":"bad signature"})", Check::Refused},
        {"refusal reply with 200", 200, R"({"msg":"token expired"})", Check::Refused},
        {"the account", 200, R"({"user_name":"玩家"})", Check::LoggedIn},
    };
    for (const Case& c : cases) {
        WriteIni("token = t1\r\nsecret = s1\r\nUserName = someone\r\n");
        m_cloud.Reply("/1/account_info", c.body);
        m_cloud.SetStatus("/1/account_info", c.status);
        auto account = Start();
        // The value is taken after Start, which may already have rewritten the pair, so the check
        // is compared with what it was given.
        const std::string storedBefore = Stored("token").value_or("");
        ASSERT_NE(storedBefore, "") << c.name;
        // Messages pile up over the cases, so exactly one new message is expected per check.
        const std::size_t before = m_target.Messages().size();
        CloudAccount::StartupLoginCheck(account.get());
        EXPECT_EQ(account->LastLoginCheck(), c.found) << c.name;
        ASSERT_EQ(m_target.Messages().size(), before + 1) << c.name;
        const Message sent = m_target.Messages().back();
        if (c.found == Check::LoggedIn) {
            EXPECT_EQ(sent, (Message{WM_LOGIN_OK, true, "玩家"})) << c.name;
        } else {
            EXPECT_EQ(sent, (Message{WM_LOGIN_NONE, false, ""})) << c.name;
        }
        const bool erased = c.found == Check::Refused;
        EXPECT_EQ(Stored("token").value_or(""), erased ? "" : storedBefore) << c.name;
        // Only whether the secret is empty is compared, not its stored text.
        EXPECT_EQ(Stored("secret").value_or("") == "", erased) << c.name;
        EXPECT_EQ(account->HasStoredToken(), !erased) << c.name;
        EXPECT_EQ(Stored("UserName"), "someone") << c.name;
    }
}

// Each case sets up a full login and then replaces one step's reply. The later registration for a
// path must win for the break to take effect.
TEST_F(CloudAccountTest, LoginFailuresReportTheirTextsAndLeaveNoToken) {
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"request token",
         [this] { m_cloud.Reply("/tls/open/requestToken", R"({"msg":"bad consumer"})"); },
         "获取快盘临时Token失败！"},
        {"refused",
         [this] {
             m_cloud.On("/web/api.php", [](const test::FakeCloud::Seen& seen) -> std::string {
                 return seen.method == "GET" ? R"(<input name="s" value="99">)"
                                             : "授权错误：<strong>用户名或密码错误</strong>";
             });
         },
         "用户名或密码错误"},
        {"access token",
         [this] { m_cloud.Reply("/tls/open/accessToken", R"({"msg":"not authorised"})"); },
         "获取用户访问令牌失败！"},
    };
    for (const Case& c : cases) {
        ServeLogin();
        c.breakIt();
        auto account = Start();
        account->SetLoginCredentials("player", "pw");
        // LoginWorker is called on this thread, so its messages and file writes are done when it
        // returns.
        CloudAccount::LoginWorker(account.get());
        // A failed step posts WM_LOGIN_FAIL with flag true and the step's text. On a refused
        // password, the text is the reply's <strong> content.
        EXPECT_EQ(m_target.Messages().back(), (Message{WM_LOGIN_FAIL, true, c.text})) << c.name;
        EXPECT_EQ(account->GetClient().GetToken().token, "") << c.name;
        EXPECT_EQ(Stored("token"), "") << c.name;
    }
}

// A service that answers with a token of megabytes once grew Zentavo.ini by as much. Such a
// token fails the login the way a missing one does, and nothing of it reaches the file.
TEST_F(CloudAccountTest, OversizedTokenFailsTheLoginAndNothingIsStored) {
    const std::string huge(20 * 1024 * 1024, 'T');
    struct Case {
        const char* path;
        std::string reply;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"/tls/open/requestToken", R"({"oauth_token":")" + huge + R"(","oauth_token_secret":"s"})",
         "获取快盘临时Token失败！"},
        {"/tls/open/accessToken", R"({"oauth_token":"acc1","oauth_token_secret":")" + huge + "\"}",
         "获取用户访问令牌失败！"},
        {"/tls/open/accessToken", R"({"oauth_token":"acc\u0001","oauth_token_secret":"s"})",
         "获取用户访问令牌失败！"},
    };
    // Two cases share a path, so the trace names the path for each failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ServeLogin();
        m_cloud.Reply(c.path, c.reply);
        auto account = Start();
        account->SetLoginCredentials("player", "pw");
        CloudAccount::LoginWorker(account.get());
        EXPECT_EQ(m_target.Messages().back(), (Message{WM_LOGIN_FAIL, true, c.text}));
        EXPECT_EQ(account->GetClient().GetToken().token, "");
        EXPECT_EQ(Stored("token"), "");
        EXPECT_EQ(Stored("secret"), "");
        EXPECT_LT(std::filesystem::file_size(IniFile()), 1024u);
    }
}

// What such a login left in the file earlier is no token: it is erased at the next start and
// the file shrinks back, the other settings kept.
TEST_F(CloudAccountTest, StoredPairOfNoSaneSizeIsErasedAtStart) {
    // An 11 MiB token, or a secret containing a space, is erased at start. EULA2 and UserName
    // stay, and the file shrinks below 1 KiB.
    const std::string huge(11 * 1024 * 1024, 'T');
    for (const std::string& lines : {"token = " + huge + "\r\nsecret = s\r\n",
                                     std::string("token = t\r\nsecret = with space\r\n")}) {
        WriteIni("EULA2 = True\r\nUserName = player\r\n" + lines);
        auto account = Start();
        EXPECT_FALSE(account->HasStoredToken());
        EXPECT_EQ(account->GetClient().GetToken().token, "");
        EXPECT_EQ(Stored("token"), "");
        EXPECT_EQ(Stored("secret"), "");
        EXPECT_EQ(Stored("EULA2"), "True");
        EXPECT_EQ(Stored("UserName"), "player");
        EXPECT_LT(std::filesystem::file_size(IniFile()), 1024u);
    }
}

// A name of 64 KiB, or one with a tab, fails with kBadAccountNameText before any request. UserName
// is never written: Start wrote only the empty pair.
TEST_F(CloudAccountTest, AccountNameOfNoSaneSizeIsRefusedBeforeAnyRequest) {
    ServeLogin();
    for (const std::string& name : {std::string(64 * 1024, 'n'), std::string("bob\ttab")}) {
        auto account = Start();
        account->SetLoginCredentials(name, "pw");
        CloudAccount::LoginWorker(account.get());
        EXPECT_EQ(m_target.Messages().back(),
                  (Message{WM_LOGIN_FAIL, true, std::string(kBadAccountNameText)}));
        EXPECT_TRUE(m_cloud.Requests().empty());
        EXPECT_EQ(Stored("UserName"), std::nullopt);
    }
}

// "保存登录状态" off empties the stored pair at once, and a login made while it is off
// stores no pair either; the running program keeps its token. On again, the next login is
// kept.
TEST_F(CloudAccountTest, KeepLoginOffEmptiesTheStoredPairButKeepsTheSession) {
    WriteIni("token = t1\r\nsecret = s1\r\nUserName = someone\r\n");
    auto account = Start();
    // A missing LoginState key reads as on.
    EXPECT_TRUE(account->KeepLogin()) << "on when the key is missing";
    EXPECT_EQ(account->StoredUserName(), "someone");
    ASSERT_NE(Stored("token").value_or(""), "");

    // Turning it off writes LoginState "false" and empties the pair on disk, while the client
    // keeps token t1.
    ASSERT_TRUE(account->SetKeepLogin(false));
    EXPECT_EQ(Stored("LoginState"), "false");
    EXPECT_EQ(Stored("token"), "");
    EXPECT_EQ(Stored("secret"), "");
    EXPECT_FALSE(account->KeepLogin());
    EXPECT_EQ(account->GetClient().GetToken().token, "t1") << "still logged in";
    EXPECT_EQ(Stored("UserName"), "someone");

    ServeLogin();
    account->SetLoginCredentials("player", "pw");
    CloudAccount::LoginWorker(account.get());
    // front() is this test's first message. A login while keep-login is off still reports
    // WM_LOGIN_OK with flag false and no text.
    ASSERT_EQ(m_target.Messages().front(), (Message{WM_LOGIN_OK, false, ""}));
    EXPECT_EQ(Stored("token"), "") << "a login while it is off is not kept";
    // The name is saved with the pair only.
    EXPECT_EQ(Stored("UserName"), "someone");

    // Turning it on writes LoginState "true" but leaves the pair empty until the next login.
    ASSERT_TRUE(account->SetKeepLogin(true));
    EXPECT_EQ(Stored("LoginState"), "true");
    EXPECT_EQ(Stored("token"), "") << "turning it on stores nothing by itself";
    account->SetLoginCredentials("player", "pw");
    CloudAccount::LoginWorker(account.get());
    // With keep-login on, the login stores a protected pair and changes UserName to "player". A
    // fresh Start then finds the pair.
    EXPECT_TRUE(platform::IsProtected(Stored("token").value_or("")));
    EXPECT_EQ(Stored("UserName"), "player");
    EXPECT_TRUE(Start()->HasStoredToken());
}

// The registration address is the web host followed by "/account_register.htm".
TEST_F(CloudAccountTest, RegistrationPageIsOnTheWebHost) {
    EXPECT_EQ(Start()->RegistrationUrl(), m_cloud.Base() + "/web/account_register.htm");
}

TEST_F(CloudAccountTest, InstanceIsOneObjectForAllThreads) {
    // The process's account lives until the process ends, and so must its store.
    static ConfigStore* const store = new ConfigStore(IniFile());
    // Created() gives nullptr before Instance is first called in this process.
    EXPECT_EQ(CloudAccount::Created(), nullptr);
    std::vector<CloudAccount*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &CloudAccount::Instance(*store); });
    for (auto& thread : threads)
        thread.join();
    for (CloudAccount* account : seen)
        EXPECT_EQ(account, seen[0]);
    EXPECT_EQ(CloudAccount::Created(), seen[0]);
}

} // namespace
} // namespace zentavo
