#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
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
    // A plain HTTP server, or the given one (an httplib::SSLServer with scheme "https").
    explicit LoopbackServer(std::unique_ptr<httplib::Server> server = nullptr,
                            std::string scheme = "http")
        : m_server(server ? std::move(server) : std::make_unique<httplib::Server>()),
          m_scheme(std::move(scheme)) {}
    ~LoopbackServer() { Stop(); }

    httplib::Server& Http() { return *m_server; }

    void Start() {
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        while (!m_server->is_running())
            std::this_thread::yield();
    }

    void Stop() {
        m_stopping = true;
        if (m_thread.joinable()) {
            m_server->stop();
            m_thread.join();
        }
    }

    int Port() const { return m_port; }

    // Two answers that never finish in good time: "/trickle" sends 4 bytes a second for six
    // seconds (it ends, but far too slowly), "/stall" sends one byte and then nothing for 30 s
    // or until the server stops.
    void AddSlowAnswers() {
        m_server->Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "text/plain", [this](size_t offset, httplib::DataSink& sink) {
                    if (offset >= 24 || Stopping()) {
                        sink.done();
                        return true;
                    }
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                    return sink.write("[x]\n", 4);
                });
        });
        m_server->Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "text/plain", [this](size_t offset, httplib::DataSink& sink) {
                    if (offset == 0)
                        return sink.write("x", 1);
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (!Stopping() && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    sink.done();
                    return true;
                });
        });
    }

    bool Stopping() const { return m_stopping; }

    std::string Url(const std::string& path) const {
        return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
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
    std::unique_ptr<httplib::Server> m_server;
    std::string m_scheme;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<SeenRequest> m_seen;
};

} // namespace zentavo::test
