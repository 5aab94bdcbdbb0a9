/*
 * Turns the cloud folder's listing into the backups it holds and wraps the list and delete calls
 * with status messages. BackupFromEntry rejects folders and names that hold "/", "\" or NUL, then
 * splits the rest of the name into region, server and role. BackupsOf keeps the accepted entries
 * in listing order. LoadBackupList lists the top of the folder and reports its steps through the
 * status sink. DeleteBackup removes a backup by its remote path.
 */
#include "backup/BackupList.h"

#include <string_view>

namespace zentavo {

namespace {

// The three groups of "([^_]+)_([^_]+)_([^_]+)\.zip" matched against the whole name, written
// out by hand: the name comes from the network, and std::regex recurses once per character
// and overflows the stack on a long one.
bool SplitBackupName(std::string_view name, std::string& region, std::string& server,
                     std::string& role) {
    static constexpr std::string_view kSuffix = ".zip";
    // A name shorter than ".zip" or not ending in it exactly, with case kept, is not a backup.
    if (name.size() < kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
        return false;
    const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
    const auto first = stem.find('_');
    if (first == std::string_view::npos)
        return false;
    const auto second = stem.find('_', first + 1);
    // The stem must hold exactly two underscores, since a third one could not belong to any of the
    // three groups.
    if (second == std::string_view::npos || stem.find('_', second + 1) != std::string_view::npos)
        return false;
    // Each group needs at least one character, so "_a_b.zip", "a__b.zip" and "a_b_.zip" fail. For
    // "eu_s1_hero.zip" the stem is "eu_s1_hero" with first 2 and second 5, which gives "eu", "s1"
    // and "hero".
    if (first == 0 || second == first + 1 || second + 1 == stem.size())
        return false;
    region = stem.substr(0, first);
    server = stem.substr(first + 1, second - first - 1);
    role = stem.substr(second + 1);
    return true;
}

} // namespace

std::optional<UserDataBackup> BackupFromEntry(const CloudEntry& entry) {
    if (entry.type == "folder")
        return std::nullopt;
    // The name becomes the staging file's name when the backup is restored.
    if (entry.name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return std::nullopt;
    // Region, server and role start empty and are filled only by a successful split; on failure
    // the whole entry is dropped.
    UserDataBackup backup{entry.name, entry.path, {}, {}, {}, entry.modifyTime};
    if (!SplitBackupName(entry.name, backup.region, backup.server, backup.role))
        return std::nullopt;
    return backup;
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
    // On failure the caller gets nullopt rather than an empty list, so "no backups" and "listing
    // failed" stay apart.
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
    // Deletes by the remote path from the listing, not by the name.
    const bool deleted = cloud.DeleteEntry(backup.path);
    status.SetStatus(deleted ? "删除配置文件成功。" : "删除配置文件失败！");
    return deleted;
}

} // namespace zentavo
