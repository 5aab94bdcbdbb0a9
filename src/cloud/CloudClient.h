#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/CloudEntry.h"
#include "cloud/CloudHosts.h"
#include "cloud/CloudReply.h"
#include "cloud/OAuth.h"
#include "net/HttpClient.h"

namespace zentavo {

// The client of the cloud storage service's OAuth 1.0 API. Every call is synchronous, runs
// on the caller's thread and returns true on success; the HTTP status is never judged, only
// the members of the JSON reply. All text is UTF-8. One worker uses the client at a time;
// the token pair is guarded all the same, because a logout on the window thread may clear
// it while a worker is between two calls.
class CloudClient {
public:
    explicit CloudClient(CloudHosts hosts, std::string root = "app_folder");
    CloudClient(const CloudClient&) = delete;
    CloudClient& operator=(const CloudClient&) = delete;

    // A receiver that every transfer of the client asks besides the call's own one; when it
    // returns non-zero the transfer stops and the call fails. The account stops its workers'
    // transfers with it when the program quits. nullptr (the default) for none; it must stay
    // valid while a call runs.
    void SetStopSignal(IXFerinfo* stop) { m_stop.store(stop); }

    // While it lives, every transfer that a client makes on the thread that made it also asks
    // `stop`, and stops (the call fails) once it returns non-zero: how a worker stops the
    // calls that take no receiver of their own (listing, deleting, the time request).
    class ThreadStop {
    public:
        explicit ThreadStop(IXFerinfo* stop);
        ~ThreadStop();
        ThreadStop(const ThreadStop&) = delete;
        ThreadStop& operator=(const ThreadStop&) = delete;

    private:
        IXFerinfo* m_previous;
    };
    const CloudHosts& Hosts() const { return m_hosts; }

    // Signing state.
    void SetConsumer(std::string key, std::string secret);
    void SetToken(std::string token, std::string secret); // empty strings clear the pair
    cloud::OAuthToken GetToken() const;

    // Adds the OAuth parameters to `params` ("name=value", values already percent-encoded),
    // sorts them and returns the signed URL: `url`?oauth_signature=...&<sorted parameters>.
    // Asks the time service once (GetTimestamp).
    std::string SignUrl(std::string_view method, const std::string& url,
                        std::vector<std::string>& params);
    // The service's time ("Timestamp" of /open/time), else the local clock; a value equal
    // to the previous one is moved on by 10 so that no two signings share a timestamp.
    std::string GetTimestamp();
    // 8 characters; the calling thread's generator is seeded once, on its first nonce.
    static std::string MakeNonce();
    static std::string PercentEncode(std::string_view text) { return cloud::PercentEncode(text); }

    // API calls.
    bool RequestToken();
    bool AccessToken();
    bool GetAccountInfo(std::string& userName);
    // The same request, telling a refused token (401 or the service's error reply) from a
    // service that could not be reached or answered nothing usable.
    cloud::AccountAnswer CheckAccount(std::string& userName);
    // Entries of the application folder (path empty) are appended with paths "/<name>".
    bool ListFolder(const std::string& path, std::vector<CloudEntry>& entries);
    // Why the last ListFolder refused a listing the service sent (it was too large to read);
    // empty when it did not.
    std::string ListingRefusal() const;
    bool DeleteEntry(const std::string& remotePath);
    // The raw body is appended to `out`, whatever it is (an error text included); a body of
    // more than `maxBytes` bytes fails the call.
    bool DownloadFile(const std::string& remotePath, std::string& out, std::uint64_t maxBytes,
                      IXFerinfo* progress = nullptr);
    // The raw body streams into `file` (HttpClient::GetToFile: created or truncated, never
    // through a link, removed on failure), whatever it is; more than `maxBytes` fails.
    bool DownloadToFile(const std::string& remotePath, const std::filesystem::path& file,
                        std::uint64_t maxBytes, IXFerinfo* progress = nullptr);
    // Whether the last DownloadToFile stopped at the disk's reserve (HttpClient).
    bool LastDownloadLackedDiskRoom() const { return m_http.LastLackedDiskRoom(); }
    // Replaces a remote file of the same path.
    bool UploadFile(const std::string& remotePath, const std::filesystem::path& localFile,
                    IXFerinfo* progress = nullptr);

    // Fills in the service's authorisation form for the request token held by the client.
    // `message` receives the service's own text (its error wording or the authorisation
    // code) or one of the client's failure texts.
    bool Authorise(const std::string& appName, const std::string& userName,
                   const std::string& password, std::string& message);

private:
    // Signs a GET of `url` with `params`, fetches it and returns the body; false when the
    // transfer fails or the body is larger than `maxBytes`.
    bool SignedGet(const std::string& url, std::vector<std::string> params, std::string& body,
                   std::uint64_t maxBytes, IXFerinfo* progress = nullptr);
    // The signed URL of a GET, or nullopt when the stop signal already says stop.
    std::optional<std::string> SignedGetUrl(const std::string& url,
                                            std::vector<std::string> params);
    bool ExchangeToken(const std::string& path);
    static std::string NormalisedPath(const std::string& remotePath);
    // The folder path as it goes into the listing's address.
    static std::string ListingPathOf(const std::string& path);
    // True when the stop signal already says stop: no new transfer is begun then.
    bool StopRequested() const;
    // The calling thread's receiver of ThreadStop, or nullptr.
    static IXFerinfo* ThreadStopSignal();

    // What one transfer reports to: the stop signal first, then the call's own receiver.
    class Progress final : public IXFerinfo {
    public:
        Progress(const CloudClient& client, IXFerinfo* own)
            : m_stop(client.m_stop.load()), m_threadStop(ThreadStopSignal()), m_own(own) {}
        // nullptr when there is nobody to ask, so the transfer runs without a callback.
        IXFerinfo* Get() { return (m_stop || m_threadStop || m_own) ? this : nullptr; }
        int OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                       std::int64_t ulNow) override {
            if (m_stop && m_stop->OnXferInfo(dlTotal, dlNow, ulTotal, ulNow) != 0)
                return 1;
            if (m_threadStop && m_threadStop->OnXferInfo(dlTotal, dlNow, ulTotal, ulNow) != 0)
                return 1;
            return m_own ? m_own->OnXferInfo(dlTotal, dlNow, ulTotal, ulNow) : 0;
        }

    private:
        IXFerinfo* m_stop;
        IXFerinfo* m_threadStop;
        IXFerinfo* m_own;
    };

    const CloudHosts m_hosts;
    const std::string m_root;
    mutable std::mutex m_mutex; // guards m_credentials, m_previousTimestamp, m_listingRefusal
    cloud::OAuthCredentials m_credentials;
    std::string m_previousTimestamp;
    std::string m_listingRefusal; // guarded by m_mutex
    HttpClient m_http;
    std::atomic<IXFerinfo*> m_stop{nullptr};
};

} // namespace zentavo
