#include "net/HttpClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <new>
#include <optional>

#include <curl/curl.h>

#include "platform/BuildSettings.h"
#include "platform/FileIo.h"
#include "platform/Interrupt.h"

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

// Also called for transfers without a receiver: a Ctrl-C or SIGTERM the process recorded
// stops every transfer at its next call (about once a second even on a stalled line) with
// CURLE_ABORTED_BY_CALLBACK (42).
int ForwardProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                    curl_off_t ulNow) {
    if (platform::InterruptRequested())
        return 1;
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
std::optional<std::string> CombinedCaBundle(CURL* curl, const std::string& extraFile) {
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

// libcurl's default of 16 KB turns a large package into tens of thousands of small writes.
constexpr long kReceiveBufferBytes = 512L * 1024;

// The file a GetToFile body streams into.
struct FileSink {
    int fd = -1;
    std::uint64_t limit = 0;
    std::uint64_t written = 0;
    bool tooLarge = false;
};

// Writes each chunk straight to the file; a body growing past the bound (one that announced
// no length, or a false one) is cut off with a write error.
size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
    const size_t bytes = size * count;
    auto* sink = static_cast<FileSink*>(user);
    if (data == nullptr || sink == nullptr)
        return bytes == 0 ? 1 : 0;
    if (bytes > sink->limit - sink->written) {
        sink->tooLarge = true;
        return bytes == 0 ? 1 : 0;
    }
    std::size_t left = bytes;
    while (left > 0) {
        const ssize_t n = ::write(sink->fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes == 0 ? 1 : 0;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    sink->written += bytes;
    return bytes;
}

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
    if (m_easy != nullptr)
        curl_easy_cleanup(static_cast<CURL*>(m_easy));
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

struct HttpClient::Request {
    Kind kind;
    const std::string& url;
    const std::string* body;
    const std::filesystem::path* file;
    std::string* out;  // the body collector's string, or
    FileSink* sink;    // the file the body streams into
    IXFerinfo* progress;
    CURLSH* share;
    const std::string& referer;
};

int HttpClient::Perform(const Request& r) {
    m_lastResponseCode = 0;
    // The client's own handle, unless another thread is using it right now (the cloud
    // client's start-up checks may overlap): that call gets a handle of its own for once.
    const bool ownHandle = !m_handleBusy.exchange(true);
    if (ownHandle && m_easy == nullptr)
        m_easy = curl_easy_init();
    CURL* curl = ownHandle ? static_cast<CURL*>(m_easy) : curl_easy_init();
    struct Release {
        HttpClient& client;
        bool own;
        CURL* curl;
        ~Release() {
            if (own)
                client.m_handleBusy.store(false);
            else if (curl != nullptr)
                curl_easy_cleanup(curl);
        }
    } release{*this, ownHandle, curl};
    if (curl == nullptr)
        return CURLE_FAILED_INIT;
    // Back to the defaults, keeping the open connections and the resolved names. The cookies
    // of the previous transfer are dropped here, before any share is attached (clearing
    // with a share attached would clear the share's).
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");

    curl_slist* headers = nullptr;
    curl_mime* form = nullptr;
    CURLcode result = CURLE_OK;

    curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
    // Addresses come from server lists and replies; only the web protocols may be reached,
    // directly or through a redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // Read again only when the setting names another file.
    const std::string caFile = platform::GetBuildSetting(platform::BuildSetting::CaFile);
    std::optional<std::string> oneOffBundle;
    std::optional<std::string>& caBundle = ownHandle ? m_caBundle : oneOffBundle;
    if (!ownHandle || !m_caBundleRead || caFile != m_caBundleFile) {
        try {
            caBundle = CombinedCaBundle(curl, caFile);
            if (ownHandle) {
                m_caBundleFile = caFile;
                m_caBundleRead = true;
            }
        } catch (const std::bad_alloc&) {
            result = CURLE_OUT_OF_MEMORY;
        }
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
    if (r.sink != nullptr) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, r.sink);
        // An announced length above the bound fails before any byte is written.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(std::min<std::uint64_t>(
                             r.sink->limit, std::numeric_limits<curl_off_t>::max())));
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, r.out);
    }
    // Fewer, larger writes for big bodies; the buffer lives as long as the handle.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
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

    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ForwardProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, r.progress);

    if (result == CURLE_OK) {
        result = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &m_lastResponseCode);
        long opened = 0;
        if (curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK)
            m_connectionsOpened += opened;
    }
    // The share stays attached through a reset; detached here, EndCookieShare can free it.
    if (r.share != nullptr)
        curl_easy_setopt(curl, CURLOPT_SHARE, nullptr);
    curl_mime_free(form);
    curl_slist_free_all(headers);
    return result;
}

int HttpClient::Get(const std::string& url, std::string& out, IXFerinfo* progress) {
    return Perform({Kind::Get, url, nullptr, nullptr, &out, nullptr, progress,
                    static_cast<CURLSH*>(m_share), m_referer});
}

int HttpClient::GetToFile(const std::string& url, const std::filesystem::path& file,
                          std::uint64_t maxBytes, IXFerinfo* progress) {
    FileSink sink;
    sink.limit = maxBytes;
    sink.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (sink.fd < 0)
        return CURLE_WRITE_ERROR;
    int result = Perform({Kind::Get, url, nullptr, nullptr, nullptr, &sink, progress,
                          static_cast<CURLSH*>(m_share), m_referer});
    if (result == CURLE_WRITE_ERROR && sink.tooLarge)
        result = CURLE_FILESIZE_EXCEEDED;
    if (::close(sink.fd) != 0 && result == CURLE_OK)
        result = CURLE_WRITE_ERROR;
    if (result != CURLE_OK)
        ::unlink(file.c_str());
    return result;
}

int HttpClient::Post(const std::string& url, const std::string& body, std::string& out,
                     IXFerinfo* progress) {
    return Perform({Kind::Post, url, &body, nullptr, &out, nullptr, progress,
                    static_cast<CURLSH*>(m_share), m_referer});
}

int HttpClient::PostFile(const std::string& url, const std::filesystem::path& file,
                         std::string& out, IXFerinfo* progress) {
    static const std::string noReferer;
    // The upload never carries the login flow's cookies or referer.
    return Perform({Kind::PostFile, url, nullptr, &file, &out, nullptr, progress, nullptr,
                    noReferer});
}

} // namespace zentavo
