#include "cloud/AuthorisePage.h"
#include "cloud/CloudClient.h"
#include "platform/Codec.h"

#include <cstdint>

namespace zentavo {

namespace {

// The authorisation page and the reply to its form are a page of a few kilobytes each; the
// search for the texts in them is linear, so even this much is read in a moment.
constexpr std::uint64_t kMostPageBytes = 4 << 20;

// Undoes the page's cookie share and referer on every way out, so that no later request of
// the client carries them.
class FormSession {
public:
    explicit FormSession(HttpClient& http) : m_http(http) { m_http.BeginCookieShare(); }
    ~FormSession() {
        m_http.SetReferer("");
        m_http.EndCookieShare();
    }
    FormSession(const FormSession&) = delete;
    FormSession& operator=(const FormSession&) = delete;

private:
    HttpClient& m_http;
};

// One value of an application/x-www-form-urlencoded body. The form is read in the legacy
// code page, so the value's GBK bytes are encoded; a password holding &, =, % or + then
// arrives intact instead of splitting the body. Text the code page cannot hold is sent as
// its UTF-8 bytes and left for the service to judge.
std::string FormValue(const std::string& utf8) {
    const auto legacy = platform::Utf8ToGbk(utf8);
    return cloud::PercentEncode(legacy ? *legacy : utf8);
}

} // namespace

bool CloudClient::Authorise(const std::string& appName, const std::string& userName,
                            const std::string& password, std::string& message) {
    const std::string token = GetToken().token;
    const std::string pageUrl =
        JoinUrl(m_hosts.web, "/api.php?ac=open&op=authorise&oauth_token=") + token;

    FormSession session(m_http);
    Progress progress(*this, nullptr);
    std::string page;
    if (StopRequested() || m_http.Get(pageUrl, page, kMostPageBytes, progress.Get()) != 0) {
        message = "自动授权准备失败！";
        return false;
    }
    const auto formNumber = cloud::FindFormNumber(page);
    if (!formNumber) {
        message = "获取授权编号失败！";
        return false;
    }

    const std::string body = "s=" + FormValue(*formNumber) + "&oauth_token=" + FormValue(token) +
                             "&app_name=" + FormValue(appName) +
                             "&username=" + FormValue(userName) + "&userpwd=" + FormValue(password);
    m_http.SetReferer(pageUrl);
    std::string reply;
    if (StopRequested() || m_http.Post(JoinUrl(m_hosts.web, "/api.php?ac=open&op=authorisecheck"),
                                       body, reply, kMostPageBytes, progress.Get()) != 0) {
        message = "登录授权接口失败！";
        return false;
    }

    // Both texts are looked for in the UTF-8 reply.
    if (const auto refused = cloud::FindStrongText(reply, "授权错误：")) {
        message = *refused;
        return false;
    }
    if (const auto code = cloud::FindStrongText(reply, "授权码：")) {
        message = *code;
        return true;
    }
    message = "出现未知错误！";
    return false;
}

} // namespace zentavo
