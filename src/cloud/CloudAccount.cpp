#include "cloud/CloudAccount.h"

#include <thread>

#include "cloud/CloudReply.h"
#include "platform/BuildSettings.h"
#include "platform/DataProtection.h"
#include "settings/ConfigStore.h"

namespace zentavo {

namespace {

constexpr const char* kSection = "setting";
constexpr const char* kAppName = "duvizu";

std::atomic<CloudAccount*> g_instance{nullptr};
std::mutex g_instanceMutex;

// A stored value in protected form is unprotected; a plain one (written before values were
// protected) is taken as it is. A protected value that cannot be unprotected (another
// user's, a lost key) counts as empty. `wasPlain` reports a non-empty plain value.
std::string Unprotected(const std::string& stored, bool& wasPlain) {
    if (stored.empty())
        return {};
    if (!platform::IsProtected(stored)) {
        wasPlain = true;
        return stored;
    }
    return platform::UnprotectForUser(stored).value_or("");
}

std::optional<std::string> Protected(const std::string& plain) {
    if (plain.empty())
        return std::string();
    return platform::ProtectForUser(plain);
}

} // namespace

CloudAccount::CloudAccount(ConfigStore& config, CloudHosts hosts, std::string consumerKey,
                           std::string consumerSecret)
    : m_config(config), m_client(std::move(hosts)) {
    m_client.SetConsumer(std::move(consumerKey), std::move(consumerSecret));
    m_client.SetStopSignal(&m_stopSignal);
    LoadStoredToken();
}

CloudAccount::~CloudAccount() {
    Shutdown();
}

void CloudAccount::Shutdown() {
    std::vector<Worker> workers;
    {
        // Set under the lock, so a worker about to pause cannot miss it.
        std::lock_guard lock(m_workersMutex);
        m_stopRequested.store(true);
        workers.swap(m_workers);
    }
    m_stopChanged.notify_all();
    const auto self = std::this_thread::get_id();
    for (Worker& worker : workers) {
        if (worker.thread.get_id() == self)
            worker.thread.detach(); // a worker cannot wait for itself
        else if (worker.thread.joinable())
            worker.thread.join();
    }
}

void CloudAccount::StartWorker(unsigned (*procedure)(CloudAccount*)) {
    std::lock_guard lock(m_workersMutex);
    if (m_stopRequested.load())
        return;
    // A finished thread keeps its stack until it is joined; a player who tries to log in
    // again and again would otherwise collect them.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->finished->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, procedure, finished] {
        procedure(this);
        finished->store(true);
    });
    m_workers.push_back({std::move(thread), std::move(finished)});
}

bool CloudAccount::PauseUnlessStopped(std::chrono::milliseconds delay) {
    std::unique_lock lock(m_workersMutex);
    return !m_stopChanged.wait_for(lock, delay, [this] { return m_stopRequested.load(); });
}

void CloudAccount::LoadStoredToken() {
    bool wasPlain = false;
    const std::string token = Unprotected(m_config.GetString(kSection, "token"), wasPlain);
    const std::string secret = Unprotected(m_config.GetString(kSection, "secret"), wasPlain);
    // A pair no service issues (earlier versions stored whatever came back, megabytes even)
    // is no login; it is erased from the file like a missing one.
    if (cloud::IsPlausibleToken(token) && cloud::IsPlausibleToken(secret)) {
        {
            std::lock_guard lock(m_mutex);
            m_storedToken = token;
            m_storedSecret = secret;
        }
        m_client.SetToken(token, secret);
        // A pair found in the clear is written back protected at once.
        if (wasPlain)
            SaveToken();
        return;
    }
    ClearToken();
    SaveToken();
}

CloudAccount& CloudAccount::Instance(ConfigStore& config) {
    if (CloudAccount* existing = g_instance.load(std::memory_order_acquire))
        return *existing;
    std::lock_guard lock(g_instanceMutex);
    if (CloudAccount* existing = g_instance.load(std::memory_order_relaxed))
        return *existing;
    using platform::BuildSetting;
    // Lives until the process ends, like the workers that may still use it.
    auto* account = new CloudAccount(config, CloudHosts::FromBuildSettings(),
                                     platform::GetBuildSetting(BuildSetting::ConsumerKey),
                                     platform::GetBuildSetting(BuildSetting::ConsumerSecret));
    g_instance.store(account, std::memory_order_release);
    return *account;
}

CloudAccount* CloudAccount::Created() {
    return g_instance.load(std::memory_order_acquire);
}

void CloudAccount::SetLoginCredentials(std::string userName, std::string password) {
    std::lock_guard lock(m_mutex);
    m_userName = std::move(userName);
    m_password = std::move(password);
}

void CloudAccount::ClearToken() {
    {
        std::lock_guard lock(m_mutex);
        m_storedToken.clear();
        m_storedSecret.clear();
    }
    m_client.SetToken("", "");
}

bool CloudAccount::SaveToken() {
    const cloud::OAuthToken pair = m_client.GetToken();
    auto token = Protected(pair.token);
    auto secret = Protected(pair.secret);
    const bool protectedWell = token && secret;
    if (!protectedWell) {
        // Never in the clear: without protection the pair is not kept at all.
        token = std::string();
        secret = std::string();
    }
    m_config.SetString(kSection, "token", *token);
    m_config.SetString(kSection, "secret", *secret);
    return m_config.Save() && protectedWell;
}

bool CloudAccount::HasStoredToken() const {
    std::lock_guard lock(m_mutex);
    return !m_storedToken.empty() && !m_storedSecret.empty();
}

bool CloudAccount::SetKeepLogin(bool keep) {
    m_config.SetString(kSection, "LoginState", keep ? "true" : "false");
    if (!keep) {
        m_config.SetString(kSection, "token", "");
        m_config.SetString(kSection, "secret", "");
    }
    return m_config.Save();
}

bool CloudAccount::KeepLogin() const {
    return m_config.GetBool(kSection, "LoginState", true);
}

std::string CloudAccount::StoredUserName() const {
    return m_config.GetString(kSection, "UserName");
}

std::string CloudAccount::RegistrationUrl() const {
    return JoinUrl(m_client.Hosts().web, "/account_register.htm");
}

std::intptr_t CloudAccount::Notify(unsigned msg, const std::string* text) {
    INotifyTarget* target = m_notify.load();
    // Once the program quits, the window a message would reach may be going away.
    if (target == nullptr || StopRequested())
        return 0;
    const auto wParam = text ? reinterpret_cast<std::uintptr_t>(text->c_str()) : 0;
    return target->Send(msg, wParam, 0);
}

unsigned CloudAccount::StartupLoginCheck(CloudAccount* account) {
    return account->RunStartupLoginCheck();
}

unsigned CloudAccount::LoginWorker(CloudAccount* account) {
    return account->RunLoginWorker();
}

void CloudAccount::StartStartupLoginCheck() {
    StartWorker(&CloudAccount::StartupLoginCheck);
}

void CloudAccount::StartLoginWorker() {
    StartWorker(&CloudAccount::LoginWorker);
}

unsigned CloudAccount::RunStartupLoginCheck() {
    if (!HasStoredToken()) {
        m_lastLoginCheck.store(LoginCheck::NoToken);
        Notify(WM_LOGIN_NONE);
        return 0;
    }
    std::string userName;
    const cloud::AccountAnswer answer = m_client.CheckAccount(userName);
    if (answer == cloud::AccountAnswer::Accepted) {
        m_lastLoginCheck.store(LoginCheck::LoggedIn);
        Notify(WM_LOGIN_OK, &userName);
        return 0;
    }
    // A check stopped half-way says nothing about the pair: it stays for the next start.
    if (StopRequested())
        return 0;
    if (answer == cloud::AccountAnswer::Refused) {
        // The service no longer accepts the stored pair: forget it, in the file too.
        ClearToken();
        SaveToken();
        m_lastLoginCheck.store(LoginCheck::Refused);
    } else {
        // Nothing was said about the pair (the network or the service is down): it stays,
        // and the next start checks it again.
        m_lastLoginCheck.store(LoginCheck::Unreachable);
    }
    Notify(WM_LOGIN_NONE);
    return 0;
}

unsigned CloudAccount::RunLoginWorker() {
    std::string userName;
    std::string password;
    {
        std::lock_guard lock(m_mutex);
        userName = m_userName;
        password = std::move(m_password);
        m_password.clear();
    }
    // The name is stored as UserName once the login succeeds; one that could not be an
    // account name is refused before anything is asked of the service.
    if (!cloud::IsPlausibleAccountName(userName)) {
        password.assign(password.size(), '\0');
        const std::string text(kBadAccountNameText);
        Notify(WM_LOGIN_FAIL, &text);
        return 0;
    }

    // A request token is asked for without any token; one left in the client (a login over
    // a stored pair) would make the service refuse the request.
    m_client.SetToken("", "");
    if (!m_client.RequestToken()) {
        const std::string text = "获取快盘临时Token失败！";
        Notify(WM_LOGIN_FAIL, &text);
        return 0;
    }
    std::string message;
    const bool authorised = m_client.Authorise(kAppName, userName, password, message);
    password.assign(password.size(), '\0');
    if (!authorised) {
        ClearToken();
        Notify(WM_LOGIN_FAIL, &message);
        return 0;
    }
    if (!m_client.AccessToken()) {
        ClearToken();
        const std::string text = "获取用户访问令牌失败！";
        Notify(WM_LOGIN_FAIL, &text);
        return 0;
    }
    m_config.SetString(kSection, "UserName", userName);
    if (m_config.GetBool(kSection, "LoginState", true))
        SaveToken();
    Notify(WM_LOGIN_OK);

    if (!PauseUnlessStopped(m_secondReportDelay.load()))
        return 0;
    std::string accountName;
    if (m_client.GetAccountInfo(accountName))
        Notify(WM_LOGIN_OK, &accountName);
    return 0;
}

} // namespace zentavo
