#include "Serve.h"

#include "CloudService.h"
#include "DataFolder.h"
#include "MakerSite.h"
#include "Site.h"
#include "Text.h"
#include "TlsCert.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <sstream>
#include <thread>

namespace zentavo::standin {

namespace fs = std::filesystem;

namespace {

// One listening host. The order of the hosts array matters: index 0 is maker, 1 api, 2 api-tls, 3
// content and 4 web, and with a fixed base port each host listens on the base plus its index.
struct Host {
    const char* name;
    std::unique_ptr<httplib::Server> server;
    int port = 0;
    std::string url;
    std::unique_ptr<Site> site;
};

// Every admin reply is plain text ending in a newline, so shell output ends its line.
void AdminText(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Test switches on the maker host. They are plain POSTs without authentication: the
// stand-in listens on the loopback interface only.
void RegisterAdmin(httplib::Server& server, MakerSite& maker, CloudService& cloud,
                   FaultBoard& faults, RequestLog& log) {
    // The report goes back either way, with 500 when Reload returns false.
    server.Post("/_admin/reload", [&maker](const httplib::Request&, httplib::Response& res) {
        std::string report;
        const bool ok = maker.Reload(report);
        AdminText(res, ok ? 200 : 500, report);
    });
    // The mode must parse and the path must start with '/'. An empty host applies the rule to
    // every host and is echoed as "*".
    server.Post("/_admin/fault", [&faults](const httplib::Request& req, httplib::Response& res) {
        FaultRule rule;
        const auto mode = ParseFaultMode(req.get_param_value("mode"));
        rule.path = req.get_param_value("path");
        rule.host = req.get_param_value("host");
        if (!mode || rule.path.empty() || rule.path[0] != '/') {
            AdminText(res, 400,
                      "need path=/... and mode=stall|drop|500|404|empty|corrupt|"
                      "truncate|slow|endless|huge|trickle");
            return;
        }
        rule.mode = *mode;
        if (req.has_param("count")) {
            // atoi turns text that is not a number into 0, which is refused. Without a count,
            // remaining keeps FaultRule's own default.
            rule.remaining = std::atoi(req.get_param_value("count").c_str());
            if (rule.remaining <= 0) {
                AdminText(res, 400, "count must be positive");
                return;
            }
        }
        faults.Add(rule);
        AdminText(res, 200,
                  "fault " + std::string(FaultModeName(rule.mode)) + " on " +
                      (rule.host.empty() ? "*" : rule.host) + ":" + rule.path);
    });
    server.Post("/_admin/faults/clear", [&faults](const httplib::Request&, httplib::Response& res) {
        faults.Clear();
        AdminText(res, 200, "faults cleared");
    });
    server.Post("/_admin/serverlist",
                [&maker](const httplib::Request& req, httplib::Response& res) {
                    ServerListVariant variant;
                    if (!ParseServerListVariant(req.get_param_value("variant"), variant)) {
                        AdminText(res, 400, "variant must be full, noexp, broken or html");
                        return;
                    }
                    maker.SetServerListVariant(variant);
                    AdminText(res, 200, "server list " + req.get_param_value("variant"));
                });
    server.Post("/_admin/update", [&maker](const httplib::Request& req, httplib::Response& res) {
        // Any value, including an empty one, is passed on as given.
        maker.SetUpdateVersion(req.get_param_value("version"));
        AdminText(res, 200, "update version " + req.get_param_value("version"));
    });
    server.Post("/_admin/time", [&cloud](const httplib::Request& req, httplib::Response& res) {
        const std::string format = req.get_param_value("format");
        if (format == "string")
            cloud.SetTimeFormat(TimeFormat::String);
        else if (format == "number")
            cloud.SetTimeFormat(TimeFormat::Number);
        else if (format == "missing")
            cloud.SetTimeFormat(TimeFormat::Missing);
        else {
            AdminText(res, 400, "format must be string, number or missing");
            return;
        }
        AdminText(res, 200, "time " + format);
    });
    server.Post("/_admin/download", [&cloud](const httplib::Request& req, httplib::Response& res) {
        const std::string mode = req.get_param_value("mode");
        if (mode != "direct" && mode != "redirect") {
            AdminText(res, 400, "mode must be direct or redirect");
            return;
        }
        cloud.SetDownloadRedirect(mode == "redirect");
        AdminText(res, 200, "download " + mode);
    });
    server.Post("/_admin/tokens/revoke",
                [&cloud](const httplib::Request& req, httplib::Response& res) {
                    // The reply carries how many access tokens of that user were revoked.
                    const int count = cloud.RevokeAccessTokens(req.get_param_value("user"));
                    AdminText(res, 200, "revoked " + std::to_string(count));
                });
    server.Get("/_admin/log", [&log](const httplib::Request&, httplib::Response& res) {
        AdminText(res, 200, log.Text());
    });
    server.Get("/_admin/stats", [&log](const httplib::Request&, httplib::Response& res) {
        AdminText(res, 200, log.Stats());
    });
    server.Post("/_admin/delay", [&faults](const httplib::Request& req, httplib::Response& res) {
        // atoi makes "ms=abc" 0, which is accepted. Only a missing ms or a negative value is
        // refused.
        const int ms = std::atoi(req.get_param_value("ms").c_str());
        if (!req.has_param("ms") || ms < 0) {
            AdminText(res, 400, "need ms=N (0 or more)");
            return;
        }
        faults.SetDelay(std::chrono::milliseconds(ms));
        AdminText(res, 200, "delay " + std::to_string(ms) + " ms");
    });
    server.Post("/_admin/log/clear", [&log](const httplib::Request&, httplib::Response& res) {
        log.Clear();
        AdminText(res, 200, "log cleared");
    });
}

// Fixed paths that always fail in one way, for a server list or a test to point at:
// /_fault/<mode> (a text body of 256 KB) and /_fault/<mode>.zip (the formal Interface.zip).
void RegisterFaultPaths(Site& site, FaultBoard& faults, const fs::path& data) {
    // The mode is letters and digits, optionally followed by .zip. For example, /_fault/stall.zip
    // gives "stall" with the zip group matched, while an unknown mode gets a 404.
    site.Get(R"(/_fault/([a-z0-9]+)(\.zip)?)",
             [&faults, data](const httplib::Request& req, httplib::Response& res) {
                 const auto mode = ParseFaultMode(req.matches[1].str());
                 if (!mode) {
                     SendErrorPage(res, 404, "Not Found");
                     return;
                 }
                 // True means the fault has already answered. Otherwise the body is built here and
                 // ApplyAfter may still change it.
                 if (faults.ApplyBefore(*mode, res))
                     return;
                 if (req.matches[2].matched) {
                     // The generated formal zip is read on each request; if it is absent, 4096 'z'
                     // bytes stand in for it.
                     const auto zip =
                         ReadFileBytes(data / "generated" / "mirror" / "formal" / "Interface.zip");
                     res.set_content(zip.value_or(std::string(4096, 'z')), "application/zip");
                 } else {
                     std::string body;
                     // The line is 34 bytes, repeated until at least 262,144 bytes: 7,711 lines,
                     // or 262,174 bytes.
                     while (body.size() < 256 * 1024)
                         body += "Zentavo stand-in fault body line.\n";
                     res.set_content(body, "text/plain");
                 }
                 faults.ApplyAfter(*mode, res);
             });
}

} // namespace

int Serve(const ServeOptions& options) {
    // Signals are taken by sigwait below; no thread may die of them, nor of a closed socket.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // The mask is set before any thread starts, so every server thread inherits it and only
    // sigwait receives these signals.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const fs::path data = fs::absolute(options.data);
    std::string error;
    // Seeding happens only when requested. Any start-up failure prints one line and returns 1.
    if (options.seed && !SeedDataFolder(data, options.sample, error)) {
        std::cerr << "zentavo-standin: " << error << "\n";
        return 1;
    }
    std::error_code ec;
    fs::create_directories(data / "addons", ec);
    auto consumer = LoadOrCreateConsumer(data / "consumer.txt", error);
    if (!consumer) {
        std::cerr << "zentavo-standin: " << error << "\n";
        return 1;
    }
    // Command-line values replace the loaded key, secret and app name field by field. Empty
    // options keep what was loaded.
    if (!options.consumerKey.empty())
        consumer->key = options.consumerKey;
    if (!options.consumerSecret.empty())
        consumer->secret = options.consumerSecret;
    if (!options.appName.empty())
        consumer->appName = options.appName;
    if (!EnsureTlsCertificate(data / "tls", error)) {
        std::cerr << "zentavo-standin: " << error << "\n";
        return 1;
    }
    const fs::path certFile = data / "tls" / "cert.pem";
    const fs::path keyFile = data / "tls" / "key.pem";

    Host hosts[] = {{"maker", {}, 0, {}, {}},
                    {"api", {}, 0, {}, {}},
                    {"api-tls", {}, 0, {}, {}},
                    {"content", {}, 0, {}, {}},
                    {"web", {}, 0, {}, {}}};
    for (std::size_t i = 0; i < std::size(hosts); ++i) {
        Host& h = hosts[i];
        const bool tls = std::string(h.name) == "api-tls";
        // Only api-tls uses TLS, with the certificate ensured above.
        if (tls)
            h.server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
        else
            h.server = std::make_unique<httplib::Server>();
        if (!h.server->is_valid()) {
            std::cerr << "zentavo-standin: cannot set up the " << h.name << " host\n";
            return 1;
        }
        // Every kept-alive connection holds a thread of its host while it stays open.
        h.server->new_task_queue = [] { return new httplib::ThreadPool(32); };
        // Answers go out at once instead of waiting for the client's delayed ACK, and a
        // client may keep its connection for as many requests as it likes, as real mirrors
        // allow: keep-alive is what a fast client relies on.
        h.server->set_tcp_nodelay(true);
        // 1u << 30 allows 1,073,741,824 requests on one connection.
        h.server->set_keep_alive_max_count(1u << 30);
        // Port 0 lets the system choose a port for each host. A base of 8000 gives maker 8000, api
        // 8001, api-tls 8002, content 8003 and web 8004.
        if (options.port == 0) {
            h.port = h.server->bind_to_any_port("127.0.0.1");
        } else {
            h.port = options.port + static_cast<int>(i);
            if (!h.server->bind_to_port("127.0.0.1", h.port))
                h.port = -1;
        }
        // This one check covers both a failed fixed bind (set to -1) and a failed any-port bind.
        if (h.port <= 0) {
            std::cerr << "zentavo-standin: cannot listen for the " << h.name << " host\n";
            return 1;
        }
        h.url = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(h.port);
    }

    FaultBoard faults{std::chrono::seconds(options.stallSeconds)};
    for (const auto& rule : options.faults)
        faults.Add(rule);
    faults.SetDelay(std::chrono::milliseconds(options.delayMs));
    RequestLog log;
    for (auto& h : hosts)
        h.site = std::make_unique<Site>(h.name, h.url, *h.server, faults, log);
    Site& makerSite = *hosts[0].site;

    // The maker's URLs (server list, update base, news and links) all hang off host 0's URL.
    MakerSite maker(data, hosts[0].url);
    ServerListVariant variant;
    // An unknown variant ends start-up before any accept loop runs.
    if (!ParseServerListVariant(options.serverList, variant)) {
        std::cerr << "zentavo-standin: unknown server list variant " << options.serverList << "\n";
        return 1;
    }
    maker.SetServerListVariant(variant);
    if (!options.updateVersion.empty())
        maker.SetUpdateVersion(options.updateVersion);
    std::string report;
    // Reload's result is not checked. Its report is printed line by line, and in quiet mode only
    // lines mentioning "left out" or "cannot" are kept.
    maker.Reload(report);
    std::istringstream reportLines(report);
    for (std::string line; std::getline(reportLines, line);) {
        if (!options.quiet || line.find("left out") != std::string::npos ||
            line.find("cannot") != std::string::npos)
            std::cerr << "zentavo-standin: " << line << "\n";
    }
    maker.Register(makerSite);
    RegisterFaultPaths(makerSite, faults, data);

    CloudService cloud(data, *consumer);
    cloud.SetDownloadRedirect(options.downloadRedirect);
    // The same API is served on both the plain and the TLS host.
    cloud.RegisterApi(*hosts[1].site);
    cloud.RegisterApi(*hosts[2].site);
    cloud.RegisterContent(*hosts[3].site);
    cloud.RegisterWeb(*hosts[4].site);
    // Admin routes go directly onto the maker's httplib server instead of through its Site.
    RegisterAdmin(*hosts[0].server, maker, cloud, faults, log);

    std::vector<std::thread> threads;
    for (auto& h : hosts)
        threads.emplace_back([&h] { h.server->listen_after_bind(); });
    // stop() only reaches a server whose accept loop runs.
    for (auto& h : hosts) {
        // The loop waits until every host accepts, so "ready" is printed only after all five are
        // serving.
        while (!h.server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const std::string env =
        "ZENTAVO_SERVERLIST_URL=" + maker.ServerListUrl() +
        "\nZENTAVO_UPDATE_BASE_URL=" + maker.UpdateBaseUrl() +
        "\nZENTAVO_CLOUD_API_URL=" + hosts[1].url + "\nZENTAVO_CLOUD_API_TLS_URL=" + hosts[2].url +
        "\nZENTAVO_CLOUD_CONTENT_URL=" + hosts[3].url + "\nZENTAVO_CLOUD_WEB_URL=" + hosts[4].url +
        "\nZENTAVO_CONSUMER_KEY=" + consumer->key +
        "\nZENTAVO_CONSUMER_SECRET=" + consumer->secret + "\nZENTAVO_CA_FILE=" + certFile.string() +
        "\nZENTAVO_NEWS_URL=" + maker.NewsUrl() + "\nZENTAVO_LOG_URL=" + maker.LogUrl() +
        "\nZENTAVO_DATABASE_URL=" + maker.LinkUrl("database.html") +
        "\nZENTAVO_GAMEZONE_URL=" + maker.LinkUrl("gamezone.html") +
        "\nZENTAVO_FORUM_URL=" + maker.LinkUrl("forum.html") +
        "\nZENTAVO_VELKIN_URL=" + maker.LinkUrl("velkin.html") +
        "\nZENTAVO_UPDATE_PUBLIC_KEY=" + maker.UpdatePublicKey() + "\n";
    const fs::path envFile = data / "standin.env";
    // The copy in the data folder is written without checking the result. Only a failure on the
    // requested envFile ends start-up.
    WriteFileBytes(envFile, env);
    if (!options.envFile.empty() && !WriteFileBytes(options.envFile, env)) {
        std::cerr << "zentavo-standin: cannot write " << options.envFile << "\n";
        return 1;
    }

    for (const auto& h : hosts)
        std::cout << h.name << " " << h.url << "\n";
    std::cout << "data " << data.string() << "\n";
    std::cout << "env " << envFile.string() << "\n";
    if (options.printEnv)
        std::cout << env;
    // std::endl flushes, so a parent reading stdout sees "ready" at once.
    std::cout << "ready" << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    if (!options.quiet)
        std::cerr << "zentavo-standin: stopping\n";
    // The order is faults, then every server, then the joins. Each thread's listen_after_bind
    // returns once its server has stopped.
    faults.Stop();
    for (auto& h : hosts)
        h.server->stop();
    for (auto& t : threads)
        t.join();
    return 0;
}

} // namespace zentavo::standin
