#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace Json {
class Value;
}

namespace zentavo::standin {

class FaultBoard;

// The requests every host has answered, for tests that check what a client asked for, and
// how they came: over how many connections, and how many were under way at once.
class RequestLog {
public:
    void Add(std::string line);
    std::string Text() const;
    void Clear();

    // A request arrived on the connection from this client address and port.
    void AddConnection(const std::string& remote);
    // A handler starts and ends (the longest overlap is kept).
    void Enter();
    void Leave();
    // "requests N", "connections N" (distinct client ports) and "concurrent N" (the most
    // handlers under way at once), one a line, since the start or the last Clear, and
    // "running N" (the handlers under way now, a stalled one among them); the admin requests
    // are not counted.
    std::string Stats() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::set<std::string> m_connections;
    long m_requests = 0;
    int m_running = 0;
    int m_mostRunning = 0;
};

// True inside a handler whose request a fault applies to (its body must be a plain string
// for the fault to change it).
bool FaultPendingForThisRequest();

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// One host of the stand-in: its name ("maker", "api", ...), its base URL and its server.
// Every route goes through the fault board before and after its handler.
class Site {
public:
    Site(std::string name, std::string baseUrl, httplib::Server& server, FaultBoard& faults,
         RequestLog& log);

    const std::string& Name() const { return m_name; }
    const std::string& BaseUrl() const { return m_baseUrl; }
    bool IsTls() const { return m_baseUrl.starts_with("https:"); }

    void Get(const std::string& pattern, Handler handler);
    void Post(const std::string& pattern, Handler handler);

private:
    Handler Wrap(Handler handler);

    std::string m_name;
    std::string m_baseUrl;
    httplib::Server& m_server;
    FaultBoard& m_faults;
    RequestLog& m_log;
};

// Sets a JSON body (UTF-8, unescaped) with the status.
void SendJson(httplib::Response& res, int status, const std::string& json);
std::string JsonText(const Json::Value& value);
// {"msg": text} with the status, as the cloud service reports errors.
void SendJsonError(httplib::Response& res, int status, const std::string& msg);

} // namespace zentavo::standin
