#include "net/HttpClient.h"

#include <atomic>
#include <new>
#include <optional>

#include <curl/curl.h>

#include "platform/BuildSettings.h"
#include "platform/FileIo.h"

namespace zentavo {

namespace {

std::atomic<long> g_stallSeconds{60};

// Appends each chunk to the caller's string. Any answer other than the chunk length makes
// libcurl stop with CURLE_WRITE_ERROR (23), which is also what running out of memory gives.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    const size_t bytes = size * count;
    auto* out = static_cast<std::string*>(user);
    if (data == nullptr || out == nullptr)
        return bytes == 0 ? 1 : 0;
    try {
        out->append(data, bytes);
    } catch (const std::bad_alloc&) {
        return bytes == 0 ? 1 : 0;
    }
    return bytes;
}

int ForwardProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                    curl_off_t ulNow) {
    auto* receiver = static_cast<IXFerinfo*>(user);
    if (receiver == nullptr)
        return 0;
    return receiver->OnXferInfo(dlTotal, dlNow, ulTotal, ulNow);
}

// CA bundles are a few hundred kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxBundleBytes = 16u << 20;

// The system's CA bundle plus the extra bundle named by ZENTAVO_CA_FILE, as one PEM text.
// libcurl takes either a bundle file or an in-memory bundle, not both, so when an extra
// bundle is wanted the two are joined in memory and handed over as a blob; the system's
// CA folder (CURLOPT_CAPATH) keeps working beside it. Without the variable nothing is set
// and libcurl uses the system store as built. An unreadable extra file adds nothing.
std::optional<std::string> CombinedCaBundle(CURL* curl) {
    const std::string extraFile = platform::GetBuildSetting(platform::BuildSetting::CaFile);
    if (extraFile.empty())
        return std::nullopt;
    std::optional<std::string> extra = platform::ReadFileLimited(extraFile, kMaxBundleBytes);
    if (!extra)
        return std::nullopt;
    char* systemFile = nullptr;
    std::string bundle;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &systemFile) == CURLE_OK && systemFile)
        bundle = platform::ReadFileLimited(systemFile, kMaxBundleBytes).value_or(std::string());
    bundle += "\n";
    bundle += *extra;
    return bundle;
}

enum class Kind { Get, Post, PostFile };

} // namespace

void HttpGlobalInit() {
    curl_global_init(CURL_GLOBAL_ALL);
}

void HttpGlobalCleanup() {
    curl_global_cleanup();
}

void HttpClient::SetStallSeconds(long seconds) {
    g_stallSeconds = seconds;
}

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() {
    EndCookieShare();
}

void HttpClient::SetReferer(const std::string& referer) {
    m_referer = referer;
}

void HttpClient::BeginCookieShare() {
    EndCookieShare();
    CURLSH* share = curl_share_init();
    if (share == nullptr)
        return;
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    m_share = share;
}

void HttpClient::EndCookieShare() {
    if (m_share != nullptr) {
        curl_share_cleanup(static_cast<CURLSH*>(m_share));
        m_share = nullptr;
    }
}

namespace {

struct Request {
    Kind kind;
    const std::string& url;
    const std::string* body;
    const std::filesystem::path* file;
    std::string& out;
    IXFerinfo* progress;
    CURLSH* share;
    const std::string& referer;
};

int Perform(const Request& r, long& responseCode) {
    responseCode = 0;
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return CURLE_FAILED_INIT;

    curl_slist* headers = nullptr;
    curl_mime* form = nullptr;
    std::optional<std::string> caBundle;
    CURLcode result = CURLE_OK;

    curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
    // Addresses come from server lists and replies; only the web protocols may be reached,
    // directly or through a redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    try {
        caBundle = CombinedCaBundle(curl);
    } catch (const std::bad_alloc&) {
        result = CURLE_OUT_OF_MEMORY;
    }
    if (caBundle) {
        curl_blob blob{caBundle->data(), caBundle->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // A redirect loop ends with CURLE_TOO_MANY_REDIRECTS (47) instead of spinning for ever.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    if (r.kind == Kind::Post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // Without an explicit size libcurl sends the body up to its first zero byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body->c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.out);
    if (r.kind == Kind::PostFile) {
        // An empty "Expect:" line suppresses "Expect: 100-continue": the body follows at once.
        headers = curl_slist_append(nullptr, "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        form = curl_mime_init(curl);
        curl_mimepart* part = form ? curl_mime_addpart(form) : nullptr;
        if (part == nullptr) {
            result = CURLE_OUT_OF_MEMORY;
        } else {
            curl_mime_name(part, "file");
            // Fails with CURLE_READ_ERROR when the file cannot be read; nothing is sent then.
            result = curl_mime_filedata(part, r.file->c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 8L);
    // A stalled peer must not hold the calling worker forever.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, g_stallSeconds.load());
    if (r.share != nullptr)
        curl_easy_setopt(curl, CURLOPT_SHARE, r.share);
    if (!r.referer.empty())
        curl_easy_setopt(curl, CURLOPT_REFERER, r.referer.c_str());

    if (r.progress != nullptr) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ForwardProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, r.progress);
    }

    if (result == CURLE_OK) {
        result = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &responseCode);
    }
    curl_easy_cleanup(curl);
    curl_mime_free(form);
    curl_slist_free_all(headers);
    return result;
}

} // namespace

int HttpClient::Get(const std::string& url, std::string& out, IXFerinfo* progress) {
    return Perform(
        {Kind::Get, url, nullptr, nullptr, out, progress, static_cast<CURLSH*>(m_share), m_referer},
        m_lastResponseCode);
}

int HttpClient::Post(const std::string& url, const std::string& body, std::string& out,
                     IXFerinfo* progress) {
    return Perform(
        {Kind::Post, url, &body, nullptr, out, progress, static_cast<CURLSH*>(m_share), m_referer},
        m_lastResponseCode);
}

int HttpClient::PostFile(const std::string& url, const std::filesystem::path& file,
                         std::string& out, IXFerinfo* progress) {
    static const std::string noReferer;
    // The upload never carries the login flow's cookies or referer.
    return Perform({Kind::PostFile, url, nullptr, &file, out, progress, nullptr, noReferer},
                   m_lastResponseCode);
}

} // namespace zentavo
