#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentavo::test {

// A loopback HTTP server with canned replies that records every request, for checking the
// shape of the client's calls. The hosts of the cloud service are told apart by a path
// prefix: the API host at "/", the token host at "/tls", the content host at "/content",
// the web host at "/web".
class FakeCloud {
public:
    struct Seen {
        std::string method;
        std::string target; // path and raw query, exactly as sent
        std::string path;
        std::multimap<std::string, std::string> params; // decoded query and form fields
        std::string body;
        std::string referer;
        std::string cookie;
        std::string fileContent; // the multipart part "file"
    };
    using Handler = std::function<std::string(const Seen&)>;

    FakeCloud() {
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            Seen seen{req.method,
                      req.target,
                      req.path,
                      {},
                      req.body,
                      req.get_header_value("Referer"),
                      req.get_header_value("Cookie"),
                      {}};
            for (const auto& [key, value] : req.params)
                seen.params.emplace(key, value);
            if (req.has_file("file"))
                seen.fileContent = req.get_file_value("file").content;
            Handler handler;
            {
                std::lock_guard lock(m_mutex);
                m_seen.push_back(seen);
                auto it = m_handlers.find(req.path);
                if (it != m_handlers.end())
                    handler = it->second;
            }
            if (!handler) {
                res.status = 404;
                res.set_content(R"({"msg":"no such call"})", "application/json");
                return;
            }
            const std::string reply = handler(seen);
            auto cookie = m_cookies.find(req.path);
            if (cookie != m_cookies.end())
                res.set_header("Set-Cookie", cookie->second);
            res.set_content(reply, "application/json; charset=utf-8");
            std::lock_guard lock(m_mutex);
            if (auto status = m_statuses.find(req.path); status != m_statuses.end())
                res.status = status->second;
        };
        m_server.Get(".*", record);
        m_server.Post(".*", record);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() only works once the accept loop runs.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeCloud() {
        m_server.stop();
        m_thread.join();
    }
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int Port() const { return m_port; }

    void On(const std::string& path, Handler handler) {
        std::lock_guard lock(m_mutex);
        m_handlers[path] = std::move(handler);
    }
    void Reply(const std::string& path, const std::string& body) {
        On(path, [body](const Seen&) { return body; });
    }
    // Answers `path` with this status from now on (200 until set).
    void SetStatus(const std::string& path, int status) {
        std::lock_guard lock(m_mutex);
        m_statuses[path] = status;
    }
    void SetCookieOn(const std::string& path, const std::string& cookie) {
        m_cookies[path] = cookie;
    }

    std::vector<Seen> Requests() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::vector<Seen> RequestsTo(const std::string& path) const {
        std::vector<Seen> matching;
        for (const Seen& seen : Requests()) {
            if (seen.path == path)
                matching.push_back(seen);
        }
        return matching;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, Handler> m_handlers;
    std::map<std::string, std::string> m_cookies;
    std::map<std::string, int> m_statuses;
    std::vector<Seen> m_seen;
};

} // namespace zentavo::test
