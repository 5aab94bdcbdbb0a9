/*
 * Turns command-line fault rules into FaultRule values, keeps them on a FaultBoard shared by every
 * host, and applies the chosen FaultMode to a response. Take picks a request's fault from the
 * first matching rule. ApplyBefore runs before the handler and can finish the response alone,
 * while ApplyAfter rewrites the body the handler produced. Stall, Delay and the never-ending
 * bodies all wait on one mutex and condition variable, so Clear, SetDelay and Stop wake every
 * waiter at once.
 */
#include "Faults.h"

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace zentavo::standin {

namespace {

struct ModeName {
    FaultMode mode;
    const char* name;
};
// ParseFaultMode and FaultModeName both read this one table, so a mode is parsed and printed under
// the same name; unknown text gives nullopt, and a mode missing from the table prints "?".
constexpr ModeName kModes[] = {
    {FaultMode::Stall, "stall"},     {FaultMode::Drop, "drop"},
    {FaultMode::Error500, "500"},    {FaultMode::Error503, "503"},
    {FaultMode::NotFound, "404"},    {FaultMode::Empty, "empty"},
    {FaultMode::Corrupt, "corrupt"}, {FaultMode::Truncate, "truncate"},
    {FaultMode::Slow, "slow"},       {FaultMode::Endless, "endless"},
    {FaultMode::Huge, "huge"},       {FaultMode::Trickle, "trickle"},
};

// A rule matches its own path and everything below it at a segment boundary: "/a" matches "/a" and
// "/a/b" but not "/ab", and "/a/" matches any path starting with "/a/". An empty rule or "/"
// matches every path.
bool PathMatches(const std::string& rule, const std::string& path) {
    if (rule.empty() || rule == "/")
        return true;
    if (!path.starts_with(rule))
        return false;
    return path.size() == rule.size() || rule.back() == '/' || path[rule.size()] == '/';
}

// Moves the body out of the response so a content provider can send it.
std::shared_ptr<std::string> TakeBody(httplib::Response& res, std::string& contentType) {
    // The content provider takes the type as an argument, so the header is removed here. The
    // shared_ptr keeps the body alive for the provider calls made while the response is written; a
    // missing type becomes application/octet-stream.
    contentType = res.get_header_value("Content-Type");
    if (contentType.empty())
        contentType = "application/octet-stream";
    res.headers.erase("Content-Type");
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    return body;
}

} // namespace

std::optional<FaultMode> ParseFaultMode(std::string_view text) {
    for (const auto& m : kModes) {
        if (text == m.name)
            return m.mode;
    }
    return std::nullopt;
}

const char* FaultModeName(FaultMode mode) {
    for (const auto& m : kModes) {
        if (m.mode == mode)
            return m.name;
    }
    return "?";
}

// rfind splits at the last '=', so the mode never holds one. For example, "api:/1/metadata=503#2"
// gives host "api", path "/1/metadata", Error503 and remaining 2, while "/a=drop" gives an empty
// host and remaining -1. A bad or non-positive count, a path without a leading '/', or an unknown
// mode rejects the rule.
std::optional<FaultRule> ParseFaultRule(std::string_view text) {
    FaultRule rule;
    const auto eq = text.rfind('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    std::string_view target = text.substr(0, eq);
    std::string_view mode = text.substr(eq + 1);
    const auto hash = mode.find('#');
    if (hash != std::string_view::npos) {
        try {
            rule.remaining = std::stoi(std::string(mode.substr(hash + 1)));
        } catch (...) {
            return std::nullopt;
        }
        if (rule.remaining <= 0)
            return std::nullopt;
        mode = mode.substr(0, hash);
    }
    const auto colon = target.find(':');
    // A colon separates a host only when the target doesn't begin with '/', so a path such as
    // "/a:b" keeps its colon.
    if (colon != std::string_view::npos && (target.empty() || target[0] != '/')) {
        rule.host = std::string(target.substr(0, colon));
        target = target.substr(colon + 1);
    }
    if (target.empty() || target[0] != '/')
        return std::nullopt;
    rule.path = std::string(target);
    const auto parsed = ParseFaultMode(mode);
    if (!parsed)
        return std::nullopt;
    rule.mode = *parsed;
    return rule;
}

void FaultBoard::Add(FaultRule rule) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back(std::move(rule));
}

void FaultBoard::Clear() {
    {
        std::lock_guard lock(m_mutex);
        m_rules.clear();
        ++m_generation;
    }
    m_cv.notify_all();
}

std::optional<FaultMode> FaultBoard::Take(const std::string& host, const std::string& path) {
    std::lock_guard lock(m_mutex);
    // Rules are tried in the order they were added, and the first match wins. A rule with
    // remaining -1 is never counted down. A counted rule is erased on its last use, and returning
    // at once keeps the erased iterator from being touched.
    for (auto it = m_rules.begin(); it != m_rules.end(); ++it) {
        if ((!it->host.empty() && it->host != host) || !PathMatches(it->path, path))
            continue;
        const FaultMode mode = it->mode;
        if (it->remaining > 0 && --it->remaining == 0)
            m_rules.erase(it);
        return mode;
    }
    return std::nullopt;
}

void FaultBoard::SetDelay(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(m_mutex);
        m_delay = delay;
    }
    // Requests already waiting follow the new delay: a shorter one lets them go sooner.
    m_cv.notify_all();
}

void FaultBoard::Delay() {
    std::unique_lock lock(m_mutex);
    // arrived stays fixed while m_delay is read again after each wake. With a 5 s delay, a
    // SetDelay(500 ms) one second later finds until already past, and the request goes on.
    const auto arrived = std::chrono::steady_clock::now();
    while (!m_stopping) {
        const auto until = arrived + m_delay;
        if (std::chrono::steady_clock::now() >= until)
            return;
        m_cv.wait_until(lock, until);
    }
}

void FaultBoard::Stall() {
    std::unique_lock lock(m_mutex);
    // Only Clear changes the generation, so adding rules never releases a stall; Clear, Stop or
    // m_stallCap ends the wait.
    const unsigned generation = m_generation;
    m_cv.wait_for(lock, m_stallCap, [&] { return m_stopping || m_generation != generation; });
}

void FaultBoard::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
}

bool FaultBoard::Stopping() const {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

// Both the error fault modes and the maker site's 404 and Html server-list answers use this page.
std::string ErrorPage(int status, const std::string& reason) {
    const std::string title = std::to_string(status) + " " + reason;
    return "<!DOCTYPE html>\r\n<html><head><title>" + title + "</title></head>\r\n<body><h1>" +
           title + "</h1><p>The server could not complete your request.</p><hr><address>" +
           "Apache Server at 127.0.0.1</address></body></html>\r\n";
}

void SendErrorPage(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(ErrorPage(status, reason), "text/html");
}

// Drop, Corrupt, Truncate and Slow reach the default and return false, which leaves them to
// ApplyAfter once the handler has filled the response.
bool FaultBoard::ApplyBefore(FaultMode mode, httplib::Response& res) {
    switch (mode) {
    case FaultMode::Stall:
        Stall();
        return false; // then served as usual
    case FaultMode::Error500:
        SendErrorPage(res, 500, "Internal Server Error");
        return true;
    case FaultMode::Error503:
        SendErrorPage(res, 503, "Service Unavailable");
        return true;
    case FaultMode::NotFound:
        SendErrorPage(res, 404, "Not Found");
        return true;
    case FaultMode::Empty:
        res.status = 200;
        res.set_content("", "application/octet-stream");
        return true;
    case FaultMode::Endless:
    case FaultMode::Huge:
    case FaultMode::Trickle:
        SendEndlessBody(mode, res);
        return true;
    default:
        return false;
    }
}

void FaultBoard::SendEndlessBody(FaultMode mode, httplib::Response& res) {
    res.status = 200;
    FaultBoard* self = this;
    // Each call waits up to a second and then writes four bytes; only Stop ends the wait early and
    // makes the call return false, which ends the response.
    if (mode == FaultMode::Trickle) {
        res.set_chunked_content_provider(
            "application/octet-stream", [self](std::size_t, httplib::DataSink& sink) {
                std::unique_lock lock(self->m_mutex);
                self->m_cv.wait_for(lock, std::chrono::seconds(1),
                                    [self] { return self->m_stopping; });
                if (self->m_stopping)
                    return false;
                lock.unlock();
                return sink.write("[x]\n", 4);
            });
        return;
    }
    // One shared 64 KiB block serves every write, and the offset is ignored, so the body never
    // runs out before Stop.
    const auto block = std::make_shared<std::string>(64 * 1024, 'x');
    auto provide = [self, block](httplib::DataSink& sink) {
        return !self->Stopping() && sink.write(block->data(), block->size());
    };
    if (mode == FaultMode::Huge) {
        // 10 << 30 is 10,737,418,240 bytes, the promised length.
        res.set_content_provider(
            std::size_t{10} << 30, "application/octet-stream",
            [provide](std::size_t, std::size_t, httplib::DataSink& sink) { return provide(sink); });
    } else {
        res.set_chunked_content_provider(
            "application/octet-stream",
            [provide](std::size_t, httplib::DataSink& sink) { return provide(sink); });
    }
}

void FaultBoard::ApplyAfter(FaultMode mode, httplib::Response& res) {
    std::string type;
    switch (mode) {
    case FaultMode::Drop: {
        auto body = TakeBody(res, type);
        // A body under two bytes becomes 64 KiB of 'x', so half is at least one byte.
        if (body->size() < 2)
            body->assign(64 * 1024, 'x');
        // For example, a 1000-byte body promises 1000 bytes and sends offsets 0 to 499; the first
        // call at offset 500 or more returns false.
        const std::size_t half = body->size() / 2;
        res.set_content_provider(
            body->size(), type,
            [body, half](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= half)
                    return false; // closes the connection short of the promised length
                sink.write(body->data() + offset, std::min(length, half - offset));
                return true;
            });
        break;
    }
    case FaultMode::Corrupt: {
        std::string& body = res.body;
        // An empty body becomes 1 KiB of 'x', so there is something to damage.
        if (body.empty())
            body.assign(1024, 'x');
        // A zip loses its end-of-central-directory record; any body gets damaged bytes.
        const auto eocd = body.rfind(std::string("PK\x05\x06", 4));
        if (eocd != std::string::npos)
            body.replace(eocd, 4, "JUNK");
        // The first third is left intact: in a 300-byte body, bytes 100, 161, 222 and 283 are
        // flipped.
        for (std::size_t i = body.size() / 3; i < body.size(); i += 61)
            body[i] = static_cast<char>(body[i] ^ 0x5A);
        break;
    }
    case FaultMode::Truncate:
        // A 1001-byte body keeps its first 500 bytes.
        res.body.resize(res.body.size() / 2);
        break;
    case FaultMode::Slow: {
        auto body = TakeBody(res, type);
        FaultBoard* self = this;
        // Each call sleeps 100 ms and sends at most 8 KiB, which gives the rate of about 80 KB/s.
        // After Stop, the next call returns false.
        res.set_content_provider(
            body->size(), type,
            [body, self](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (self->Stopping())
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                sink.write(body->data() + offset, std::min<std::size_t>(length, 8 * 1024));
                return true;
            });
        break;
    }
    default:
        break;
    }
}

} // namespace zentavo::standin
