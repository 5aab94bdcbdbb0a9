#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentavo::test {

// What the server saw of one request.
struct SeenRequest {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    httplib::MultipartFormDataMap files;

    bool Has(const std::string& header) const { return headers.count(header) != 0; }
    std::string Header(const std::string& header) const {
        auto it = headers.find(header);
        return it == headers.end() ? std::string() : it->second;
    }
};

// An HTTP server on 127.0.0.1 with a free port, running on its own thread for the life of
// the object. Handlers are added before Start; every request that reaches a handler added
// with Record is remembered.
class LoopbackServer {
public:
    ~LoopbackServer() { Stop(); }

    httplib::Server& Http() { return m_server; }

    void Start() {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::yield();
    }

    void Stop() {
        m_stopping = true;
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }

    bool Stopping() const { return m_stopping; }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    void Record(const httplib::Request& req) {
        std::lock_guard lock(m_mutex);
        m_seen.push_back({req.method, req.path, req.body, req.headers, req.files});
    }

    std::vector<SeenRequest> Seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    SeenRequest Last() {
        std::lock_guard lock(m_mutex);
        return m_seen.empty() ? SeenRequest{} : m_seen.back();
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<SeenRequest> m_seen;
};

} // namespace zentavo::test
