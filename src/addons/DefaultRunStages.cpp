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

    // The decoded text (UTF-8) of the mirror's Config.ini.
    std::optional<std::string> DownloadAddonConfig(RunContext& run) override {
        const std::string& mirror = run.Mirror();
        if (mirror.empty())
            return std::nullopt;
        std::string bytes;
        const int result =
            run.Http().Get(mirror + "Config.ini", bytes, kMostConfigIniBytes, run.StopOnly());
        if (result != 0 || run.Http().LastResponseCode() >= 400 ||
            bytes.find(kConfigMarker) == std::string::npos)
            return std::nullopt;
        std::string text = platform::DecodeGameText(bytes);
        if (!AddonConfig::ParseText(text))
            return std::nullopt;
        run.KeepConfigBytes(std::move(bytes));
        return text;
    }

    void BuildCatalog(RunContext& run, const std::string& config) override {
        const auto parsed = AddonConfig::ParseText(config);
        const auto addonFolder = run.AddonFolder();
        if (!parsed || addonFolder.empty())
            return;
        CarryOutDeleteList(*parsed, addonFolder);
        run.SetCatalog(
            CompareWithLocal(*parsed, ScanAddonFolder(addonFolder), run.UninstallList()));
    }

    std::uintptr_t Install(RunContext& run, const std::string& config) override {
        const auto parsed = AddonConfig::ParseText(config);
        if (!parsed)
            return kDoneNothingToInstall;
        const std::vector<AddonEntry> catalog = run.Manager().CatalogSnapshot();
        const InstallPlan plan = BuildInstallSet(*parsed, catalog, run.Selection(), run.Mirror());
        if (plan.set.empty())
            return kDoneNothingToInstall;
        run.Send(WM_INSTALL_START);
        const bool filesOnly = catalog.size() - plan.set.size() > kMostLeftOutForPackage;
        if (filesOnly || !InstallFullPackage(run, plan, *parsed))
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
