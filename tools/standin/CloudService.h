#pragma once

#include "CloudAuth.h"
#include "CloudFiles.h"
#include "OAuth.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace zentavo::standin {

class Site;

// How /open/time answers, for tests of the client's fallback to its own clock.
enum class TimeFormat { String, Number, Missing };

// The cloud storage service: the OAuth 1.0 API on the api hosts, file transfers on the
// content host, the authorisation form and the registration page on the web host.
class CloudService {
public:
    CloudService(std::filesystem::path data, Consumer consumer);

    void RegisterApi(Site& site);
    void RegisterContent(Site& site);
    void RegisterWeb(Site& site);

    void SetTimeFormat(TimeFormat format) { m_timeFormat = format; }
    // When on, download_file answers 302 with a one-time link on the content host, as a
    // service with separate storage nodes does.
    void SetDownloadRedirect(bool on) { m_redirectDownloads = on; }
    int RevokeAccessTokens(const std::string& user) { return m_tokens.RevokeAccess(user); }
    const Consumer& GetConsumer() const { return m_consumer; }

private:
    enum class Need { NoToken, AuthorisedRequestToken, AccessToken };

    // Checks the OAuth signature, consumer, timestamp, nonce and token; on failure the
    // response holds the JSON error and false is returned.
    bool Verify(const Site& site, const httplib::Request& req, httplib::Response& res, Need need,
                TokenRecord& token);

    void Time(httplib::Response& res) const;
    void RequestToken(const Site& site, const httplib::Request& req, httplib::Response& res);
    void AccessToken(const Site& site, const httplib::Request& req, httplib::Response& res);
    void AccountInfo(const Site& site, const httplib::Request& req, httplib::Response& res);
    void Metadata(const Site& site, const httplib::Request& req, httplib::Response& res);
    void DeleteFile(const Site& site, const httplib::Request& req, httplib::Response& res);
    void DownloadFile(const Site& site, const httplib::Request& req, httplib::Response& res);
    void RedirectedDownload(const httplib::Request& req, httplib::Response& res);
    void UploadLocate(const Site& site, const httplib::Request& req, httplib::Response& res);
    void UploadFile(const Site& site, const httplib::Request& req, httplib::Response& res);
    void AuthorisePage(const Site& site, const httplib::Request& req, httplib::Response& res);
    void AuthoriseCheck(const Site& site, const httplib::Request& req, httplib::Response& res);

    bool PathParam(const httplib::Request& req, httplib::Response& res, std::string& path);
    void SendFileError(httplib::Response& res, CloudFiles::Result result);

    struct Session {
        std::string formNumber;
        std::string token;
        std::time_t created = 0;
    };

    std::filesystem::path m_data;
    Consumer m_consumer;
    TokenStore m_tokens;
    CloudFiles m_files;
    NonceCache m_nonces;
    std::atomic<TimeFormat> m_timeFormat{TimeFormat::String};
    std::string m_uploadNodeUrl;
    std::string m_contentUrl;
    std::atomic<bool> m_redirectDownloads{false};
    struct Ticket {
        std::string user;
        std::string path;
        std::time_t created = 0;
    };
    std::mutex m_ticketMutex;
    std::map<std::string, Ticket> m_tickets;
    std::mutex m_sessionMutex;
    std::map<std::string, Session> m_sessions;
};

} // namespace zentavo::standin
