#include "CloudService.h"

#include "Site.h"
#include "Text.h"
#include "platform/Codec.h"

#include <httplib.h>
#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace zentavo::standin {

namespace fs = std::filesystem;

namespace {

// Requests whose timestamp is more than ten minutes from now are refused. The same span sizes the
// nonce memory built in the constructor.
constexpr std::int64_t kClockSkewSeconds = 600;
// Authorise-form sessions last 1800 seconds, the same figure sent as expires_in with a request
// token.
constexpr std::time_t kSessionLifetime = 30 * 60;
constexpr const char* kRoot = "app_folder";

// Capping at 12 digits keeps the later strtoll result far inside the int64 range.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.size() <= 12 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// A number that stays the same for an account, as the service's numeric user ids do.
Json::UInt64 UserId(const std::string& user) {
    // Takes the first 8 hex digits of the login's SHA-1, so the id fits in 32 bits and is the same
    // for a login on every run.
    return std::strtoull(Sha1Hex(user).substr(0, 8).c_str(), nullptr, 16);
}

// Walks the Cookie header's ';'-separated pairs, trimming each one. The first pair with exactly
// this name wins, and an absent cookie gives an empty string.
std::string CookieValue(const httplib::Request& req, const std::string& name) {
    const std::string header = req.get_header_value("Cookie");
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        const std::string part = Trim(header.substr(start, end - start));
        // Comparing with name plus "=" keeps a cookie such as "PHPSESSIDX=1" from matching
        // "PHPSESSID".
        if (part.starts_with(name + "="))
            return part.substr(name.size() + 1);
        start = end + 1;
    }
    return {};
}

// title and body are inserted as given, so callers escape request-supplied text first, as
// SendAuthoriseError and AuthorisePage do.
std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head>\n<body>\n" + body + "\n</body></html>\n";
}

void SendPage(httplib::Response& res, const std::string& title, const std::string& body) {
    res.set_content(Page(title, body), "text/html; charset=utf-8");
}

// The service's own wording for a refused authorisation, in the shape the client looks for.
void SendAuthoriseError(httplib::Response& res, const std::string& reason) {
    SendPage(res, "授权失败",
             "<div class=\"error\">\n<p>授权错误：<strong>" + HtmlEscape(reason) +
                 "</strong></p>\n</div>");
}

} // namespace

// The token store and the file tree both live under DATA/cloud.
CloudService::CloudService(fs::path data, Consumer consumer)
    : m_data(std::move(data)), m_consumer(std::move(consumer)),
      m_tokens(m_data / "cloud" / "tokens.json"), m_files(m_data / "cloud"),
      m_nonces(kClockSkewSeconds) {}

// Returns true only when every check passes. On any failure it has already written a JSON error to
// res, so callers just return. token is reset, then filled from the store for every need except
// NoToken.
bool CloudService::Verify(const Site& site, const httplib::Request& req, httplib::Response& res,
                          Need need, TokenRecord& token) {
    ParamList params;
    std::map<std::string, int> counts;
    std::string signature;
    // oauth_signature is kept out of params, because the base string is signed over all the other
    // request parameters.
    for (const auto& [name, value] : req.params) {
        ++counts[name];
        if (name == "oauth_signature")
            signature = value;
        else
            params.emplace_back(name, value);
    }
    // Returns the first value for a name. That is unambiguous for the oauth_ names, since
    // duplicates of them are refused just below.
    auto value = [&](const std::string& name) {
        for (const auto& [n, v] : params) {
            if (n == name)
                return v;
        }
        return std::string();
    };
    for (const char* name : {"oauth_signature", "oauth_consumer_key", "oauth_signature_method",
                             "oauth_timestamp", "oauth_nonce", "oauth_token", "oauth_version"}) {
        // Duplicates are checked before presence, so a doubled parameter gets 400 rather than 401.
        if (counts[name] > 1) {
            SendJsonError(res, 400, std::string("duplicate parameter ") + name);
            return false;
        }
    }
    // oauth_token and oauth_version may be absent here; the token is checked against need further
    // on.
    for (const char* name : {"oauth_signature", "oauth_consumer_key", "oauth_signature_method",
                             "oauth_timestamp", "oauth_nonce"}) {
        if (counts[name] == 0) {
            SendJsonError(res, 401, std::string("missing parameter ") + name);
            return false;
        }
    }
    if (!SameSecret(value("oauth_consumer_key"), m_consumer.key)) {
        SendJsonError(res, 401, "bad consumer key");
        return false;
    }
    if (value("oauth_signature_method") != "HMAC-SHA1") {
        SendJsonError(res, 400, "unsupported signature method");
        return false;
    }
    // oauth_version may be left out, but if it is sent it must be exactly "1.0".
    if (counts["oauth_version"] && value("oauth_version") != "1.0") {
        SendJsonError(res, 400, "unsupported oauth version");
        return false;
    }
    const std::string timestampText = value("oauth_timestamp");
    const std::int64_t now = std::time(nullptr);
    if (!AllDigits(timestampText)) {
        SendJsonError(res, 401, "bad timestamp");
        return false;
    }
    const std::int64_t timestamp = std::strtoll(timestampText.c_str(), nullptr, 10);
    // E.g. with now at 1000000, timestamps from 999400 through 1000600 pass.
    if (std::llabs(timestamp - now) > kClockSkewSeconds) {
        SendJsonError(res, 401, "timestamp refused");
        return false;
    }
    const std::string nonce = value("oauth_nonce");
    if (nonce.empty()) {
        SendJsonError(res, 401, "bad nonce");
        return false;
    }

    token = TokenRecord{};
    if (need == Need::NoToken) {
        if (counts["oauth_token"]) {
            SendJsonError(res, 400, "oauth_token not expected");
            return false;
        }
    } else {
        const auto found = m_tokens.Find(value("oauth_token"));
        // A token issued for another consumer key is treated as unknown.
        if (!counts["oauth_token"] || !found || found->consumer != m_consumer.key) {
            SendJsonError(res, 401, "bad token");
            return false;
        }
        token = *found;
    }

    std::string host = req.get_header_value("Host");
    if (host.empty())
        host = site.BaseUrl().substr(site.BaseUrl().find("://") + 3);
    // The request's path arrives decoded; the client signed it as it sent it, each level
    // percent-encoded (a listed sub-folder may have any name).
    std::string sentPath;
    // Runs once per '/'-separated level, including the empty one before a leading slash. E.g.
    // "/1/a" gives "", "1", "a", each passed through PercentEncode and rejoined with '/'. A
    // trailing slash ends on an empty level, so it is kept.
    for (std::size_t start = 0; start <= req.path.size();) {
        const std::size_t slash = std::min(req.path.find('/', start), req.path.size());
        sentPath += PercentEncode(std::string_view(req.path).substr(start, slash - start));
        if (slash == req.path.size())
            break;
        sentPath += '/';
        start = slash + 1;
    }
    // The scheme follows the site's TLS setting, not anything in the request.
    const std::string baseUri = BaseUri(site.IsTls() ? "https" : "http", host, sentPath);
    // The key combines the consumer secret with the token secret; for NoToken that is the secret
    // of the freshly reset record.
    const std::string expected = SignHmacSha1(SignatureBaseString(req.method, baseUri, params),
                                              m_consumer.secret, token.secret);
    if (!SameSecret(expected, signature)) {
        SendJsonError(res, 401, "bad signature");
        return false;
    }
    // The nonce is recorded only after the signature matches, so mis-signed requests do not fill
    // the memory. Resending an accepted request within the window is refused here.
    if (!m_nonces.Remember(m_consumer.key, token.token, timestamp, nonce, now)) {
        SendJsonError(res, 401, "nonce already used");
        return false;
    }
    // Exchanging for access needs an authorised request token. The message tells a request token
    // the user has not yet authorised apart from any other kind of token.
    if (need == Need::AuthorisedRequestToken && token.kind != TokenKind::Authorised) {
        SendJsonError(res, 401,
                      token.kind == TokenKind::Request ? "request token not authorised"
                                                       : "not a request token");
        return false;
    }
    if (need == Need::AccessToken && token.kind != TokenKind::Access) {
        SendJsonError(res, 401, "access token required");
        return false;
    }
    return true;
}

// m_timeFormat is read once per call. String and Number send the current second as different JSON
// types, and Missing leaves Timestamp out altogether.
void CloudService::Time(httplib::Response& res) const {
    Json::Value root;
    const std::string now = std::to_string(static_cast<long long>(std::time(nullptr)));
    switch (m_timeFormat.load()) {
    case TimeFormat::String:
        root["Timestamp"] = now;
        break;
    case TimeFormat::Number:
        root["Timestamp"] = Json::Int64(std::time(nullptr));
        break;
    case TimeFormat::Missing:
        root["msg"] = "ok";
        break;
    }
    SendJson(res, 200, JsonText(root));
}

void CloudService::RequestToken(const Site& site, const httplib::Request& req,
                                httplib::Response& res) {
    // Plain http is refused with 403 before any signature check.
    if (!site.IsTls()) {
        SendJsonError(res, 403, "https required");
        return;
    }
    TokenRecord none;
    if (!Verify(site, req, res, Need::NoToken, none))
        return;
    const TokenRecord issued = m_tokens.IssueRequestToken(m_consumer.key);
    Json::Value root;
    root["oauth_token"] = issued.token;
    root["oauth_token_secret"] = issued.secret;
    // Always false: no callback is ever confirmed.
    root["oauth_callback_confirmed"] = false;
    root["expires_in"] = 1800;
    SendJson(res, 200, JsonText(root));
}

void CloudService::AccessToken(const Site& site, const httplib::Request& req,
                               httplib::Response& res) {
    if (!site.IsTls()) {
        SendJsonError(res, 403, "https required");
        return;
    }
    TokenRecord request;
    if (!Verify(site, req, res, Need::AuthorisedRequestToken, request))
        return;
    // A refusal here gets the same message Verify uses for an unauthorised request token.
    const auto access = m_tokens.ExchangeForAccess(request.token);
    if (!access) {
        SendJsonError(res, 401, "request token not authorised");
        return;
    }
    Json::Value root;
    root["oauth_token"] = access->token;
    root["oauth_token_secret"] = access->secret;
    // The same UserId derivation that AccountInfo uses, so both endpoints agree on the number.
    root["user_id"] = UserId(access->user);
    root["charged_dir"] = kRoot;
    SendJson(res, 200, JsonText(root));
}

namespace {

// The name account_info gives for `user`: DATA/user-names.json ({"login": "name"}) may give
// an account a name other than its login, one no login form would take; else the login.
std::string ShownUserName(const fs::path& data, const std::string& user) {
    // Read on every call. A missing file, bad JSON or a non-string entry all fall back to the
    // login.
    const auto text = ReadFileBytes(data / "user-names.json");
    if (!text)
        return user;
    Json::Value names;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(*text);
    if (!Json::parseFromStream(builder, in, &names, &errors) || !names.isObject() ||
        !names[user].isString())
        return user;
    return names[user].asString();
}

} // namespace

void CloudService::AccountInfo(const Site& site, const httplib::Request& req,
                               httplib::Response& res) {
    TokenRecord token;
    if (!Verify(site, req, res, Need::AccessToken, token))
        return;
    std::uintmax_t used = 0;
    std::error_code ec;
    // Sums the sizes of regular files anywhere below the user's application folder. An iterator
    // error ends the walk instead of throwing, so a missing folder gives quota_used 0.
    for (auto it = fs::recursive_directory_iterator(m_files.AppFolder(token.user), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec))
            used += it->file_size(ec);
    }
    Json::Value root;
    root["user_id"] = UserId(token.user);
    root["user_name"] = ShownUserName(m_data, token.user);
    // 300 MiB per file and 2 GiB in total, fixed for every account.
    root["max_file_size"] = Json::UInt64(300) * 1024 * 1024;
    root["quota_total"] = Json::UInt64(2) * 1024 * 1024 * 1024;
    root["quota_used"] = Json::UInt64(used);
    root["quota_recycled"] = 0;
    SendJson(res, 200, JsonText(root));
}

// Ok writes nothing, so callers pass only failures.
void CloudService::SendFileError(httplib::Response& res, CloudFiles::Result result) {
    switch (result) {
    case CloudFiles::Result::Ok:
        break;
    case CloudFiles::Result::NotFound:
        SendJsonError(res, 404, "file not exist");
        break;
    case CloudFiles::Result::IsFolder:
        SendJsonError(res, 403, "is a folder");
        break;
    case CloudFiles::Result::Exists:
        SendJsonError(res, 403, "file exist");
        break;
    case CloudFiles::Result::BadPath:
        SendJsonError(res, 400, "bad path");
        break;
    case CloudFiles::Result::IoError:
        SendJsonError(res, 500, "server error");
        break;
    }
}

bool CloudService::PathParam(const httplib::Request& req, httplib::Response& res,
                             std::string& path) {
    // A missing root gets 400 and any other root gets 403.
    if (!req.has_param("root") || req.get_param_value("root") != kRoot) {
        SendJsonError(res, req.has_param("root") ? 403 : 400,
                      req.has_param("root") ? "root not allowed" : "missing root");
        return false;
    }
    const auto text = RequestTextToUtf8(req.get_param_value("path"));
    // The path is decoded to UTF-8 and then normalised with allowRoot false, so delete, download
    // and upload never act on the application folder itself. A missing path is refused even though
    // its lookup has already run.
    if (!req.has_param("path") || !text || !NormaliseRemotePath(*text, false, path)) {
        SendJsonError(res, 400, "bad path");
        return false;
    }
    return true;
}

void CloudService::Metadata(const Site& site, const httplib::Request& req, httplib::Response& res) {
    TokenRecord token;
    if (!Verify(site, req, res, Need::AccessToken, token))
        return;
    // With the route "/1/metadata/([^/]*)(/.*)?", "/1/metadata/app_folder/docs" gives "app_folder"
    // and "/docs". With no trailing part, matches[2] is empty and normalises to the root, which
    // listing allows.
    if (req.matches[1].str() != kRoot) {
        SendJsonError(res, 403, "root not allowed");
        return;
    }
    const auto text = RequestTextToUtf8(req.matches[2].str());
    std::string path;
    if (!text || !NormaliseRemotePath(*text, true, path)) {
        SendJsonError(res, 400, "bad path");
        return;
    }
    Json::Value listing;
    const auto result = m_files.List(token.user, path, listing);
    if (result != CloudFiles::Result::Ok) {
        SendFileError(res, result);
        return;
    }
    SendJson(res, 200, JsonText(listing));
}

void CloudService::DeleteFile(const Site& site, const httplib::Request& req,
                              httplib::Response& res) {
    TokenRecord token;
    std::string path;
    // Verify runs first, so a badly signed request gets its signature error before any path error.
    if (!Verify(site, req, res, Need::AccessToken, token) || !PathParam(req, res, path))
        return;
    const auto result = m_files.Delete(token.user, path);
    if (result != CloudFiles::Result::Ok) {
        SendFileError(res, result);
        return;
    }
    Json::Value root;
    root["msg"] = "ok";
    SendJson(res, 200, JsonText(root));
}

void CloudService::DownloadFile(const Site& site, const httplib::Request& req,
                                httplib::Response& res) {
    TokenRecord token;
    std::string path;
    if (!Verify(site, req, res, Need::AccessToken, token) || !PathParam(req, res, path))
        return;
    std::string bytes;
    const auto result = m_files.Read(token.user, path, bytes);
    if (result != CloudFiles::Result::Ok) {
        SendFileError(res, result);
        return;
    }
    // Instead of sending the bytes, issues a 24-character ticket and redirects to /_dl/ on the
    // content site. The file has already been read once here, so a missing file is reported before
    // any redirect.
    if (m_redirectDownloads) {
        const std::string ticket = RandomAlnum(24);
        const std::time_t now = std::time(nullptr);
        std::lock_guard lock(m_ticketMutex);
        // Tickets older than 60 seconds are pruned whenever a new one is issued.
        for (auto it = m_tickets.begin(); it != m_tickets.end();) {
            if (now - it->second.created > 60)
                it = m_tickets.erase(it);
            else
                ++it;
        }
        m_tickets[ticket] = {token.user, path, now};
        res.set_redirect(m_contentUrl + "/_dl/" + ticket);
        return;
    }
    res.set_content(bytes, "application/octet-stream");
}

void CloudService::RedirectedDownload(const httplib::Request& req, httplib::Response& res) {
    Ticket ticket;
    {
        std::lock_guard lock(m_ticketMutex);
        const auto it = m_tickets.find(req.matches[1].str());
        // Uses the same 60-second limit as the pruning: a ticket 60 seconds old is still served,
        // one 61 seconds old is refused.
        if (it == m_tickets.end() || std::time(nullptr) - it->second.created > 60) {
            SendJsonError(res, 404, "link expired");
            return;
        }
        ticket = it->second;
        m_tickets.erase(it);
    }
    std::string bytes;
    const auto result = m_files.Read(ticket.user, ticket.path, bytes);
    if (result != CloudFiles::Result::Ok) {
        SendFileError(res, result);
        return;
    }
    res.set_content(bytes, "application/octet-stream");
}

void CloudService::UploadLocate(const Site& site, const httplib::Request& req,
                                httplib::Response& res) {
    TokenRecord token;
    if (!Verify(site, req, res, Need::AccessToken, token))
        return;
    Json::Value root;
    // m_uploadNodeUrl stays empty until RegisterContent has run.
    root["url"] = m_uploadNodeUrl;
    root["stat"] = "OK";
    SendJson(res, 200, JsonText(root));
}

void CloudService::UploadFile(const Site& site, const httplib::Request& req,
                              httplib::Response& res) {
    TokenRecord token;
    std::string path;
    if (!Verify(site, req, res, Need::AccessToken, token) || !PathParam(req, res, path))
        return;
    if (!req.is_multipart_form_data()) {
        SendJsonError(res, 400, "multipart form expected");
        return;
    }
    if (!req.has_file("file")) {
        SendJsonError(res, 400, "no file part");
        return;
    }
    // overwrite defaults to "true", and only the exact lowercase words are accepted.
    const std::string overwrite =
        req.has_param("overwrite") ? req.get_param_value("overwrite") : std::string("true");
    if (overwrite != "true" && overwrite != "false") {
        SendJsonError(res, 400, "bad overwrite");
        return;
    }
    Json::Value reply;
    // The content comes from the multipart part named "file".
    const auto result = m_files.Write(token.user, path, req.get_file_value("file").content,
                                      overwrite == "true", reply);
    if (result != CloudFiles::Result::Ok) {
        SendFileError(res, result);
        return;
    }
    SendJson(res, 200, JsonText(reply));
}

void CloudService::AuthorisePage(const Site& site, const httplib::Request& req,
                                 httplib::Response& res) {
    (void)site;
    // Only a live request token of this consumer gets a form. Each view opens a new session
    // holding a 6-digit form number and the token, under a 26-character id sent as a cookie.
    const std::string token = req.get_param_value("oauth_token");
    const auto record = m_tokens.Find(token);
    if (!record || record->kind != TokenKind::Request || record->consumer != m_consumer.key) {
        SendAuthoriseError(res, "授权令牌无效或已过期");
        return;
    }
    const std::string sid = RandomAlnum(26);
    Session session;
    session.formNumber = RandomDigits(6);
    session.token = token;
    session.created = std::time(nullptr);
    {
        std::lock_guard lock(m_sessionMutex);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            // Pruning is measured from this session's creation time, so sessions older than
            // kSessionLifetime go.
            if (session.created - it->second.created > kSessionLifetime)
                it = m_sessions.erase(it);
            else
                ++it;
        }
        m_sessions[sid] = session;
    }
    res.set_header("Set-Cookie", "PHPSESSID=" + sid + "; path=/; HttpOnly");
    // Escaped once and used both as visible text and as a hidden field. A browser decodes the
    // attribute back, so the app_name AuthoriseCheck receives matches the unescaped name.
    const std::string app = HtmlEscape(m_consumer.appName);
    SendPage(res, "应用授权",
             "<h1>应用授权</h1>\n"
             "<p>应用 <b>" +
                 app +
                 "</b> 请求访问您的云存储空间中属于它的应用文件夹。</p>\n"
                 "<form method=\"post\" action=\"/api.php?ac=open&amp;op=authorisecheck\">\n"
                 "<input type=\"hidden\" name=\"s\" value=\"" +
                 session.formNumber +
                 "\">\n"
                 "<input type=\"hidden\" name=\"oauth_token\" value=\"" +
                 HtmlEscape(token) +
                 "\">\n"
                 "<input type=\"hidden\" name=\"app_name\" value=\"" +
                 app +
                 "\">\n"
                 "<p>账号：<input type=\"text\" name=\"username\"></p>\n"
                 "<p>密码：<input type=\"password\" name=\"userpwd\"></p>\n"
                 "<p><input type=\"submit\" value=\"授权\"></p>\n"
                 "</form>\n"
                 "<p><a href=\"/account_register.htm\">注册账号</a></p>");
}

// The session is taken out and erased under the lock whether or not it has expired, so each form
// number serves one submission. After that come the Referer, the form number, the token (which
// must match the session and still be a request token), the app name, the credentials and finally
// Authorise.
void CloudService::AuthoriseCheck(const Site& site, const httplib::Request& req,
                                  httplib::Response& res) {
    // The form number is good for one submission, like a session-bound form of a PHP site.
    Session session;
    bool haveSession = false;
    {
        std::lock_guard lock(m_sessionMutex);
        const auto it = m_sessions.find(CookieValue(req, "PHPSESSID"));
        if (it != m_sessions.end()) {
            session = it->second;
            haveSession = std::time(nullptr) - session.created <= kSessionLifetime;
            m_sessions.erase(it);
        }
    }
    if (!haveSession) {
        SendAuthoriseError(res, "会话已过期，请重新打开授权页面");
        return;
    }
    // The Referer must begin with the authorise page on this site's own base URL.
    const std::string page = site.BaseUrl() + "/api.php?ac=open&op=authorise";
    if (!req.get_header_value("Referer").starts_with(page)) {
        SendAuthoriseError(res, "请求来源无效");
        return;
    }
    if (req.get_param_value("s") != session.formNumber) {
        SendAuthoriseError(res, "授权编号无效，请刷新页面");
        return;
    }
    const std::string token = req.get_param_value("oauth_token");
    const auto record = m_tokens.Find(token);
    // The token must be the one the session was opened for, and it must still be an unauthorised
    // request token.
    if (token != session.token || !record || record->kind != TokenKind::Request) {
        SendAuthoriseError(res, "授权令牌无效或已过期");
        return;
    }
    if (req.get_param_value("app_name") != m_consumer.appName) {
        SendAuthoriseError(res, "应用名称不匹配");
        return;
    }
    // The form carries the account and password in the legacy code page, as typed on a
    // Chinese Windows.
    const auto user = platform::GbkToUtf8(req.get_param_value("username"));
    const auto password = platform::GbkToUtf8(req.get_param_value("userpwd"));
    // Text that cannot be converted, or an empty account name, is answered with the prompt for an
    // account.
    if (!user || user->empty()) {
        SendAuthoriseError(res, "请输入账号");
        return;
    }
    // Checked against users.txt, whose lines are "login:password" according to the register page.
    if (!password || !CheckUserPassword(m_data / "users.txt", *user, *password)) {
        SendAuthoriseError(res, "账号或密码错误");
        return;
    }
    if (!m_tokens.Authorise(token, *user)) {
        SendAuthoriseError(res, "授权令牌无效或已过期");
        return;
    }
    // The code shown is random and never stored. The client goes on by exchanging the request
    // token that is now authorised.
    SendPage(res, "授权成功",
             "<h1>授权成功</h1>\n<p>授权码：<strong>" + RandomDigits(6) +
                 "</strong></p>\n<p>请返回应用程序继续。</p>");
}

void CloudService::RegisterApi(Site& site) {
    // Handlers capture this and a pointer to site, so both must outlive the server that runs them.
    Site* s = &site;
    site.Get("/open/time", [this](const httplib::Request&, httplib::Response& res) { Time(res); });
    site.Get("/open/requestToken", [this, s](const httplib::Request& req, httplib::Response& res) {
        RequestToken(*s, req, res);
    });
    site.Get("/open/accessToken", [this, s](const httplib::Request& req, httplib::Response& res) {
        AccessToken(*s, req, res);
    });
    site.Get("/1/account_info", [this, s](const httplib::Request& req, httplib::Response& res) {
        AccountInfo(*s, req, res);
    });
    site.Get(
        R"(/1/metadata/([^/]*)(/.*)?)",
        [this, s](const httplib::Request& req, httplib::Response& res) { Metadata(*s, req, res); });
    site.Get("/1/fileops/delete", [this, s](const httplib::Request& req, httplib::Response& res) {
        DeleteFile(*s, req, res);
    });
}

void CloudService::RegisterContent(Site& site) {
    Site* s = &site;
    // Both the upload node and the redirect target for downloads point at this site's own base
    // URL.
    m_uploadNodeUrl = site.BaseUrl() + "/cdlnode";
    m_contentUrl = site.BaseUrl();
    site.Get(R"(/_dl/([A-Za-z0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
        RedirectedDownload(req, res);
    });
    site.Get("/1/fileops/download_file",
             [this, s](const httplib::Request& req, httplib::Response& res) {
                 DownloadFile(*s, req, res);
             });
    site.Get("/1/fileops/upload_locate",
             [this, s](const httplib::Request& req, httplib::Response& res) {
                 UploadLocate(*s, req, res);
             });
    site.Post("/cdlnode/1/fileops/upload_file",
              [this, s](const httplib::Request& req, httplib::Response& res) {
                  UploadFile(*s, req, res);
              });
}

void CloudService::RegisterWeb(Site& site) {
    Site* s = &site;
    // Dispatches on ac and op; any other combination gets a 404 page.
    site.Get("/api.php", [this, s](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("ac") == "open" && req.get_param_value("op") == "authorise") {
            AuthorisePage(*s, req, res);
            return;
        }
        res.status = 404;
        SendPage(res, "404", "<p>页面不存在</p>");
    });
    site.Post("/api.php", [this, s](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("ac") == "open" && req.get_param_value("op") == "authorisecheck") {
            AuthoriseCheck(*s, req, res);
            return;
        }
        res.status = 404;
        SendPage(res, "404", "<p>页面不存在</p>");
    });
    // A static page that only explains where accounts are kept.
    site.Get("/account_register.htm", [](const httplib::Request&, httplib::Response& res) {
        SendPage(res, "注册账号",
                 "<h1>注册账号</h1>\n<p>这是本地替身服务的注册页面。"
                 "账号写在数据文件夹的 users.txt 中，每行一个“账号:密码”。</p>");
    });
}

} // namespace zentavo::standin
