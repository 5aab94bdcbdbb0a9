#include "CloudAuth.h"

#include "Site.h"
#include "Text.h"

#include <json/json.h>

#include <sstream>

namespace zentavo::standin {

namespace fs = std::filesystem;

namespace {

// Lifetime in seconds for both request and authorised tokens, counted from creation; Authorise
// does not reset `created`.
constexpr std::time_t kRequestTokenLifetime = 30 * 60;

// These names are what the JSON file stores and must match KindFromName. The return after the
// switch covers values outside the enum.
const char* KindName(TokenKind kind) {
    switch (kind) {
    case TokenKind::Request:
        return "request";
    case TokenKind::Authorised:
        return "authorised";
    case TokenKind::Access:
        return "access";
    }
    return "request";
}

// An unknown name yields nullopt, and the constructor then drops that record.
std::optional<TokenKind> KindFromName(const std::string& name) {
    if (name == "request")
        return TokenKind::Request;
    if (name == "authorised")
        return TokenKind::Authorised;
    if (name == "access")
        return TokenKind::Access;
    return std::nullopt;
}

} // namespace

std::optional<Consumer> LoadOrCreateConsumer(const fs::path& file, std::string& error) {
    Consumer consumer;
    consumer.appName = "duvizu";
    const auto text = ReadFileBytes(file);
    // Only a missing or unreadable file leads to creating one; an existing file with bad contents
    // is reported instead.
    if (!text) {
        consumer.key = RandomAlnum(16);
        consumer.secret = RandomAlnum(16);
        const std::string content = "# The application's OAuth consumer pair\nkey=" + consumer.key +
                                    "\nsecret=" + consumer.secret + "\napp=" + consumer.appName +
                                    "\n";
        if (!WriteFileBytes(file, content)) {
            error = "cannot write " + file.string();
            return std::nullopt;
        }
        return consumer;
    }
    std::istringstream lines(*text);
    std::string line;
    // Lines are trimmed, those without '=' or starting with '#' are skipped, and a repeated key
    // keeps its last value. A file without `app=` keeps the default name.
    while (std::getline(lines, line)) {
        line = Trim(line);
        const auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key == "key")
            consumer.key = value;
        else if (key == "secret")
            consumer.secret = value;
        else if (key == "app")
            consumer.appName = value;
    }
    if (consumer.key.empty() || consumer.secret.empty()) {
        error = file.string() + " lacks key= or secret=";
        return std::nullopt;
    }
    return consumer;
}

bool CheckUserPassword(const fs::path& usersFile, const std::string& user,
                       const std::string& password) {
    // Reread on every call, and an empty user name never matches.
    const auto text = ReadFileBytes(usersFile);
    if (!text || user.empty())
        return false;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // Only a trailing CR is stripped; there is no trimming, so spaces around the user name
        // count.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first colon splits, so "bob:a:b" gives user "bob" and password "a:b". The first
        // line naming the user decides, and later duplicates are ignored.
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (line.substr(0, colon) == user)
            return SameSecret(line.substr(colon + 1), password);
    }
    return false;
}

// A missing or unparsable file leaves the store empty without an error. Items with no token or an
// unknown kind are dropped, and a repeated token keeps its last item.
TokenStore::TokenStore(fs::path file) : m_file(std::move(file)) {
    const auto text = ReadFileBytes(m_file);
    if (!text)
        return;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(*text);
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isArray())
        return;
    for (const auto& item : root) {
        TokenRecord record;
        record.token = item.get("token", "").asString();
        record.secret = item.get("secret", "").asString();
        record.consumer = item.get("consumer", "").asString();
        record.user = item.get("user", "").asString();
        record.created = static_cast<std::time_t>(item.get("created", 0).asInt64());
        const auto kind = KindFromName(item.get("kind", "").asString());
        if (record.token.empty() || !kind)
            continue;
        record.kind = *kind;
        m_tokens[record.token] = record;
    }
}

// Callers hold the mutex while this runs; a failed write is not reported.
void TokenStore::Save() const {
    Json::Value root(Json::arrayValue);
    for (const auto& [token, record] : m_tokens) {
        Json::Value item;
        item["token"] = record.token;
        item["secret"] = record.secret;
        item["consumer"] = record.consumer;
        item["user"] = record.user;
        item["kind"] = KindName(record.kind);
        item["created"] = static_cast<Json::Int64>(record.created);
        root.append(item);
    }
    WriteFileBytes(m_file, JsonText(root));
}

// For example, created at 1000, a token is still valid at 2800 and expired at 2801 (1801 > 1800).
bool TokenStore::IsExpired(const TokenRecord& record, std::time_t now) const {
    return record.kind != TokenKind::Access && now - record.created > kRequestTokenLifetime;
}

// An expired token is reported as absent but stays in the map until the next purge.
std::optional<TokenRecord> TokenStore::Find(const std::string& token) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_tokens.find(token);
    if (it == m_tokens.end() || IsExpired(it->second, std::time(nullptr)))
        return std::nullopt;
    return it->second;
}

TokenRecord TokenStore::IssueRequestToken(const std::string& consumer) {
    TokenRecord record;
    record.token = RandomAlnum(24);
    record.secret = RandomAlnum(24);
    record.consumer = consumer;
    record.kind = TokenKind::Request;
    record.created = std::time(nullptr);
    // Random generation happens before locking. The purge then uses the new token's creation time
    // as "now".
    std::lock_guard lock(m_mutex);
    // Forget request tokens nobody finished with.
    for (auto it = m_tokens.begin(); it != m_tokens.end();) {
        if (IsExpired(it->second, record.created))
            it = m_tokens.erase(it);
        else
            ++it;
    }
    m_tokens[record.token] = record;
    Save();
    return record;
}

bool TokenStore::Authorise(const std::string& token, const std::string& user) {
    std::lock_guard lock(m_mutex);
    const auto it = m_tokens.find(token);
    // Only a request token qualifies, so authorising the same token twice fails the second time.
    if (it == m_tokens.end() || it->second.kind != TokenKind::Request ||
        IsExpired(it->second, std::time(nullptr)))
        return false;
    it->second.kind = TokenKind::Authorised;
    it->second.user = user;
    Save();
    return true;
}

std::optional<TokenRecord> TokenStore::ExchangeForAccess(const std::string& requestToken) {
    std::lock_guard lock(m_mutex);
    const auto it = m_tokens.find(requestToken);
    if (it == m_tokens.end() || it->second.kind != TokenKind::Authorised ||
        IsExpired(it->second, std::time(nullptr)))
        return std::nullopt;
    TokenRecord access;
    access.token = RandomAlnum(24);
    access.secret = RandomAlnum(24);
    access.consumer = it->second.consumer;
    access.user = it->second.user;
    access.kind = TokenKind::Access;
    access.created = std::time(nullptr);
    // The request token is erased, so each authorisation can be exchanged only once; consumer and
    // user carry over.
    m_tokens.erase(it);
    m_tokens[access.token] = access;
    Save();
    return access;
}

int TokenStore::RevokeAccess(const std::string& user) {
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (auto it = m_tokens.begin(); it != m_tokens.end();) {
        if (it->second.kind == TokenKind::Access && (user.empty() || it->second.user == user)) {
            it = m_tokens.erase(it);
            ++count;
        } else {
            ++it;
        }
    }
    // Saves even when nothing was removed.
    Save();
    return count;
}

} // namespace zentavo::standin
