/*
 * Serves the maker site: server lists in several variants, one mirror per edition under /mirror/,
 * the update folder under /tools/zentavo/, and news and link pages from the data folder. Reload
 * builds every mirror catalog from DATA/addons/<edition> and the update folder from DATA/update,
 * then swaps both in under m_mutex. Handlers take shared_ptr snapshots, so a reload during a
 * request leaves that request's data alive. The update routes dereference Update() without a
 * check, so Reload must run before they are hit.
 */
#include "MakerSite.h"

#include "Faults.h"
#include "Site.h"
#include "Text.h"

#include <httplib.h>

#include <algorithm>

namespace zentavo::standin {

namespace fs = std::filesystem;

namespace {

// The plain "404 Not Found" page every unknown path of the maker site answers with.
void NotFound(httplib::Response& res) {
    SendErrorPage(res, 404, "Not Found");
}

} // namespace

// A known name sets out and returns true; anything else returns false and leaves out unchanged.
bool ParseServerListVariant(const std::string& text, ServerListVariant& out) {
    if (text == "full")
        out = ServerListVariant::Full;
    else if (text == "noexp")
        out = ServerListVariant::NoExp;
    else if (text == "broken")
        out = ServerListVariant::Broken;
    else if (text == "html")
        out = ServerListVariant::Html;
    else
        return false;
    return true;
}

MakerSite::MakerSite(fs::path data, std::string makerUrl)
    : m_data(std::move(data)), m_makerUrl(std::move(makerUrl)) {}

// Without a query: the program adds from= and version= itself, and a "&" in standin.env would
// end the line's assignment when a shell sources the file.
std::string MakerSite::NewsUrl() const {
    return m_makerUrl + "/news/index.html";
}

std::string MakerSite::LinkUrl(const std::string& page) const {
    return m_makerUrl + "/links/" + page;
}

bool MakerSite::Reload(std::string& report) {
    std::map<std::string, std::shared_ptr<const MirrorCatalog>> mirrors;
    bool ok = true;
    std::vector<fs::path> editions;
    std::error_code ec;
    // Because ec is passed, a missing addons folder gives no editions instead of throwing; sorting
    // keeps the report in name order.
    for (const auto& entry : fs::directory_iterator(m_data / "addons", ec)) {
        if (entry.is_directory())
            editions.push_back(entry.path());
    }
    std::sort(editions.begin(), editions.end());
    for (const auto& tree : editions) {
        const std::string edition = tree.filename().string();
        auto catalog = std::make_shared<MirrorCatalog>();
        std::string error;
        // A failed edition is reported and skipped while the others are still built. Since
        // m_mirrors is replaced wholesale below, any earlier catalog of that edition disappears
        // too.
        if (!BuildMirrorCatalog(tree, m_data / "generated" / "mirror" / edition, *catalog, error)) {
            report += "mirror " + edition + ": " + error + "\n";
            ok = false;
            continue;
        }
        report +=
            "mirror " + edition + ": " + std::to_string(catalog->addons.size()) + " add-ons\n";
        for (const auto& w : catalog->warnings)
            report += "mirror " + edition + ": left out " + w + "\n";
        mirrors[edition] = std::move(catalog);
    }

    // The version is copied under the lock, and the slow build runs without it, so requests are
    // meanwhile answered from the old data.
    std::string version;
    {
        std::lock_guard lock(m_mutex);
        version = m_updateVersion;
    }
    auto update = std::make_shared<UpdateFolder>(
        BuildUpdateFolder(m_data / "update", m_data / "generated" / "update",
                          UpdateBaseUrl() + "files/", version, m_signingKey));
    report += "update: version " + update->version + ", " +
              std::to_string(update->files.size() / 2) + " files\n";
    for (const auto& w : update->warnings)
        report += "update: " + w + "\n";

    // The mirrors and the update folder are replaced in one locked step. The return value reflects
    // mirror failures only, not update warnings.
    std::lock_guard lock(m_mutex);
    m_mirrors = std::move(mirrors);
    m_update = std::move(update);
    return ok;
}

void MakerSite::SetServerListVariant(ServerListVariant variant) {
    std::lock_guard lock(m_mutex);
    m_variant = variant;
}

// The version is stored before Reload reads it, and the rebuild's report is discarded.
void MakerSite::SetUpdateVersion(const std::string& version) {
    {
        std::lock_guard lock(m_mutex);
        m_updateVersion = version;
    }
    std::string report;
    Reload(report);
}

std::shared_ptr<const MirrorCatalog> MakerSite::Mirror(const std::string& mirrorName) const {
    // "formal-b" is the second formal mirror: same content, listed without a trailing "/".
    std::string edition = mirrorName;
    if (edition.ends_with("-b"))
        edition.resize(edition.size() - 2);
    std::lock_guard lock(m_mutex);
    const auto it = m_mirrors.find(edition);
    return it == m_mirrors.end() ? nullptr : it->second;
}

std::shared_ptr<const UpdateFolder> MakerSite::Update() const {
    std::lock_guard lock(m_mutex);
    return m_update;
}

// Html returns the 503 error page as the body, and the handler types it text/html. Broken leaves a
// client element open and never closes the root, while NoExp drops the exp section. The formal
// mirror is listed twice, the second time without a trailing slash.
std::string MakerSite::ServerListXml(ServerListVariant variant) const {
    if (variant == ServerListVariant::Html)
        return ErrorPage(503, "Service Unavailable");
    const std::string m = m_makerUrl;
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                      "<ZentavoSerList>\r\n"
                      "  <Client>\r\n"
                      "    <Server OnlinePath=\"" +
                      m +
                      "/client/\" />\r\n"
                      "  </Client>\r\n"
                      "  <Plugin>\r\n"
                      "    <KingSoft>\r\n"
                      "      <Server OnlinePath=\"" +
                      m +
                      "/mirror/formal/\" />\r\n"
                      "      <Server OnlinePath=\"" +
                      m +
                      "/mirror/formal-b\" />\r\n"
                      "    </KingSoft>\r\n";
    if (variant != ServerListVariant::NoExp) {
        xml += "    <KingSoft_exp>\r\n"
               "      <Server OnlinePath=\"" +
               m +
               "/mirror/exp\" />\r\n"
               "    </KingSoft_exp>\r\n";
    }
    xml += "  </Plugin>\r\n";
    if (variant == ServerListVariant::Broken)
        return xml + "  <Client>\r\n"; // cut short: the root is never closed
    return xml + "</ZentavoSerList>\r\n";
}

void MakerSite::Register(Site& site) {
    // The main list follows the variant set at run time, read under the lock; the -noexp and
    // -broken paths always give their fixed variant.
    site.Get("/ServerList.xml", [this](const httplib::Request&, httplib::Response& res) {
        ServerListVariant variant;
        {
            std::lock_guard lock(m_mutex);
            variant = m_variant;
        }
        res.set_content(ServerListXml(variant),
                        variant == ServerListVariant::Html ? "text/html" : "text/xml");
    });
    site.Get("/ServerList-noexp.xml", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(ServerListXml(ServerListVariant::NoExp), "text/xml");
    });
    site.Get("/ServerList-broken.xml", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(ServerListXml(ServerListVariant::Broken), "text/xml");
    });
    site.Get("/client/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("Zentavo client server\r\n", "text/plain");
    });

    site.Get(R"(/mirror/([^/]+)/Config\.ini)",
             [this](const httplib::Request& req, httplib::Response& res) {
                 const auto mirror = Mirror(req.matches[1]);
                 if (!mirror) {
                     NotFound(res);
                     return;
                 }
                 res.set_content(mirror->configIni, "text/plain");
             });
    site.Get(R"(/mirror/([^/]+)/Interface\.zip)", [this](const httplib::Request& req,
                                                         httplib::Response& res) {
        const auto mirror = Mirror(req.matches[1]);
        if (!mirror) {
            NotFound(res);
            return;
        }
        // In this case the package goes into res.body, which is the field that ApplyAfter's Drop,
        // Corrupt, Truncate and Slow modes read and rewrite.
        if (FaultPendingForThisRequest()) {
            res.set_content(mirror->interfaceZip, "application/zip");
            return;
        }
        // Served from the catalog's own bytes: a copy per request of a 400 MB
        // package would cost more than sending it.
        const std::size_t size = mirror->interfaceZip.size();
        res.set_content_provider(
            size, "application/zip",
            [mirror, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // At most 1 MiB goes out per call, and never past the end: with a 2.5 MiB package
                // and a request at offset 2 MiB, 0.5 MiB is written. The captured mirror keeps the
                // catalog alive even if Reload replaces it mid-transfer.
                const std::size_t chunk = std::min<std::size_t>({length, size - offset, 1u << 20});
                return sink.write(mirror->interfaceZip.data() + offset, chunk);
            });
    });
    site.Get(R"(/mirror/([^/]+)/Interface/(.+))",
             [this](const httplib::Request& req, httplib::Response& res) {
                 const auto mirror = Mirror(req.matches[1]);
                 // Clients on Chinese Windows send the path's GBK bytes as they are.
                 const auto text = RequestTextToUtf8(req.matches[2].str());
                 const auto rel = text ? SafeRelativePath(*text) : std::nullopt;
                 std::optional<std::string> bytes;
                 if (mirror && rel && fs::is_regular_file(mirror->tree / *rel))
                     bytes = ReadFileBytes(mirror->tree / *rel);
                 if (!bytes) {
                     NotFound(res);
                     return;
                 }
                 res.set_content(*bytes, "application/octet-stream");
             });

    site.Get("/tools/zentavo/update.xml", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(Update()->updateXml, "text/xml");
    });
    site.Get("/tools/zentavo/log.txt", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(Update()->log, "text/plain; charset=utf-8");
    });
    site.Get("/tools/zentavo/files/filelist.xml",
             [this](const httplib::Request&, httplib::Response& res) {
                 res.set_content(Update()->fileList, "text/xml");
             });
    site.Get("/tools/zentavo/files/filelist.xml.sig",
             [this](const httplib::Request&, httplib::Response& res) {
                 res.set_content(Update()->fileListSignature, "application/octet-stream");
             });
    site.Get(R"(/tools/zentavo/files/(.+))",
             [this](const httplib::Request& req, httplib::Response& res) {
                 const auto update = Update();
                 // The key is the path below files/ as requested; an unknown one gets 404.
                 const auto it = update->files.find(req.matches[1].str());
                 if (it == update->files.end()) {
                     NotFound(res);
                     return;
                 }
                 res.set_content(it->second, "application/octet-stream");
             });

    // News and link pages from DATA/site/news and DATA/site/links; "{{version}}" in a page
    // shows the version the program named in its query.
    site.Get(R"(/(news|links)/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[2].str();
        // A bare news/ or links/ serves that folder's index.html.
        if (name.empty())
            name = "index.html";
        const auto rel = SafeRelativePath(name);
        const fs::path file = rel ? m_data / "site" / req.matches[1].str() / *rel : fs::path();
        auto bytes = rel ? ReadFileBytes(file) : std::nullopt;
        if (!bytes) {
            NotFound(res);
            return;
        }
        const std::string marker = "{{version}}";
        // The query's version is HTML-escaped before it goes into the page; without that
        // parameter, the marker is simply removed.
        const std::string version = HtmlEscape(req.get_param_value("version"));
        // The search resumes after the inserted text, so a version containing the marker isn't
        // expanded again: "v{{version}}" with version=1.2 gives "v1.2".
        for (auto at = bytes->find(marker); at != std::string::npos;
             at = bytes->find(marker, at + version.size()))
            bytes->replace(at, marker.size(), version);
        // .txt, .png and .css get their own types; every other file is sent as UTF-8 HTML.
        const std::string ext = file.extension().string();
        res.set_content(*bytes, ext == ".txt"   ? "text/plain; charset=utf-8"
                                : ext == ".png" ? "image/png"
                                : ext == ".css" ? "text/css"
                                                : "text/html; charset=utf-8");
    });
}

} // namespace zentavo::standin
