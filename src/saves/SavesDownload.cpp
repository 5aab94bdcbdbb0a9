#include "saves/SavesDownload.h"

#include <cstdint>
#include <system_error>
#include <thread>

#include "backup/BackupRestore.h"
#include "backup/RestoreUndo.h"
#include "backup/SafeUnpack.h"
#include "platform/DiskBudget.h"

namespace zentavo {

namespace fs = std::filesystem;

namespace {

// A player's saved add-ons are tens of megabytes packed. An archive above this could not be
// unpacked anyway (Unzip stops at 1 GiB unpacked, and deflate hardly ever makes data larger),
// so more is refused before it fills the disk.
constexpr std::uint64_t kMostSavedAddonsBytes = 1ull << 30;
// The saved list names each saved add-on in one short element: a few kilobytes.
constexpr std::uint64_t kMostSavedListBytes = 4 << 20;

} // namespace

SavedAddonList LoadSavedAddonList(ICloudStorage& cloud, IStatusSink& status,
                                  std::chrono::milliseconds pause) {
    SavedAddonList result;
    status.SetStatus("开始加载配置文件数据...");
    std::vector<CloudEntry> entries;
    if (!cloud.ListFolder("", entries)) {
        status.SetStatus("配置文件数据加载失败，可以等待1-2分钟之后重新尝试刷新。");
        return result;
    }
    result.listed = true;
    for (const auto& entry : entries) {
        if (entry.name != "Interface.xml")
            continue;
        std::this_thread::sleep_for(pause);
        std::string bytes;
        if (!cloud.DownloadFile(entry.path, bytes, kMostSavedListBytes, nullptr)) {
            status.SetStatus("配置文件获取失败！");
            continue;
        }
        for (auto& addon : ParseInterfaceXml(bytes))
            result.addons.push_back(std::move(addon));
        result.loaded = true;
        status.SetStatus("配置文件数据获取成功。");
    }
    return result;
}

SavesRestoreResult RestoreSingleAddons(ICloudStorage& cloud, const fs::path& addonFolder,
                                       const fs::path& stagingFolder, IStatusSink& status,
                                       IXFerinfo* progress, std::string* error,
                                       const fs::path& undoRoot) {
    const auto lock = LockGameFolderOf(addonFolder);
    if (!lock) {
        status.SetStatus(kGameFolderBusyText);
        if (error)
            *error = "another Zentavo operation is using the game folder " +
                     GameFolderOf(addonFolder).string();
        return SavesRestoreResult::Busy;
    }
    status.SetStatus("开始下载插件包...");
    const fs::path staging = stagingFolder / "Interface_.zip";
    std::error_code ec; // a missing folder fails the download below
    fs::create_directories(stagingFolder, ec);
    if (!cloud.DownloadToFile("Interface.zip", staging, kMostSavedAddonsBytes, progress)) {
        if (error)
            *error = cloud.LastDownloadLackedDiskRoom() ? platform::NoRoomText(stagingFolder)
                                                        : "the download failed";
        return SavesRestoreResult::DownloadFailed;
    }
    status.SetStatus("插件包下载成功。");
    status.SetStatus("开始解压插件包...");
    InstallReport report;
    UndoSnapshotTaker snapshots(undoRoot, [](const std::string&) { return kSavesUndoKey; });
    const bool installed = InstallDownloadedArchive(staging, addonFolder, EntrySelector(), report,
                                                    undoRoot.empty() ? nullptr : &snapshots);
    if (!installed) {
        if (error)
            *error = report.error;
        // A failed unpack is not followed by "插件安装完成。": nothing was installed.
        status.SetStatus("插件包解压失败！");
        return SavesRestoreResult::UnpackFailed;
    }
    status.SetStatus("插件安装完成。");
    return SavesRestoreResult::Installed;
}

RecoveryResult RecoverInterruptedSavesRestore(const fs::path& addonFolder) {
    return RecoverInterruptedInstall(addonFolder);
}

} // namespace zentavo
