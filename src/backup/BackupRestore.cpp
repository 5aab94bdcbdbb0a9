#include "backup/BackupRestore.h"

#include "backup/SafeUnpack.h"

namespace zentavo {

namespace fs = std::filesystem;

BackupRestoreResult RestoreBackup(ICloudStorage& cloud, const UserDataBackup& backup,
                                  const fs::path& userDataFolder, const fs::path& stagingFolder,
                                  IStatusSink& status, IXFerinfo* progress, std::string* error) {
    status.SetStatus("开始下载配置文件...");
    std::string bytes;
    if (!cloud.DownloadFile(backup.path, bytes, progress)) {
        status.SetStatus("下载配置文件失败！");
        if (error)
            *error = "the download failed";
        return BackupRestoreResult::DownloadFailed;
    }
    status.SetStatus("配置文件下载成功。");

    // BackupFromEntry lets through only plain file names; check again here, since the name
    // comes from the service and must not pick the staging file's folder.
    const fs::path name = fs::path(backup.name).filename();
    const bool plainName = !backup.name.empty() && name.string() == backup.name &&
                           backup.name != "." && backup.name != "..";
    const fs::path staging = stagingFolder / (plainName ? name : fs::path("restore.zip"));

    status.SetStatus("开始安装配置文件...");
    const bool installed = InstallDownloadedArchive(bytes, staging, userDataFolder, error);
    status.SetStatus(installed ? "配置文件安装成功。" : "配置文件安装失败！");
    return installed ? BackupRestoreResult::Installed : BackupRestoreResult::InstallFailed;
}

} // namespace zentavo
