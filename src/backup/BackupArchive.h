#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "backup/UserDataScan.h"

namespace zentavo {

// The remote name of an item's backup, "<region>_<server>_<role>.zip" with every "\" of a
// nested region turned into "~". The account is not part of it, so the same character
// under two accounts shares one backup.
std::string BackupRemoteName(const UserDataItem& item);

// The folder entry that starts every entry of the archive: "<account>/<region>/", the
// region's own "\" kept.
std::string BackupEntryFolder(const UserDataItem& item);

// The region as the lists show it: every "\" (upload list) or "~" (download list) as "/".
std::string RegionShownFromLocal(const std::string& region);
std::string RegionShownFromRemote(const std::string& region);

// Packs the folder entry and the given settings files into a new archive. False when the
// archive cannot be created, the folder entry cannot be added, any file fails to be added
// (a half-written entry must not travel as a good backup) or no file was given.
bool PackBackup(const UserDataItem& item, const std::vector<std::filesystem::path>& files,
                const std::filesystem::path& archive);

// A path for a temporary archive in the staging folder (created when missing), named after
// the current time in seconds; a number is added while that name is taken.
std::filesystem::path NewTemporaryArchivePath(const std::filesystem::path& stagingFolder);

} // namespace zentavo
