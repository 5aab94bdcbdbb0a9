#pragma once

#include <filesystem>
#include <string>

#include "net/XferInfo.h"

namespace zentavo {

// Once per process, on the main thread before any worker exists.
void HttpGlobalInit();
void HttpGlobalCleanup();

// A synchronous HTTP(S) client over libcurl's easy interface. Each call runs one transfer
// to its end on the calling thread and returns libcurl's result code (0 = success; an HTTP
// error status is still a successful transfer: the caller judges the body). The body is
// appended to `out`. URLs are passed as they are (already encoded).
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    int Get(const std::string& url, std::string& out, IXFerinfo* progress = nullptr);
    // `body` is sent as application/x-www-form-urlencoded, up to its first zero byte.
    int Post(const std::string& url, const std::string& body, std::string& out,
             IXFerinfo* progress = nullptr);
    // A multipart/form-data body with one part "file" holding the local file.
    int PostFile(const std::string& url, const std::filesystem::path& file, std::string& out,
                 IXFerinfo* progress = nullptr);

    void SetReferer(const std::string& referer);
    void BeginCookieShare();
    void EndCookieShare();

    // HTTP status of the last completed transfer of this client (0 when none arrived).
    long LastResponseCode() const { return m_lastResponseCode; }

    // A transfer that moves less than 1 byte per second for this many seconds fails with
    // CURLE_OPERATION_TIMEDOUT (28). Default 60; tests shorten it.
    static void SetStallSeconds(long seconds);

private:
    void* m_share = nullptr; // CURLSH*
    std::string m_referer;
    long m_lastResponseCode = 0;
};

} // namespace zentavo
