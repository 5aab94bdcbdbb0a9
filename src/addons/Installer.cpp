#include "addons/Installer.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "addons/AddonConfig.h"
#include "addons/AddonPlacement.h"
#include "addons/AddonRollback.h"
#include "addons/Catalog.h"
#include "addons/InfoIni.h"
#include "addons/MirrorUrl.h"
#include "addons/UpdateManager.h"
#include "addons/UpdateWorker.h"
#include "net/HttpClient.h"
#include "net/ZipArchiver.h"
#include "platform/DiskBudget.h"
#include "platform/FileIo.h"
#include "platform/FileOps.h"
#include "platform/WindowsNames.h"
#include "platform/WindowsPath.h"

namespace zentavo::addons {

namespace fs = std::filesystem;

namespace {

// Bound of what a mirror may send for the package: far above any real package, low enough
// that a broken or hostile mirror cannot fill the disk.
constexpr std::uint64_t kMostPackageBytes = 4ull << 30;

// The progress line that says why the run goes on file by file instead of with the package.
std::string PackageFallbackText(std::optional<UnzipFailure> refused) {
    constexpr const char* kThen = "，改为逐个下载插件文件";
    if (!refused)
        return std::string("插件安装包下载失败") + kThen;
    std::string why;
    switch (*refused) {
    case UnzipFailure::TooManyEntries:
        why = "条目超过 " + std::to_string(kMaxUnzipEntries) + " 个";
        break;
    case UnzipFailure::TooLarge:
        why = "解压后超过 " + std::to_string(kMaxUnzipBytes >> 20) + " MB";
        break;
    case UnzipFailure::TooCompressed:
        why = "解压后超过自身大小的 " + std::to_string(kMaxUnzipRatio) + " 倍";
        break;
    case UnzipFailure::NoSpace:
        why = "磁盘空间不足";
        break;
    case UnzipFailure::BadName:
        why = "含有不安全的文件名";
        break;
    case UnzipFailure::PathTooLong:
        why = "路径超过 Windows 的长度限制";
        break;
    case UnzipFailure::CannotWrite:
        why = "文件无法写入";
        break;
    default:
        why = "安装包已损坏";
        break;
    }
    return "插件安装包无法使用（" + why + "）" + kThen;
}

// Downloads `url` (made from the run's first mirror) into `file`; when the mirror fails it,
// once more from the mirror the run moves to (MirrorAfterFailure), if any. A body that would
// cross the disk's reserve throws platform::NoDiskRoom (its file removed): another mirror
// would send the same.
bool FetchWithFailover(RunContext& run, HttpClient& http, const std::string& url,
                       const std::string& firstMirror, const fs::path& file, std::uint64_t maxBytes,
                       IXFerinfo* progress) {
    std::string mirror = run.ActiveMirror();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int result =
            http.GetToFile(OnMirror(url, firstMirror, mirror), file, maxBytes, progress);
        if (http.Delivered(result))
            return true;
        if (http.LastLackedDiskRoom()) {
            platform::DeleteTree(file);
            throw platform::NoDiskRoom(file.parent_path());
        }
        if (run.StopRequested() || attempt > 0)
            break;
        const std::optional<std::string> next = run.MirrorAfterFailure(mirror);
        if (!next)
            break;
        mirror = *next;
    }
    std::error_code ec;
    fs::remove(file, ec); // an error page is no add-on file
    return false;
}

} // namespace

bool InstallFullPackage(RunContext& run, const InstallPlan& plan, const AddonConfig& config) {
    const fs::path staging = run.WorkFolder();
    if (staging.empty())
        return false;
    const fs::path packageFile = staging / kPackageFileName;
    const fs::path unpacked = staging / kPackageFolderName;
    // Streamed to the staging file as it arrives: the package is never held in memory, and
    // the file is not synced, as it is unpacked and deleted at once.
    const std::string firstMirror = run.ActiveMirror();
    const bool fetched =
        FetchWithFailover(run, run.Http(), firstMirror + "Interface.zip", firstMirror, packageFile,
                          kMostPackageBytes, run.PackageProgress());
    {
        // The package's time now counts among the bytes that have arrived.
        std::error_code ec;
        const std::uintmax_t size = fetched ? fs::file_size(packageFile, ec) : 0;
        run.TimeLimit().SetUnderWay(0);
        run.TimeLimit().AddArrived(ec ? 0 : size);
    }
    if (!fetched || run.StopRequested()) {
        platform::DeleteTree(packageFile);
        if (!run.StopRequested())
            run.SendText(WM_UPDATE_PROGRESS, PackageFallbackText(std::nullopt), 0);
        return false;
    }
    platform::DeleteTree(unpacked);
    // The package's entries ("Interface/<add-on>/...") end up below the game folder: the
    // path limit counts them from there, not from the work folder they pass through.
    UnzipOptions options;
    options.windowsDestination = platform::WindowsPathOf(run.GameFolder());
    UnzipFailure refused = UnzipFailure::None;
    const bool unpackedOk = Unzip(packageFile, unpacked, options, refused);
    platform::DeleteTree(packageFile);
    if (!unpackedOk || run.StopRequested()) {
        platform::DeleteTree(unpacked);
        // Files one by one would need the same room.
        if (!unpackedOk && refused == UnzipFailure::NoSpace)
            throw platform::NoDiskRoom(unpacked);
        if (!unpackedOk && !run.StopRequested())
            run.SendText(WM_UPDATE_PROGRESS, PackageFallbackText(refused), 0);
        return false;
    }

    const fs::path addonFolder = run.AddonFolder();
    struct Placement {
        std::string name;
        fs::path source;
        PlacementTarget target;
    };
    std::vector<Placement> placements;
    std::vector<fs::path> sources;
    for (const auto& [name, files] : plan.set) {
        const std::optional<fs::path> source =
            platform::FindEntryIgnoringCase(unpacked / "Interface", name);
        std::error_code ec;
        if (!source || !fs::is_directory(*source, ec) || !FindInfoIni(*source))
            continue;
        // An add-on that cannot be placed stays as it was; the scan below tells.
        if (auto target = PlacementTargetOf(addonFolder, name)) {
            sources.push_back(*source);
            placements.push_back({name, *source, std::move(*target)});
        }
    }
    // Placed on another file system, the add-ons are copied: either all of them fit above its
    // reserve or the game's folder is left as it was.
    if (!platform::HasRoomToMove(sources, addonFolder)) {
        platform::DeleteTree(unpacked);
        throw platform::NoDiskRoom(addonFolder);
    }
    const fs::path rollback =
        RollbackFolderOf(run.Manager().Context().GetStagingFolder(), run.Edition());
    for (const auto& placement : placements) {
        if (run.StopRequested())
            break;
        PlaceAndKeep(placement.source, placement.target, placement.name, rollback);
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

} // namespace zentavo::addons
