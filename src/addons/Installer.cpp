#include "addons/Installer.h"

#include <fstream>
#include <system_error>

#include "addons/AddonConfig.h"
#include "addons/AddonPlacement.h"
#include "addons/Catalog.h"
#include "addons/InfoIni.h"
#include "addons/PathRules.h"
#include "addons/UpdateManager.h"
#include "addons/UpdateWorker.h"
#include "net/HttpClient.h"
#include "net/ZipArchiver.h"
#include "platform/FileIo.h"
#include "platform/FileOps.h"
#include "platform/WindowsPath.h"

namespace zentavo::addons {

namespace fs = std::filesystem;

namespace {

bool HttpOk(int result, const HttpClient& http) {
    return result == 0 && http.LastResponseCode() < 400;
}

// Forwards the package's progress to the manager and, once the size is announced, reserves
// the whole body at once: growing the string step by step would hold up to twice the
// package in memory while it is copied.
class PackageProgress final : public IXFerinfo {
public:
    PackageProgress(IXFerinfo& manager, std::string& body) : m_manager(manager), m_body(body) {}
    int OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                   std::int64_t ulNow) override {
        if (!m_reserved && dlTotal > 0) {
            m_reserved = true;
            try {
                m_body.reserve(static_cast<std::size_t>(dlTotal));
            } catch (const std::exception&) {
                // The body grows as it arrives instead.
            }
        }
        return m_manager.OnXferInfo(dlTotal, dlNow, ulTotal, ulNow);
    }

private:
    IXFerinfo& m_manager;
    std::string& m_body;
    bool m_reserved = false;
};

// A staged file needs no sync: it only counts once its whole add-on is moved into place.
bool WriteStagedFile(const fs::path& file, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

void MarkInstalled(RunContext& run, const std::string& name) {
    run.AddInstalled();
    run.EditCatalog([&](std::vector<AddonEntry>& catalog) {
        for (auto& entry : catalog) {
            if (entry.name == name)
                entry.state = AddonState::Installed;
        }
    });
    run.SendText(WM_ADDON_INSTALLED, name, 0);
}

} // namespace

bool InstallFullPackage(RunContext& run, const InstallPlan& plan, const AddonConfig& config) {
    const fs::path staging = run.WorkFolder();
    if (staging.empty())
        return false;
    const fs::path packageFile = staging / kPackageFileName;
    const fs::path unpacked = staging / kPackageFolderName;
    {
        std::string body;
        PackageProgress progress(run.Manager(), body);
        const int result = run.Http().Get(run.Mirror() + "Interface.zip", body, &progress);
        if (!HttpOk(result, run.Http()) || run.StopRequested())
            return false;
        if (!platform::SaveFileAtomic(packageFile, body))
            return false;
    } // the body is released before unpacking
    platform::DeleteTree(unpacked);
    // The package's entries ("Interface/<add-on>/...") end up below the game folder: the
    // path limit counts them from there, not from the work folder they pass through.
    UnzipOptions options;
    options.windowsDestination = platform::WindowsPathOf(run.GameFolder());
    const bool unpackedOk = Unzip(packageFile, unpacked, options);
    platform::DeleteTree(packageFile);
    if (!unpackedOk || run.StopRequested()) {
        platform::DeleteTree(unpacked);
        return false;
    }

    const fs::path addonFolder = run.AddonFolder();
    const PlacementFolders placement = PlacementFoldersOf(addonFolder);
    for (const auto& [name, files] : plan.set) {
        if (run.StopRequested())
            break;
        const fs::path source = unpacked / "Interface" / name;
        std::error_code ec;
        if (fs::is_directory(source, ec) && FindInfoIni(source))
            PlaceAddon(source, addonFolder / name, placement);
    }
    platform::DeleteTree(unpacked);

    // The states follow what the folder now holds, not what the package promised.
    const std::vector<AddonEntry> now =
        CompareWithLocal(config, ScanAddonFolder(addonFolder), run.UninstallList());
    std::vector<std::string> installed;
    run.EditCatalog([&](std::vector<AddonEntry>& catalog) {
        for (auto& entry : catalog) {
            for (const auto& fresh : now) {
                if (fresh.name != entry.name)
                    continue;
                if (fresh.state == AddonState::Installed && entry.state != AddonState::Installed &&
                    plan.set.count(entry.name))
                    installed.push_back(entry.name);
                entry.state = fresh.state;
            }
        }
    });
    for (const auto& name : installed) {
        run.AddInstalled();
        run.SendText(WM_ADDON_INSTALLED, name, 0);
    }
    return true;
}

void InstallFileByFile(RunContext& run, const InstallPlan& plan) {
    const fs::path work = run.WorkFolder();
    if (work.empty())
        return;
    const fs::path stagedRoot = work / kStagedAddonsFolderName;
    const fs::path addonFolder = run.AddonFolder();
    const PlacementFolders placement = PlacementFoldersOf(addonFolder);
    const int total = plan.fileCount;
    int done = 0;
    for (const auto& [name, files] : plan.set) {
        if (run.StopRequested())
            break;
        const fs::path staged = stagedRoot / name;
        platform::DeleteTree(staged); // left over from an interrupted run
        bool ok = true;
        for (const auto& record : files) {
            if (run.StopRequested()) {
                ok = false;
                break;
            }
            // A path outside the add-on's own folder is not part of it and is not fetched.
            const auto parts = AddonFileComponents(record.path, name);
            const auto target = parts ? ResolveInside(stagedRoot, *parts) : std::nullopt;
            if (ok && target) {
                HttpClient http;
                std::string body;
                const int result = http.Get(record.url, body, run.StopOnly());
                ok = HttpOk(result, http) && WriteStagedFile(*target, body);
            }
            ++done;
            run.SendText(WM_UPDATE_PROGRESS, record.title, PercentOf(done, total));
        }
        if (ok && PlaceAddon(staged, addonFolder / name, placement))
            MarkInstalled(run, name);
        else
            platform::DeleteTree(staged);
    }
    platform::DeleteTree(stagedRoot);
}

} // namespace zentavo::addons
