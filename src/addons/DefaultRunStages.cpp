#include <optional>
#include <string>

#include "addons/RunStages.h"
#include "addons/UpdateWorker.h"
#include "net/HttpClient.h"
#include "platform/BuildSettings.h"

namespace zentavo::addons {

namespace {

// The root element's name must occur in the downloaded bytes; an HTTP error page lacks it.
constexpr std::string_view kServerListRoot = "ZentavoSerList";

// Downloads ServerList.xml. nullopt when the address is not configured, the transfer failed
// or the bytes are not a server list.
std::optional<std::string> FetchServerList(RunContext& run) {
    const std::string url = platform::GetBuildSetting(platform::BuildSetting::ServerListUrl);
    if (url.empty())
        return std::nullopt;
    std::string bytes;
    const int result = run.Http().Get(url, bytes, run.StopOnly());
    if (result != 0 || bytes.find(kServerListRoot) == std::string::npos)
        return std::nullopt;
    return bytes;
}

// The program's own stages. Reading the server list's entries, the configuration download,
// the comparison and the installation are not built yet: until they are, a run fetches the
// server list and then ends as a failed one, never as a success.
class DefaultRunStages final : public IRunStages {
public:
    bool ReadServerList(RunContext& run) override {
        if (!FetchServerList(run))
            return false;
        // The entries are not read from the bytes yet, so the lists stay incomplete.
        return run.Servers().Complete();
    }

    std::optional<std::string> DownloadAddonConfig(RunContext&) override { return std::nullopt; }

    void BuildCatalog(RunContext&, const std::string&) override {}

    std::uintptr_t Install(RunContext&, const std::string&) override {
        return kDoneNothingToInstall;
    }
};

} // namespace

std::unique_ptr<IRunStages> MakeDefaultRunStages() {
    return std::make_unique<DefaultRunStages>();
}

} // namespace zentavo::addons
