#include <optional>
#include <string>

#include "addons/AddonConfig.h"
#include "addons/Catalog.h"
#include "addons/InstallSet.h"
#include "addons/Installer.h"
#include "addons/RunStages.h"
#include "addons/ServerListReader.h"
#include "addons/UpdateManager.h"
#include "addons/UpdateWorker.h"
#include "net/HttpClient.h"
#include "platform/Codec.h"

namespace zentavo::addons {

namespace {

// A configuration must name its catalog section; an HTTP error page does not.
constexpr std::string_view kConfigMarker = "interface";
// With more add-ons than this outside the install set, the full package would bring too much
// that is not wanted: the add-ons are fetched one file at a time instead.
constexpr std::size_t kMostLeftOutForPackage = 6;

class DefaultRunStages final : public IRunStages {
public:
    bool ReadServerList(RunContext& run) override { return addons::ReadServerList(run); }

    // The mirror's Config.ini, parsed. Neither the bytes nor their decoded text outlive this
    // stage: only the parse is kept, and the bytes' digest for the choice of another mirror.
    std::optional<AddonConfig> DownloadAddonConfig(RunContext& run) override {
        const std::string& mirror = run.Mirror();
        if (mirror.empty())
            return std::nullopt;
        std::string bytes;
        const int result =
            run.Http().Get(mirror + "Config.ini", bytes, kMostConfigIniBytes, run.StopOnly());
        if (!run.Http().Delivered(result) || bytes.find(kConfigMarker) == std::string::npos)
            return std::nullopt;
        run.KeepConfigBytes(bytes);
        std::optional<AddonConfig> parsed;
        {
            const std::string text = platform::DecodeGameText(bytes);
            std::string().swap(bytes);
            parsed = AddonConfig::ParseText(text);
        }
        return parsed;
    }

    void BuildCatalog(RunContext& run, const AddonConfig& config) override {
        const auto addonFolder = run.AddonFolder();
        if (addonFolder.empty())
            return;
        CarryOutDeleteList(config, addonFolder);
        run.SetCatalog(CompareWithLocal(config, ScanAddonFolder(addonFolder), run.UninstallList()));
    }

    std::uintptr_t Install(RunContext& run, const AddonConfig& config) override {
        const std::vector<AddonEntry> catalog = run.Manager().CatalogSnapshot();
        const InstallPlan plan = BuildInstallSet(config, catalog, run.Selection(), run.Mirror());
        if (plan.set.empty())
            return kDoneNothingToInstall;
        run.Send(WM_INSTALL_START);
        const bool filesOnly = catalog.size() - plan.set.size() > kMostLeftOutForPackage;
        if (filesOnly || !InstallFullPackage(run, plan, config))
            InstallFileByFile(run, plan);
        run.EditCatalog([](std::vector<AddonEntry>& entries) { SortByState(entries); });
        return kDoneInstalled;
    }
};

} // namespace

std::unique_ptr<IRunStages> MakeDefaultRunStages() {
    return std::make_unique<DefaultRunStages>();
}

} // namespace zentavo::addons
