#include "Site.h"

#include "Faults.h"

#include <httplib.h>
#include <json/json.h>

namespace zentavo::standin {

void RequestLog::Add(std::string line) {
    std::lock_guard lock(m_mutex);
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
}

Site::Site(std::string name, std::string baseUrl, httplib::Server& server, FaultBoard& faults,
           RequestLog& log)
    : m_name(std::move(name)), m_baseUrl(std::move(baseUrl)), m_server(server), m_faults(faults) {
    const std::string host = m_name;
    m_server.set_logger([&log, host](const httplib::Request& req, const httplib::Response& res) {
        log.Add(host + " " + req.method + " " + req.target + " " + std::to_string(res.status));
    });
}

Handler Site::Wrap(Handler handler) {
    FaultBoard& faults = m_faults;
    const std::string host = m_name;
    return [&faults, host, handler](const httplib::Request& req, httplib::Response& res) {
        const auto fault = faults.Take(host, req.path);
        if (fault && faults.ApplyBefore(*fault, res))
            return;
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
