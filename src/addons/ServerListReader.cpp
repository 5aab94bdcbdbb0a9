#include "addons/ServerListReader.h"

#include <curl/curl.h>
#include <pugixml.hpp>

#include <string>

#include "addons/UpdateWorker.h"
#include "net/HttpClient.h"
#include "platform/BuildSettings.h"

namespace zentavo::addons {

namespace {

// The root element's name must occur in the downloaded bytes; an HTTP error page lacks it.
constexpr std::string_view kRootName = "ZentavoSerList";
constexpr int kAttempts = 3;
// The real list names a few dozen servers in a few kilobytes; a list far beyond this is no
// server list, and its parse would take several times its size in memory.
constexpr std::uint64_t kMostServerListBytes = 4 << 20;

void Append(const pugi::xml_document& doc, const char* xpath, std::vector<std::string>& to) {
    for (const auto& node : doc.select_nodes(xpath))
        to.emplace_back(node.attribute().value());
}

} // namespace

std::optional<ServerLists> ParseServerList(std::string_view bytes) {
    pugi::xml_document doc;
    if (!doc.load_buffer(bytes.data(), bytes.size()))
        return std::nullopt;
    ServerLists lists;
    Append(doc, "/ZentavoSerList/Client/Server/@OnlinePath", lists.clients);
    Append(doc, "/ZentavoSerList/Plugin/KingSoft/Server/@OnlinePath", lists.formalMirrors);
    Append(doc, "/ZentavoSerList/Plugin/KingSoft_exp/Server/@OnlinePath", lists.expMirrors);
    return lists;
}

bool ReadServerList(RunContext& run) {
    const std::string url = platform::GetBuildSetting(platform::BuildSetting::ServerListUrl);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (run.StopRequested())
            return false;
        const bool last = attempt == kAttempts;
        std::string bytes;
        const int result = run.Http().Get(url, bytes, kMostServerListBytes, run.StopOnly());
        if (result != 0 || bytes.find(kRootName) == std::string::npos) {
            if (last) {
                run.ShowMessage(std::string(kServerListFailedText) +
                                    curl_easy_strerror(static_cast<CURLcode>(result)),
                                kErrorCaption);
                return false;
            }
            // What arrived is parsed all the same; an earlier attempt's entries stay.
        }
        const auto lists = ParseServerList(bytes);
        if (!lists) {
            if (last) {
                run.ShowMessage(kServerListUnparsedText, kErrorCaption);
                return false;
            }
            continue;
        }
        run.AddServers(*lists);
        if (run.Servers().Complete())
            return true;
    }
    return false;
}

} // namespace zentavo::addons
