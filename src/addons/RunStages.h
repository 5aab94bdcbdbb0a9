#pragma once

#include <memory>
#include <optional>
#include <string>

#include "addons/AddonConfig.h"
#include "addons/RunMessages.h"

namespace zentavo::addons {

class RunContext;

// The stages of one catalog run. UpdateWorker calls them in this order, sends the stage
// messages between them and ends the run as failed when a stage says so; a stage sends only
// what it alone knows (download progress, installed add-ons, WM_INSTALL_START).
class IRunStages {
public:
    virtual ~IRunStages() = default;

    // Stage 1: reads ServerList.xml and adds its entries with RunContext::AddServers. False
    // when no complete server list could be had.
    virtual bool ReadServerList(RunContext& run) = 0;

    // Stage 2: downloads Config.ini from the run's mirror and returns it parsed; the later
    // stages go by this one parse. nullopt when the download failed, is an error page or does
    // not parse.
    virtual std::optional<AddonConfig> DownloadAddonConfig(RunContext& run) = 0;

    // Stage 3: carries out the configuration's deletion list, scans the add-on folder and
    // fills the catalog by comparison (RunContext::SetCatalog).
    virtual void BuildCatalog(RunContext& run, const AddonConfig& config) = 0;

    // Stage 4 (install runs only): installs what the run takes. Returns
    // kDoneNothingToInstall or kDoneInstalled for WM_UPDATE_DONE.
    virtual std::uintptr_t Install(RunContext& run, const AddonConfig& config) = 0;
};

// The program's own stages.
std::unique_ptr<IRunStages> MakeDefaultRunStages();

} // namespace zentavo::addons
