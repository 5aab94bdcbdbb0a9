#include "net/HttpClient.h"

#include <atomic>
#include <new>
#include <optional>
#include <system_error>

#include <curl/curl.h>

#include "net/CurlTransfer.h"
#include "platform/BuildSettings.h"

namespace zentavo {

namespace {

// What a body read into memory goes to: the caller's string, up to the call's bound.
struct BodyCollector {
    std::string* out;
    std::uint64_t limit;
    std::uint64_t received = 0;
    bool tooLarge = false;
};

// Appends each chunk to the caller's string. Any answer other than the chunk length makes
// libcurl stop with CURLE_WRITE_ERROR (23), which is also what running out of memory gives;
// a body past the bound is told apart by the collector.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    const size_t bytes = size * count;
    auto* collector = static_cast<BodyCollector*>(user);
    if (data == nullptr || collector == nullptr || collector->out == nullptr)
        return bytes == 0 ? 1 : 0;
    if (bytes > collector->limit - collector->received) {
        collector->tooLarge = true;
        return bytes == 0 ? 1 : 0;
    }
    try {
        collector->out->append(data, bytes);
    } catch (const std::bad_alloc&) {
        return bytes == 0 ? 1 : 0;
    }
    collector->received += bytes;
    return bytes;
}

enum class Kind { Get, Post, PostFile };

// The size of the file a PostFile sends (0 when it cannot be read: nothing is sent then).
std::uint64_t FileBytes(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    return ec ? 0 : size;
}

} // namespace

void HttpGlobalInit() {
    curl_global_init(CURL_GLOBAL_ALL);
}

void HttpGlobalCleanup() {
    curl_global_cleanup();
}

void HttpClient::SetStallSeconds(long seconds) {
    curltransfer::SetStallSeconds(seconds);
}

void HttpClient::SetTimeLimits(long shortestSeconds, std::uint64_t slowLineBytesPerSecond) {
    curltransfer::SetTimeLimits(shortestSeconds, slowLineBytesPerSecond);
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
    BodyCollector* collector;     // where the body goes in memory, or
    curltransfer::FileSink* sink; // the file the body streams into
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
    // with a share attached would clear the share's). The list of cookie files the previous
    // transfer was given is emptied first: libcurl's reset (7.88) drops it without freeing it.
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");

    curl_slist* headers = nullptr;
    curl_mime* form = nullptr;
    CURLcode result = CURLE_OK;

    curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
    // Read again only when the setting names another file.
    const std::string caFile = platform::GetBuildSetting(platform::BuildSetting::CaFile);
    std::optional<std::string> oneOffBundle;
    std::optional<std::string>& caBundle = ownHandle ? m_caBundle : oneOffBundle;
    if (!ownHandle || !m_caBundleRead || caFile != m_caBundleFile) {
        try {
            caBundle = curltransfer::CombinedCaBundle(curl, caFile);
            if (ownHandle) {
                m_caBundleFile = caFile;
                m_caBundleRead = true;
            }
        } catch (const std::bad_alloc&) {
            result = CURLE_OUT_OF_MEMORY;
        }
    }
    curltransfer::SetCommonOptions(curl, caBundle);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    if (r.kind == Kind::Post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // Without an explicit size libcurl sends the body up to its first zero byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body->c_str());
    }
    if (r.sink != nullptr) {
        curltransfer::StreamInto(curl, *r.sink);
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, r.collector);
        // A form's body is a few hundred bytes; an upload's file counts towards the time.
        const std::uint64_t sendBytes = r.kind == Kind::PostFile ? FileBytes(*r.file) : 0;
        curltransfer::SetBound(curl, r.collector->limit, sendBytes);
    }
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
    if (r.share != nullptr)
        curl_easy_setopt(curl, CURLOPT_SHARE, r.share);
    if (!r.referer.empty())
        curl_easy_setopt(curl, CURLOPT_REFERER, r.referer.c_str());

    // Installed also without a receiver: an interrupt the process recorded stops the transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &curltransfer::ForwardProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, r.progress);

    if (result == CURLE_OK) {
        result = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        m_lastResponseCode.store(status);
        long opened = 0;
        if (curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK)
            m_connectionsOpened += opened;
    }
    // The share stays attached through a reset; detached here, EndCookieShare can free it.
    if (r.share != nullptr)
        curl_easy_setopt(curl, CURLOPT_SHARE, nullptr);
    curl_mime_free(form);
    curl_slist_free_all(headers);
    if (result == CURLE_WRITE_ERROR && r.collector != nullptr && r.collector->tooLarge)
        result = CURLE_FILESIZE_EXCEEDED;
    return result;
}

int HttpClient::Get(const std::string& url, std::string& out, std::uint64_t maxBytes,
                    IXFerinfo* progress) {
    BodyCollector collector{&out, maxBytes};
    return Perform({Kind::Get, url, nullptr, nullptr, &collector, nullptr, progress,
                    static_cast<CURLSH*>(m_share), m_referer});
}

int HttpClient::GetToFile(const std::string& url, const std::filesystem::path& file,
                          std::uint64_t maxBytes, IXFerinfo* progress) {
    m_lastLackedDiskRoom = false;
    curltransfer::FileSink sink;
    if (!curltransfer::OpenSink(sink, file, maxBytes))
        return CURLE_WRITE_ERROR;
    const int result = Perform({Kind::Get, url, nullptr, nullptr, nullptr, &sink, progress,
                                static_cast<CURLSH*>(m_share), m_referer});
    const int closed = curltransfer::CloseSink(sink, file, result);
    m_lastLackedDiskRoom = closed == CURLE_WRITE_ERROR && sink.noRoom;
    return closed;
}

int HttpClient::Post(const std::string& url, const std::string& body, std::string& out,
                     std::uint64_t maxBytes, IXFerinfo* progress) {
    BodyCollector collector{&out, maxBytes};
    return Perform({Kind::Post, url, &body, nullptr, &collector, nullptr, progress,
                    static_cast<CURLSH*>(m_share), m_referer});
}

int HttpClient::PostFile(const std::string& url, const std::filesystem::path& file,
                         std::string& out, std::uint64_t maxBytes, IXFerinfo* progress) {
    static const std::string noReferer;
    BodyCollector collector{&out, maxBytes};
    // The upload never carries the login flow's cookies or referer.
    return Perform(
        {Kind::PostFile, url, nullptr, &file, &collector, nullptr, progress, nullptr, noReferer});
}

} // namespace zentavo
