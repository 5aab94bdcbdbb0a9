#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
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
//
// Every call names the most body bytes it accepts, so that no document a server sends can
// take more memory or disk than its kind needs: a larger announced length fails before the
// body arrives and a body growing past the bound (one without a length, or a false one) is
// cut off, both with CURLE_FILESIZE_EXCEEDED (63); what arrived until then stays in `out`.
//
// A client keeps one easy handle for its life, so that consecutive transfers to the same
// host reuse its open connection (a new one costs a round trip or three against a distant
// mirror). Nothing else carries over from one call to the next: cookies are dropped before
// every transfer unless a cookie share is attached. A call made while another thread's call
// holds the handle runs on a handle of its own, as every call did before.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    int Get(const std::string& url, std::string& out, std::uint64_t maxBytes,
            IXFerinfo* progress = nullptr);
    // `body` is sent as application/x-www-form-urlencoded, up to its first zero byte.
    int Post(const std::string& url, const std::string& body, std::string& out,
             std::uint64_t maxBytes, IXFerinfo* progress = nullptr);
    // A multipart/form-data body with one part "file" holding the local file; `maxBytes`
    // bounds the reply.
    int PostFile(const std::string& url, const std::filesystem::path& file, std::string& out,
                 std::uint64_t maxBytes, IXFerinfo* progress = nullptr);

    // Streams the body into `file` (created or truncated; never through a link) as it
    // arrives, without syncing it: for downloads that are unpacked or moved into place by
    // the caller. A body of more than `maxBytes` bytes (announced or arriving) fails with
    // CURLE_FILESIZE_EXCEEDED (63) and a file that cannot be written with CURLE_WRITE_ERROR
    // (23); on failure the file is removed. A body that would cross the reserve of free space
    // on the file's file system (platform/DiskBudget.h) is cut off as a write error too, and
    // LastLackedDiskRoom then says so.
    int GetToFile(const std::string& url, const std::filesystem::path& file, std::uint64_t maxBytes,
                  IXFerinfo* progress = nullptr);

    void SetReferer(const std::string& referer);
    void BeginCookieShare();
    void EndCookieShare();

    // HTTP status of the last completed transfer of this client (0 when none arrived).
    long LastResponseCode() const { return m_lastResponseCode; }
    // Whether the last transfer, which returned `result`, delivered what was asked for
    // (TransferDelivered).
    bool Delivered(int result) const { return TransferDelivered(result, m_lastResponseCode); }
    // Whether the last GetToFile stopped because the disk's reserve would have been crossed.
    bool LastLackedDiskRoom() const { return m_lastLackedDiskRoom; }

    // A transfer that moves less than 1 KB per second over this many seconds fails with
    // CURLE_OPERATION_TIMEDOUT (28). Default 60; tests shorten it.
    static void SetStallSeconds(long seconds);
    // Every transfer may take as long as its bound (the most bytes it receives, plus the file
    // a PostFile sends) takes at `slowLineBytesPerSecond`, but at least `shortestSeconds`;
    // then it fails with CURLE_OPERATION_TIMEDOUT (28). Defaults 120 s and 64 KB/s; tests
    // shorten them.
    static void SetTimeLimits(long shortestSeconds, std::uint64_t slowLineBytesPerSecond);

    // Connections this client has opened so far (reused ones are not counted again).
    long ConnectionsOpened() const { return m_connectionsOpened; }

private:
    struct Request;
    int Perform(const Request& request);

    void* m_easy = nullptr; // CURL*, made on first use
    std::atomic<bool> m_handleBusy{false};
    void* m_share = nullptr;               // CURLSH*
    std::optional<std::string> m_caBundle; // read once per client and extra CA file
    std::string m_caBundleFile;
    bool m_caBundleRead = false;
    // Written by every call, also by one that overlaps another thread's.
    std::atomic<long> m_connectionsOpened{0};
    std::string m_referer;
    std::atomic<long> m_lastResponseCode{0};
    std::atomic<bool> m_lastLackedDiskRoom{false};
};

} // namespace zentavo
