/*
 * A loopback HTTP host for tests that serves bodies put by path, can fail or delay answers, and
 * records each request's path, client port and peak concurrency. The constructor binds a free
 * port, runs the listener on its own thread and waits until it is running; the destructor stops
 * the server and joins that thread. Answer is the one handler for every GET, reading the answer
 * and failure maps under m_mutex while the delay and concurrency counters are atomics.
 */
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zentavo::test {

// A small maker host on 127.0.0.1: every path answers with what was put there (404 with an
// HTML page otherwise), and every request is remembered.
class MirrorServer {
public:
    MirrorServer() {
        m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            Answer(req, res);
        });
        // Clients may keep their connection, as with a real mirror.
        m_server.set_keep_alive_max_count(100000);
        m_server.set_tcp_nodelay(true);
        // The port the OS picks is kept so that Url can build addresses to this host.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Spinning here means no test can send a request before the listener accepts.
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~MirrorServer() {
        // Stopping first makes listen_after_bind return; joining without it would block forever.
        m_server.stop();
        m_thread.join();
    }

    // Every answer waits this long first, as a distant mirror's would.
    void SetDelay(std::chrono::milliseconds delay) { m_delayMs = static_cast<int>(delay.count()); }
    // The most requests that were under way at once.
    int MostAtOnce() const { return m_mostAtOnce.load(); }
    // The client ports requests for paths beginning with `prefix` came from.
    std::set<int> PortsOf(const std::string& prefix) const {
        std::lock_guard lock(m_mutex);
        std::set<int> ports;
        for (const auto& [path, port] : m_ports) {
            // A kept-alive connection repeats its port across requests, so the set's size counts
            // distinct connections.
            if (path.starts_with(prefix))
                ports.insert(port);
        }
        return ports;
    }

    std::string Url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    void Put(const std::string& path, std::string body, int status = 200) {
        std::lock_guard lock(m_mutex);
        // Replaces any earlier answer for the path; a non-200 status is still sent with this body.
        m_answers[path] = {status, std::move(body)};
    }
    // The next `count` requests of the path fail with an HTML error page.
    void FailNext(const std::string& path, int count) {
        std::lock_guard lock(m_mutex);
        m_failures[path] = count;
    }
    void Remove(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_answers.erase(path);
    }
    std::vector<std::string> Requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    int CountOf(const std::string& path) const {
        int n = 0;
        for (const auto& r : Requests())
            n += r == path;
        return n;
    }

    // ServerList.xml naming the given mirrors (paths on this host).
    void PutServerList(const std::vector<std::string>& formal, const std::vector<std::string>& exp,
                       const std::string& path = "/ServerList.xml") {
        // The Client entry always points at /client/ on this host; formal mirrors go under
        // KingSoft.
        std::string xml = "<?xml version=\"1.0\"?>\r\n<ZentavoSerList>\r\n<Client><Server "
                          "OnlinePath=\"" +
                          Url("/client/") + "\"/></Client>\r\n<Plugin>\r\n<KingSoft>";
        for (const auto& m : formal)
            xml += "<Server OnlinePath=\"" + Url(m) + "\"/>";
        xml += "</KingSoft>\r\n";
        // The KingSoft_exp block is written only when experimental mirrors were given.
        if (!exp.empty()) {
            xml += "<KingSoft_exp>";
            for (const auto& m : exp)
                xml += "<Server OnlinePath=\"" + Url(m) + "\"/>";
            xml += "</KingSoft_exp>\r\n";
        }
        xml += "</Plugin>\r\n</ZentavoSerList>\r\n";
        Put(path, xml);
    }

private:
    void Answer(const httplib::Request& req, httplib::Response& res) {
        const int now = ++m_atOnce;
        int most = m_mostAtOnce.load();
        // Raises the peak without a lock: with now=3 and most=2 the exchange stores 3; if another
        // thread stored 4 first, most reloads as 4 and the loop ends.
        while (now > most && !m_mostAtOnce.compare_exchange_weak(most, now)) {
        }
        // The guard lowers the in-flight count on every return, including the 503 and 404 exits.
        struct Leave {
            std::atomic<int>& n;
            ~Leave() { --n; }
        } leave{m_atOnce};
        // The delay runs before the lock, so delayed requests overlap and show up in MostAtOnce.
        if (m_delayMs.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs.load()));
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(req.path);
            m_ports.emplace_back(req.path, req.remote_port);
            // Failures are checked before answers, so FailNext also applies to paths given by Put;
            // operator[] adds a zero entry for other paths.
            if (m_failures[req.path] > 0) {
                --m_failures[req.path];
                res.status = 503;
                res.set_content("<html><body>503 Service Unavailable</body></html>", "text/html");
                return;
            }
            const auto it = m_answers.find(req.path);
            if (it == m_answers.end()) {
                res.status = 404;
                res.set_content("<html><body>404 Not Found</body></html>", "text/html");
                return;
            }
            res.status = it->second.first;
            res.set_content(it->second.second, "application/octet-stream");
        }
    }

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, std::pair<int, std::string>> m_answers;
    std::vector<std::string> m_requests;
    std::map<std::string, int> m_failures;
    std::vector<std::pair<std::string, int>> m_ports;
    std::atomic<int> m_delayMs{0};
    std::atomic<int> m_atOnce{0};
    std::atomic<int> m_mostAtOnce{0};
};

} // namespace zentavo::test
