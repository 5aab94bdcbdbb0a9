#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud/CloudClient.h"
#include "platform/NotifyTarget.h"

namespace zentavo {

class ConfigStore;

// Messages of the account's workers. wParam of WM_LOGIN_FAIL points to the reason and that
// of WM_LOGIN_OK to the user name (or is 0 while the name is not yet known); both texts are
// NUL-terminated UTF-8, valid during the call only.
constexpr unsigned WM_LOGIN_FAIL = WM_USER + 200;
constexpr unsigned WM_LOGIN_OK = WM_USER + 201;
constexpr unsigned WM_LOGIN_NONE = WM_USER + 202;

// The login's refusal of an account name that is too long (more than 256 bytes) or holds
// control characters.
inline constexpr std::string_view kBadAccountNameText = "账号过长或含有控制字符。";

// The player's account on the cloud service: the one CloudClient, the access token kept in
// Zentavo.ini (protected for the current user, section "setting", keys "token" and
// "secret"), the start-up check that reuses it and the login that fills in the service's
// authorisation form.
class CloudAccount {
public:
    // Reads the stored pair from `config` and hands it to the client; a missing or
    // unreadable pair, or one that is not of a token's length and characters, is written
    // back empty. `config` must outlive the account.
    CloudAccount(ConfigStore& config, CloudHosts hosts, std::string consumerKey,
                 std::string consumerSecret);
    // Shuts down: the workers are stopped and joined before the account goes away.
    ~CloudAccount();
    CloudAccount(const CloudAccount&) = delete;
    CloudAccount& operator=(const CloudAccount&) = delete;

    // The process's account, created on the first call (safe from any thread) with the
    // given store, the hosts of the build settings and the consumer pair of the build
    // settings (ZENTAVO_CONSUMER_KEY, ZENTAVO_CONSUMER_SECRET). Later calls return the same
    // object and do not use their argument.
    static CloudAccount& Instance(ConfigStore& config);
    // The account made by Instance, or nullptr before the first call.
    static CloudAccount* Created();

    // The receiver of the workers' messages; nullptr for none (messages are then dropped).
    // A target that blocks its Send until another thread handles it must let pending sends
    // return before that thread calls Shutdown, or the two wait for each other.
    void SetNotifyWindow(INotifyTarget* target) { m_notify.store(target); }
    CloudClient& GetClient() { return m_client; }

    // Kept in memory for the next LoginWorker, which forgets the password when it is done.
    void SetLoginCredentials(std::string userName, std::string password);
    // Forgets the token pair in memory (stored and in the client); the file is not touched.
    void ClearToken();
    // Writes the client's current pair, protected, to "token" and "secret" and saves the
    // file. A pair that cannot be protected is written empty, never in the clear. False
    // when the file was not saved or the pair could not be protected.
    bool SaveToken();
    bool HasStoredToken() const;

    // The login dialog's "保存登录状态": stores LoginState and, when it is turned off, also
    // empties the stored pair in the file, so the next start asks for a login again; the
    // running program stays logged in (memory is not touched). False when the file was not
    // saved.
    bool SetKeepLogin(bool keep);
    // LoginState, on when missing.
    bool KeepLogin() const;
    // The account name of the last successful login (UserName), empty when none.
    std::string StoredUserName() const;
    // The service's page where a player signs up for an account.
    std::string RegistrationUrl() const;

    // What the last start-up check found.
    enum class LoginCheck {
        NotRun,      // none ran to its end (none started, or Shutdown stopped it)
        NoToken,     // no stored pair
        LoggedIn,    // the service accepted the pair
        Refused,     // the service refused the pair; it was erased
        Unreachable, // the service could not be reached or answered nothing usable; the
                     // pair is kept for the next check
    };
    LoginCheck LastLoginCheck() const { return m_lastLoginCheck.load(); }

    // Thread procedures; each returns 0.
    // Sends WM_LOGIN_NONE without a stored pair; else checks it with the service: WM_LOGIN_OK
    // with the user name; WM_LOGIN_NONE when the service refuses it (401 or its error reply),
    // which also erases it from the file; WM_LOGIN_NONE, keeping the pair in the file and in
    // memory, when the service cannot be reached (no connection, a timeout, a server error,
    // an empty reply), so that a passing network fault does not end the login.
    static unsigned StartupLoginCheck(CloudAccount* account);
    // Request token (asked for with the client's pair cleared), authorisation form, access
    // token; WM_LOGIN_FAIL with the reason on failure (kBadAccountNameText, before any
    // request, for a user name that fails cloud::IsPlausibleAccountName). On success stores
    // UserName (and the pair when LoginState is on), sends WM_LOGIN_OK with 0, and after the
    // second-report delay WM_LOGIN_OK with the user name (a delay that Shutdown ends at once,
    // sending nothing more). A start-up check stopped by Shutdown leaves the stored pair.
    static unsigned LoginWorker(CloudAccount* account);
    // Start the procedures on threads of the account, joined by Shutdown; nothing is started
    // once Shutdown has begun.
    void StartStartupLoginCheck();
    void StartLoginWorker();

    // For the end of the program: stops the workers and waits for them. A transfer under
    // way is aborted through its progress callback, the pause before the second
    // WM_LOGIN_OK ends at once, and no worker sends anything from the moment this is called
    // (a token already received is still saved). The stop is for good: later Start calls
    // start nothing. Called from a worker itself (a handler of its message), that worker is
    // left to end on its own. The process-wide account (Instance) is never destroyed, so
    // its owner calls this on exit.
    void Shutdown();
    bool StopRequested() const { return m_stopRequested.load(); }

    // The pause before LoginWorker's second WM_LOGIN_OK (2 s), which lets the login dialog
    // close and the main window register again first. Tests shorten it.
    void SetSecondReportDelay(std::chrono::milliseconds delay) { m_secondReportDelay = delay; }

private:
    std::intptr_t Notify(unsigned msg, const std::string* text = nullptr);
    void LoadStoredToken();
    void StartWorker(unsigned (*procedure)(CloudAccount*));
    // Waits up to `delay`; false when Shutdown ended the wait.
    bool PauseUnlessStopped(std::chrono::milliseconds delay);

    // Aborts the client's transfers once Shutdown has begun.
    class StopSignal final : public IXFerinfo {
    public:
        explicit StopSignal(const CloudAccount& account) : m_account(account) {}
        int OnXferInfo(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override {
            return m_account.StopRequested() ? 1 : 0;
        }

    private:
        const CloudAccount& m_account;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    unsigned RunStartupLoginCheck();
    unsigned RunLoginWorker();

    ConfigStore& m_config;
    mutable std::mutex m_mutex; // guards the stored pair and the credentials
    std::string m_storedToken;
    std::string m_storedSecret;
    std::string m_userName;
    std::string m_password;
    CloudClient m_client;
    std::atomic<INotifyTarget*> m_notify{nullptr};
    std::atomic<LoginCheck> m_lastLoginCheck{LoginCheck::NotRun};
    std::atomic<std::chrono::milliseconds> m_secondReportDelay{std::chrono::milliseconds(2000)};

    std::atomic<bool> m_stopRequested{false};
    StopSignal m_stopSignal{*this};
    std::mutex m_workersMutex; // guards m_workers and the pause's wait
    std::condition_variable m_stopChanged;
    std::vector<Worker> m_workers;
};

} // namespace zentavo
