#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Response;
}

namespace zentavo::standin {

// Faults a test can switch on for any path of any host.
enum class FaultMode {
    Stall,    // no answer until the faults are cleared or the stand-in stops (then served)
    Drop,     // the full Content-Length is promised, half the body is sent, then the
              // connection is closed
    Error500, // 500 with an HTML error page
    Error503, // 503 with an HTML error page (a server overloaded or down for maintenance)
    NotFound, // 404 with an HTML error page
    Empty,    // 200 with an empty body
    Corrupt,  // 200, the body with damaged bytes (a zip loses its central directory)
    Truncate, // 200, only the first half of the body, with a matching Content-Length
    Slow,     // the body trickles out at about 80 KB/s
    Endless,  // 200, a chunked body that never ends
    Huge,     // 200, a Content-Length of 10 GB, then a body that never ends
    Trickle,  // 200, a chunked body of 4 bytes a second that never ends
};

std::optional<FaultMode> ParseFaultMode(std::string_view text);
const char* FaultModeName(FaultMode mode);

struct FaultRule {
    std::string host; // "maker", "api", "api-tls", "content", "web", or empty for all
    std::string path; // matches a request path equal to it or below it ("/a" matches "/a/b")
    FaultMode mode = FaultMode::Error500;
    int remaining = -1; // requests left to fault; -1 = until cleared
};

// Parses "[HOST:]PATH=MODE[#COUNT]" as given on the command line.
std::optional<FaultRule> ParseFaultRule(std::string_view text);

class FaultBoard {
public:
    explicit FaultBoard(std::chrono::seconds stallCap) : m_stallCap(stallCap) {}

    void Add(FaultRule rule);
    // Removes every rule and lets stalled requests go on.
    void Clear();
    // The fault for this request, if any (a counted rule is used up by it).
    std::optional<FaultMode> Take(const std::string& host, const std::string& path);

    // Every answer of every host waits this long first, as a distant mirror's would (0: none).
    // Clearing the faults leaves it as it is.
    void SetDelay(std::chrono::milliseconds delay);
    // Waits the delay (cut short by Stop).
    void Delay();

    // Blocks until Clear, Stop or the stall cap.
    void Stall();
    void Stop();
    bool Stopping() const;

    // Faults applied before the handler runs: true when the response is complete.
    bool ApplyBefore(FaultMode mode, httplib::Response& res);
    // Faults applied to the handler's response.
    void ApplyAfter(FaultMode mode, httplib::Response& res);

private:
    void SendEndlessBody(FaultMode mode, httplib::Response& res);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<FaultRule> m_rules;
    std::chrono::seconds m_stallCap;
    std::chrono::milliseconds m_delay{0};
    unsigned m_generation = 0;
    bool m_stopping = false;
};

// The HTML page of a failing server.
std::string ErrorPage(int status, const std::string& reason);
// Answers with that page and the status.
void SendErrorPage(httplib::Response& res, int status, const std::string& reason);

} // namespace zentavo::standin
