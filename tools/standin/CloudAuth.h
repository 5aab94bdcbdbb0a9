#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zentavo::standin {

// The application registered with the service.
struct Consumer {
    std::string key;
    std::string secret;
    std::string appName; // the name the authorisation form must carry
};

// DATA/consumer.txt: "key=...", "secret=...", "app=..." lines. A missing file is created with
// a fresh random pair (16 letters and digits each) and the application name "duvizu".
std::optional<Consumer> LoadOrCreateConsumer(const std::filesystem::path& file, std::string& error);

// DATA/users.txt: "user:password" lines (UTF-8; "#" starts a comment). Read on every check,
// so a test can add users while the stand-in runs.
bool CheckUserPassword(const std::filesystem::path& usersFile, const std::string& user,
                       const std::string& password);

enum class TokenKind {
    Request,    // issued by /open/requestToken, not yet authorised
    Authorised, // a request token the user authorised in the web form
    Access,     // issued by /open/accessToken
};

struct TokenRecord {
    std::string token;
    std::string secret;
    std::string consumer;
    std::string user; // empty for an unauthorised request token
    TokenKind kind = TokenKind::Request;
    std::time_t created = 0;
};

// The tokens the service has issued, kept in DATA/cloud/tokens.json so access tokens outlive
// a restart of the stand-in. Request tokens expire after 30 minutes.
class TokenStore {
public:
    explicit TokenStore(std::filesystem::path file);

    std::optional<TokenRecord> Find(const std::string& token) const;
    TokenRecord IssueRequestToken(const std::string& consumer);
    // An unexpired request token becomes authorised for the user.
    bool Authorise(const std::string& token, const std::string& user);
    // An authorised request token is used up and replaced by a new access token.
    std::optional<TokenRecord> ExchangeForAccess(const std::string& requestToken);
    // Removes access tokens (of one user, or of all when `user` is empty); returns how many.
    int RevokeAccess(const std::string& user);

private:
    bool IsExpired(const TokenRecord& record, std::time_t now) const;
    void Save() const;

    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    std::map<std::string, TokenRecord> m_tokens;
};

} // namespace zentavo::standin
