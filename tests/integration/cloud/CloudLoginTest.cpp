#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>

#include "../../unit/cloud/RecordingTarget.h"
#include "Standin.h"
#include "TempDir.h"
#include "cloud/CloudAccount.h"
#include "platform/BuildSettings.h"
#include "platform/DataProtection.h"
#include "settings/ConfigStore.h"

namespace zentavo {
namespace {

using Message = test::RecordingTarget::Message;

// Accounts of the stand-in's users.txt for these tests.
constexpr const char* kUser = "玩家甲";
constexpr const char* kPassword = "密码 secret1";
constexpr const char* kOddUser = "odd";
// Holds form-special characters, a space and a percent sequence, so the password reaches the
// service only if it is encoded exactly.
constexpr const char* kOddPassword = "p&ss=w%rd+1 %41";

test::StandinServer::Options StandinWithUsers(const test::TempDir& data) {
    // The first line of users.txt is a comment line.
    test::WriteAll(data / "users.txt", std::string("# test accounts\n") + kUser + ":" + kPassword +
                                           "\n" + kOddUser + ":" + kOddPassword + "\n");
    return {data.Path(), true, {}};
}

class CloudLoginTest : public ::testing::Test {
protected:
    // As in the fixture's member order, m_standinData must be declared before m_standin, which is
    // built from it.
    CloudLoginTest() : m_standin(StandinWithUsers(m_standinData)) {}

    void SetUp() override {
        ASSERT_TRUE(m_standin.Started()) << m_standin.Error();
        m_standin.ApplyEnv(m_home.Env());
        m_home.Env().Set("ZENTAVO_KEYRING", "0");
    }

    std::filesystem::path IniFile() const { return m_home.Documents() / "Zentavo" / "Zentavo.ini"; }

    // One start of the program: Zentavo.ini read anew, the account made from it with the
    // build's settings (here the stand-in's addresses and consumer pair).
    // The second report of a login comes at once unless `realDelay` keeps the program's pause.
    CloudAccount& Start(bool realDelay = false) {
        // The old account is destroyed before the config it was built from is replaced.
        m_account.reset();
        m_config = std::make_unique<ConfigStore>(IniFile());
        m_config->Load();
        m_account = std::make_unique<CloudAccount>(
            *m_config, CloudHosts::FromBuildSettings(),
            platform::GetBuildSetting(platform::BuildSetting::ConsumerKey),
            platform::GetBuildSetting(platform::BuildSetting::ConsumerSecret));
        m_account->SetNotifyWindow(&m_target);
        if (!realDelay)
            m_account->SetSecondReportDelay(std::chrono::milliseconds(0));
        return *m_account;
    }

    std::vector<Message> Login(CloudAccount& account, const std::string& user,
                               const std::string& password) {
        // Only messages recorded after this index belong to this login.
        const std::size_t before = m_target.Messages().size();
        account.SetLoginCredentials(user, password);
        CloudAccount::LoginWorker(&account);
        const auto all = m_target.Messages();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

    std::vector<Message> StartupCheck(CloudAccount& account) {
        const std::size_t before = m_target.Messages().size();
        CloudAccount::StartupLoginCheck(&account);
        const auto all = m_target.Messages();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

    // Gives nullopt when the key is absent from the file and "" when it is present but empty.
    std::optional<std::string> Stored(const std::string& key) const {
        ConfigStore reread(IniFile());
        reread.Load();
        return reread.Get("setting", key);
    }

    static std::vector<Message> LoggedIn(const std::string& name) {
        // A login sends two messages: first one without the name, then one with it.
        return {{WM_LOGIN_OK, false, ""}, {WM_LOGIN_OK, true, name}};
    }

    test::FakeHome m_home;
    test::TempDir m_standinData;
    test::StandinServer m_standin;
    test::RecordingTarget m_target;
    std::unique_ptr<ConfigStore> m_config;
    std::unique_ptr<CloudAccount> m_account;
};

TEST_F(CloudLoginTest, WholeLoginStoresNameAndProtectedPair) {
    CloudAccount& account = Start();
    EXPECT_EQ(Login(account, kUser, kPassword), LoggedIn(kUser));

    EXPECT_EQ(Stored("UserName"), kUser);
    const std::string token = Stored("token").value_or("");
    const std::string secret = Stored("secret").value_or("");
    EXPECT_TRUE(platform::IsProtected(token)) << token;
    EXPECT_TRUE(platform::IsProtected(secret)) << secret;
    // The protected value unprotects to the live token, while the plain token never appears in the
    // file.
    EXPECT_EQ(platform::UnprotectForUser(token), account.GetClient().GetToken().token);
    const std::string file = test::ReadAll(IniFile());
    EXPECT_EQ(file.find("secret1"), std::string::npos); // the password never reaches the file
    EXPECT_EQ(file.find(account.GetClient().GetToken().token), std::string::npos);

    // Request token, the form with its cookie, access token, account name, in that order.
    const std::string log = m_standin.RequestLog();
    const std::vector<std::string> steps = {"/open/requestToken", "op=authorise&",
                                            "op=authorisecheck", "/open/accessToken",
                                            "/1/account_info"};
    std::size_t at = 0;
    for (const std::string& step : steps) {
        // Each search starts where the previous step was found, which enforces the order as well
        // as presence.
        at = log.find(step, at);
        ASSERT_NE(at, std::string::npos) << step << " missing or out of order in\n" << log;
    }
}

TEST_F(CloudLoginTest, WrongPasswordShowsTheServiceText) {
    CloudAccount& account = Start();
    EXPECT_EQ(Login(account, kUser, "not the password"),
              (std::vector<Message>{{WM_LOGIN_FAIL, true, "账号或密码错误"}}));
    EXPECT_EQ(account.GetClient().GetToken().token, "");
    // A failed login leaves the token key present but empty.
    EXPECT_EQ(Stored("token"), "");
    // A new attempt starts with a fresh request token and succeeds.
    EXPECT_EQ(Login(account, kUser, kPassword), LoggedIn(kUser));
}

TEST_F(CloudLoginTest, PasswordWithFormCharactersLogsIn) {
    EXPECT_EQ(Login(Start(), kOddUser, kOddPassword), LoggedIn(kOddUser));
}

TEST_F(CloudLoginTest, StoredPairIsReusedAtTheNextStart) {
    ASSERT_EQ(Login(Start(), kUser, kPassword), LoggedIn(kUser));
    CloudAccount& restarted = Start();
    EXPECT_TRUE(restarted.HasStoredToken());
    // A startup check with a stored pair gives one message, already with the name.
    EXPECT_EQ(StartupCheck(restarted), (std::vector<Message>{{WM_LOGIN_OK, true, kUser}}));
}

TEST_F(CloudLoginTest, RejectedPairIsErasedFromTheFile) {
    ASSERT_EQ(Login(Start(), kUser, kPassword), LoggedIn(kUser));
    ASSERT_TRUE(m_standin.Admin("/_admin/tokens/revoke"));
    CloudAccount& restarted = Start();
    EXPECT_EQ(StartupCheck(restarted), (std::vector<Message>{{WM_LOGIN_NONE, false, ""}}));
    EXPECT_EQ(Stored("token"), "");
    EXPECT_EQ(Stored("secret"), "");
    // Only the token and secret are blanked; the user name stays.
    EXPECT_EQ(Stored("UserName"), kUser);
    EXPECT_EQ(StartupCheck(Start()), (std::vector<Message>{{WM_LOGIN_NONE, false, ""}}));
}

TEST_F(CloudLoginTest, LogoutKeepsTheStoredPair) {
    CloudAccount& account = Start();
    ASSERT_EQ(Login(account, kUser, kPassword), LoggedIn(kUser));
    const auto storedToken = Stored("token");
    // ClearToken drops the token in memory only: account info now fails, yet the file keeps the
    // pair and the next start logs in with it.
    account.ClearToken();
    EXPECT_EQ(account.GetClient().GetToken().token, "");
    std::string name;
    EXPECT_FALSE(account.GetClient().GetAccountInfo(name));
    EXPECT_EQ(Stored("token"), storedToken);
    EXPECT_EQ(StartupCheck(Start()), (std::vector<Message>{{WM_LOGIN_OK, true, kUser}}));
}

TEST_F(CloudLoginTest, LoginStateOffWritesNoToken) {
    test::WriteAll(IniFile(), "[setting]\r\nLoginState = no\r\n");
    CloudAccount& account = Start();
    EXPECT_EQ(Login(account, kUser, kPassword), LoggedIn(kUser));
    EXPECT_NE(account.GetClient().GetToken().token, ""); // logged in for this run
    EXPECT_EQ(Stored("token"), "");
    EXPECT_EQ(Stored("secret"), "");
    // The name is set in the document and reaches the file with its next save.
    EXPECT_EQ(m_config->Get("setting", "UserName"), kUser);
    // The name sits only in m_config until its next save, so a fresh read of the file lacks the
    // key.
    EXPECT_EQ(Stored("UserName"), std::nullopt);
    EXPECT_EQ(StartupCheck(Start()), (std::vector<Message>{{WM_LOGIN_NONE, false, ""}}));
}

TEST_F(CloudLoginTest, SecondReportFollowsTwoSecondsLater) {
    // Stamps each message with the time it arrived.
    class TimedTarget final : public INotifyTarget {
    public:
        // Records the message, whether wParam is nonzero, which marks a report that carries the
        // name, and a monotonic arrival time.
        std::intptr_t Send(unsigned msg, std::uintptr_t wParam, std::intptr_t) override {
            arrivals.push_back({msg, wParam != 0, std::chrono::steady_clock::now()});
            return 0;
        }
        struct Arrival {
            unsigned msg;
            bool hasName;
            std::chrono::steady_clock::time_point at;
        };
        std::vector<Arrival> arrivals;
    } target;
    // The pause lets the login dialog close and the main window register again first.
    CloudAccount& account = Start(true);
    // This target replaces the recording target that Start registered.
    account.SetNotifyWindow(&target);
    account.SetLoginCredentials(kUser, kPassword);
    CloudAccount::LoginWorker(&account);
    ASSERT_EQ(target.arrivals.size(), 2u);
    EXPECT_FALSE(target.arrivals[0].hasName);
    EXPECT_TRUE(target.arrivals[1].hasName);
    // With the real pause kept, the named report comes at least 2000 ms after the first.
    EXPECT_GE(target.arrivals[1].at - target.arrivals[0].at, std::chrono::milliseconds(2000));
}

TEST_F(CloudLoginTest, ManySigningsInOneSecondAreAllAccepted) {
    // The service refuses a repeated (timestamp, nonce) pair; with one time from the service
    // the timestamps alternate T, T+10, so only distinct nonces keep these apart.
    CloudAccount& account = Start();
    ASSERT_EQ(Login(account, kUser, kPassword), LoggedIn(kUser));
    // Eight signed requests in quick succession, each of which must be accepted.
    for (int i = 0; i < 8; ++i) {
        std::string name;
        EXPECT_TRUE(account.GetClient().GetAccountInfo(name)) << i;
        EXPECT_EQ(name, kUser);
    }
}

TEST_F(CloudLoginTest, LocalClockServesWhenTheServiceTimeIsANumber) {
    ASSERT_TRUE(m_standin.Admin("/_admin/time?format=number"));
    EXPECT_EQ(Login(Start(), kUser, kPassword), LoggedIn(kUser));
}

TEST_F(CloudLoginTest, FileRoundTripInTheApplicationFolder) {
    CloudAccount& account = Start();
    ASSERT_EQ(Login(account, kUser, kPassword), LoggedIn(kUser));
    CloudClient& client = account.GetClient();
    test::TempDir local;
    // The bytes start with a zip local-header signature, then 5000 'z's.
    const std::string bytes = std::string("PK\x03\x04", 4) + std::string(5000, 'z');
    test::WriteAll(local / "up.zip", bytes);

    ASSERT_TRUE(client.UploadFile("电五区_角色.zip", local / "up.zip"));
    std::vector<CloudEntry> entries;
    ASSERT_TRUE(client.ListFolder("", entries));
    // The account's folder is new, so the upload is its only entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "电五区_角色.zip");
    // The listed path is the name with a leading slash, and the download below uses that path.
    EXPECT_EQ(entries[0].path, "/电五区_角色.zip");

    std::string downloaded;
    // The 1 MiB cap (1 << 20) is well above the 5004-byte file.
    ASSERT_TRUE(client.DownloadFile(entries[0].path, downloaded, 1 << 20));
    EXPECT_EQ(downloaded, bytes);

    // The delete is called with the bare name, not the listed path.
    ASSERT_TRUE(client.DeleteEntry("电五区_角色.zip"));
    entries.clear();
    ASSERT_TRUE(client.ListFolder("", entries));
    EXPECT_TRUE(entries.empty());
}

} // namespace
} // namespace zentavo
