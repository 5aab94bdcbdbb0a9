#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backup/CloudStorage.h"
#include "backup/StatusSink.h"
#include "cloud/CloudEntry.h"

namespace zentavo {

// One backup in the cloud folder, read back from its remote name
// "<region>_<server>_<role>.zip" (region with "~" where the game has "\").
struct UserDataBackup {
    std::string name;
    std::string path; // remote path, used to download and delete
    std::string region;
    std::string server;
    std::string role;
    std::string time; // the service's modify time, shown unchanged
};

// The backup an entry of the listing stands for: a file (type other than "folder") whose
// whole name matches "([^_]+)_([^_]+)_([^_]+)\.zip", case-sensitively, and that is a plain
// file name (no "/" or "\", which no file at the top of the folder can have).
std::optional<UserDataBackup> BackupFromEntry(const CloudEntry& entry);

// The backups among the entries, in listing order.
std::vector<UserDataBackup> BackupsOf(const std::vector<CloudEntry>& entries);

// Lists the top of the cloud folder and keeps the backups. nullopt when the listing fails.
// Says "开始加载配置文件数据..." then "配置文件数据加载完成。" or "配置文件数据加载失败！".
std::optional<std::vector<UserDataBackup>> LoadBackupList(ICloudStorage& cloud,
                                                          IStatusSink& status);

// Deletes a backup from the cloud folder ("开始删除配置文件..." then "删除配置文件成功。"
// or "删除配置文件失败！"). True when the request went through; the service's refusal is
// not seen here.
bool DeleteBackup(ICloudStorage& cloud, const UserDataBackup& backup, IStatusSink& status);

} // namespace zentavo
