/*
 * Counts and logs every host's requests, and wraps each route handler so the fault board can delay
 * it, answer in its place or change its answer. The Wrap lambda brackets the handler with Enter
 * and Leave and records its connection. While a fault is pending, it also sets a thread-local flag
 * that the handler can read. The server logger set by the constructor adds one line per answered
 * request.
 */
#include "Site.h"

#include "Faults.h"

#include <httplib.h>
#include <json/json.h>

#include <algorithm>

namespace zentavo::standin {

void RequestLog::Add(std::string line) {
    std::lock_guard lock(m_mutex);
    // At 20000 lines the older half is dropped, so the 20001st Add leaves 10001 lines.
    if (m_lines.size() >= 20000)
        m_lines.erase(m_lines.begin(), m_lines.begin() + 10000);
    m_lines.push_back(std::move(line));
}

std::string RequestLog::Text() const {
    std::lock_guard lock(m_mutex);
    std::string out;
    for (const auto& line : m_lines)
        out += line + "\n";
    return out;
}

void RequestLog::Clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
    m_connections.clear();
    m_requests = 0;
    // Handlers still under way, a stalled one for example, stay counted in m_running, so the new
    // peak starts from them rather than from zero.
    m_mostRunning = m_running;
}

void RequestLog::AddConnection(const std::string& remote) {
    std::lock_guard lock(m_mutex);
    ++m_requests;
    // Keyed by host, address and port, so many requests over one kept-alive connection count once
    // here but each one in m_requests.
    m_connections.insert(remote);
}

void RequestLog::Enter() {
    std::lock_guard lock(m_mutex);
    m_mostRunning = std::max(m_mostRunning, ++m_running);
}

void RequestLog::Leave() {
    std::lock_guard lock(m_mutex);
    --m_running;
}

std::string RequestLog::Stats() const {
    std::lock_guard lock(m_mutex);
    return "requests " + std::to_string(m_requests) + "\nconnections " +
           std::to_string(m_connections.size()) + "\nconcurrent " + std::to_string(m_mostRunning) +
           "\nrunning " + std::to_string(m_running) + "\n";
}

namespace {
thread_local bool t_faultPending = false;
}

bool FaultPendingForThisRequest() {
    return t_faultPending;
}

Site::Site(std::string name, std::string baseUrl, httplib::Server& server, FaultBoard& faults,
           RequestLog& log)
    : m_name(std::move(name)), m_baseUrl(std::move(baseUrl)), m_server(server), m_faults(faults),
      m_log(log) {
    const std::string host = m_name;
    // The host name is copied into the logger; the log is held by reference and must outlive the
    // server.
    m_server.set_logger([&log, host](const httplib::Request& req, const httplib::Response& res) {
        log.Add(host + " " + req.method + " " + req.target + " " + std::to_string(res.status));
    });
}

Handler Site::Wrap(Handler handler) {
    FaultBoard& faults = m_faults;
    RequestLog& log = m_log;
    const std::string host = m_name;
    return [&faults, &log, host, handler](const httplib::Request& req, httplib::Response& res) {
        // A guard, so Leave runs and the flag is cleared on every way out, the early fault return
        // included.
        struct Running {
            RequestLog& log;
            explicit Running(RequestLog& l) : log(l) { log.Enter(); }
            ~Running() {
                log.Leave();
                t_faultPending = false;
            }
        } running(log);
        log.AddConnection(host + " " + req.remote_addr + ":" + std::to_string(req.remote_port));
        faults.Delay();
        const auto fault = faults.Take(host, req.path);
        // True means the fault has written the whole answer and the handler never runs.
        if (fault && faults.ApplyBefore(*fault, res))
            return;
        t_faultPending = fault.has_value();
        handler(req, res);
        if (fault)
            faults.ApplyAfter(*fault, res);
    };
}

void Site::Get(const std::string& pattern, Handler handler) {
    m_server.Get(pattern, Wrap(std::move(handler)));
}

void Site::Post(const std::string& pattern, Handler handler) {
    m_server.Post(pattern, Wrap(std::move(handler)));
}

void SendJson(httplib::Response& res, int status, const std::string& json) {
    res.status = status;
    res.set_content(json, "application/json; charset=utf-8");
}

std::string JsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["emitUTF8"] = true;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

void SendJsonError(httplib::Response& res, int status, const std::string& msg) {
    Json::Value root;
    root["msg"] = msg;
    SendJson(res, status, JsonText(root));
}

} // namespace zentavo::standin
