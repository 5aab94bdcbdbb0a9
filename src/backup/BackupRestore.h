#pragma once

#include <filesystem>

#include "backup/BackupList.h"
#include "backup/CloudStorage.h"
#include "backup/StatusSink.h"
#include "net/XferInfo.h"

namespace zentavo {

enum class BackupRestoreResult {
    DownloadFailed, // "下载配置文件失败！"; nothing was written
    InstallFailed,  // "配置文件安装失败！"; the user-data folder is as it was
    Installed,      // "配置文件安装成功。"
};

// Downloads the backup into a staging file named after it, installs its settings files into
// the user-data folder (see InstallArchive: nothing outside it is written, and a failure puts
// back what it replaced) and deletes the staging file.
BackupRestoreResult RestoreBackup(ICloudStorage& cloud, const UserDataBackup& backup,
                                  const std::filesystem::path& userDataFolder,
                                  const std::filesystem::path& stagingFolder, IStatusSink& status,
                                  IXFerinfo* progress, std::string* error = nullptr);

} // namespace zentavo
