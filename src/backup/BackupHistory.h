#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/BackupList.h"
#include "backup/CloudStorage.h"
#include "cloud/CloudEntry.h"

namespace zentavo {

// Before an upload replaces a backup in the cloud folder, the copy it replaces is kept as
// "history/<backup name without .zip>/<UTC time YYYYMMDD-HHMMSS>.zip" in the same folder:
// the service has no copy or move, so the copy is downloaded into the staging folder and
// uploaded again under that name. The newest kBackupVersionsKept per backup are kept. The
// listing of backups skips folders, so the history never shows up among them.

inline constexpr std::size_t kBackupVersionsKept = 5;
inline constexpr const char* kHistoryFolder = "history";

// One kept version of a backup.
struct BackupVersion {
    std::string time;       // "YYYYMMDD-HHMMSS", the UTC time it was kept
    std::uint64_t size = 0; // bytes, as the service lists them
    std::string path;       // the remote path, to download or delete it
};

// "history/<name without .zip>"; empty for a name that is not a listed backup's.
std::string HistoryFolderOf(const std::string& backupName);

// The time text of a kept version's entry: a file named exactly "YYYYMMDD-HHMMSS.zip"
// (digits, a plausible date and time); nullopt for anything else, which is left alone.
std::optional<std::string> VersionTimeOf(const CloudEntry& entry);

// "YYYYMMDD-HHMMSS" of `when` in UTC.
std::string VersionTimeText(std::time_t when);

// The kept versions of the backup, oldest first. A backup never kept has none (its folder,
// or the history folder, does not exist). nullopt when a listing fails.
std::optional<std::vector<BackupVersion>> ListBackupVersions(ICloudStorage& cloud,
                                                             const std::string& backupName);

// The backup a kept version stands for, to restore through RestoreBackup: the backup's
// name (and so its character and staging file name) with the version's path.
std::optional<UserDataBackup> VersionBackup(const std::string& backupName,
                                            const BackupVersion& version);

enum class KeepResult {
    NothingToKeep, // no backup of that name in the cloud folder
    Kept,          // the previous copy is in the history, confirmed by the service
    Failed,        // the listing, the download or the upload failed: replace nothing
};

// Keeps the cloud folder's current backup `backupName` in its history before an upload
// replaces it. `topListing` is the listing of the top of the cloud folder just made. The
// copy passes through a temporary file in `stagingFolder` (at most kMostBackupBytes, within
// the disk's reserve), deleted whatever happens. A version already kept in the same second
// is not overwritten: the keeping waits for the next second. `now` gives the time (tests).
// On failure `error` says why.
KeepResult KeepPreviousBackup(ICloudStorage& cloud, const std::string& backupName,
                              const std::vector<CloudEntry>& topListing,
                              const std::filesystem::path& stagingFolder, std::string& error,
                              const std::function<std::time_t()>& now = nullptr);

// Deletes the oldest kept versions of the backup beyond kBackupVersionsKept. False when the
// listing or a delete failed (the next upload tries again).
bool PruneBackupVersions(ICloudStorage& cloud, const std::string& backupName);

// The upload's steps, for crash tests: $ZENTAVO_UPLOAD_STOP_AFTER=N kills the process
// (SIGKILL) at the Nth step (1: the old copy is about to be downloaded, 2: it is staged,
// 3: it is kept in the history, 4: the new backup is uploaded, 5: the history is pruned).
void UploadStep();

} // namespace zentavo
