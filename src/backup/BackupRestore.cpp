#include "backup/BackupRestore.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <vector>

#include "backup/RestoreUndo.h"
#include "platform/DiskBudget.h"

namespace zentavo {

namespace fs = std::filesystem;

namespace {

// A backup holds the settings files of one character, a few hundred kilobytes even for a
// player with many add-ons; this leaves room for hundreds of times that and still cannot fill
// a disk or keep a slow line busy for days.
constexpr std::uint64_t kMostBackupBytes = 256ull << 20;

std::vector<std::string> PartsOf(const std::string& text, const char* separators) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of(separators, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// An account folder name as the scan finds it: one real folder name.
bool IsAccountName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

} // namespace

EntryUse CharacterEntryUse(const UserDataBackup& backup, const std::string& name, bool isFolder) {
    std::string region = backup.region;
    std::replace(region.begin(), region.end(), '~', '\\');
    const std::vector<std::string> regionParts = PartsOf(region, "\\");
    if (std::any_of(regionParts.begin(), regionParts.end(),
                    [](const std::string& p) { return p.empty() || p == "." || p == ".."; }))
        return EntryUse::Ignore;

    const std::size_t slash = name.find('/');
    if (slash == std::string::npos || !IsAccountName(name.substr(0, slash)))
        return EntryUse::Ignore;
    const std::string rest = name.substr(slash + 1);
    if (!isFolder) {
        const std::string base = region + "/" + backup.server + "_" + backup.role;
        return rest == base + ".dat" || rest == base + ".dat.addon" ? EntryUse::Place
                                                                    : EntryUse::Ignore;
    }
    // "A/", "A/X\Y/" and the like: the account folder and the region's folders on the way.
    std::string folder = rest;
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    if (folder.empty())
        return EntryUse::PassOver;
    const std::vector<std::string> parts = PartsOf(folder, "/\\");
    const bool onTheWay = parts.size() <= regionParts.size() &&
                          std::equal(parts.begin(), parts.end(), regionParts.begin());
    return onTheWay ? EntryUse::PassOver : EntryUse::Ignore;
}

BackupRestoreResult RestoreBackup(ICloudStorage& cloud, const UserDataBackup& backup,
                                  const fs::path& userDataFolder, const fs::path& stagingFolder,
                                  IStatusSink& status, IXFerinfo* progress,
                                  BackupRestoreDetails* details, const fs::path& undoRoot) {
    BackupRestoreDetails local;
    BackupRestoreDetails& out = details ? *details : local;
    const auto lock = LockGameFolderOf(userDataFolder);
    if (!lock) {
        status.SetStatus(kGameFolderBusyText);
        out.error = "another Zentavo operation is using the game folder " +
                    GameFolderOf(userDataFolder).string();
        return BackupRestoreResult::Busy;
    }

    // BackupFromEntry lets through only plain file names; check again here, since the name
    // comes from the service and must not pick the staging file's folder.
    const fs::path name = fs::path(backup.name).filename();
    const bool plainName = !backup.name.empty() && name.string() == backup.name &&
                           backup.name != "." && backup.name != "..";
    const fs::path staging = stagingFolder / (plainName ? name : fs::path("restore.zip"));

    std::error_code ec; // a missing folder fails the download below
    fs::create_directories(stagingFolder, ec);
    status.SetStatus("开始下载配置文件...");
    if (!cloud.DownloadToFile(backup.path, staging, kMostBackupBytes, progress)) {
        status.SetStatus("下载配置文件失败！");
        out.error = cloud.LastDownloadLackedDiskRoom() ? platform::NoRoomText(stagingFolder)
                                                       : "the download failed";
        return BackupRestoreResult::DownloadFailed;
    }
    status.SetStatus("配置文件下载成功。");

    status.SetStatus("开始安装配置文件...");
    InstallReport report;
    const auto select = [&](const std::string& entry, bool isFolder) {
        return CharacterEntryUse(backup, entry, isFolder);
    };
    UndoSnapshotTaker snapshots(undoRoot, CharacterUndoKeyOfFile);
    bool installed = InstallDownloadedArchive(staging, userDataFolder, select, report,
                                              undoRoot.empty() ? nullptr : &snapshots);
    out.ignoredEntries = report.ignoredEntries;
    out.error = report.error;
    if (installed && report.placedFiles == 0) {
        // Nothing was changed; saying "installed" would hide that nothing was restored.
        installed = false;
        out.error = "the backup holds no settings files of " + backup.server + "_" + backup.role;
    }
    status.SetStatus(installed ? "配置文件安装成功。" : "配置文件安装失败！");
    return installed ? BackupRestoreResult::Installed : BackupRestoreResult::InstallFailed;
}

RecoveryResult RecoverInterruptedBackupRestore(const fs::path& userDataFolder) {
    return RecoverInterruptedInstall(userDataFolder);
}

} // namespace zentavo
