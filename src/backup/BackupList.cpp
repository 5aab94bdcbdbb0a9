#include "backup/BackupList.h"

#include <regex>

namespace zentavo {

std::optional<UserDataBackup> BackupFromEntry(const CloudEntry& entry) {
    static const std::regex pattern(R"(([^_]+)_([^_]+)_([^_]+)\.zip)", std::regex::ECMAScript);
    if (entry.type == "folder")
        return std::nullopt;
    // The name becomes the staging file's name when the backup is restored.
    if (entry.name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return std::nullopt;
    std::smatch m;
    if (!std::regex_match(entry.name, m, pattern))
        return std::nullopt;
    return UserDataBackup{entry.name, entry.path, m[1], m[2], m[3], entry.modifyTime};
}

std::vector<UserDataBackup> BackupsOf(const std::vector<CloudEntry>& entries) {
    std::vector<UserDataBackup> backups;
    for (const auto& entry : entries) {
        if (auto backup = BackupFromEntry(entry))
            backups.push_back(std::move(*backup));
    }
    return backups;
}

std::optional<std::vector<UserDataBackup>> LoadBackupList(ICloudStorage& cloud,
                                                          IStatusSink& status) {
    status.SetStatus("开始加载配置文件数据...");
    std::vector<CloudEntry> entries;
    if (!cloud.ListFolder("", entries)) {
        status.SetStatus("配置文件数据加载失败！");
        return std::nullopt;
    }
    auto backups = BackupsOf(entries);
    status.SetStatus("配置文件数据加载完成。");
    return backups;
}

bool DeleteBackup(ICloudStorage& cloud, const UserDataBackup& backup, IStatusSink& status) {
    status.SetStatus("开始删除配置文件...");
    const bool deleted = cloud.DeleteEntry(backup.path);
    status.SetStatus(deleted ? "删除配置文件成功。" : "删除配置文件失败！");
    return deleted;
}

} // namespace zentavo
