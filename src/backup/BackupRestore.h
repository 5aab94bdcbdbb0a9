#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "backup/BackupList.h"
#include "backup/CloudStorage.h"
#include "backup/SafeUnpack.h"
#include "backup/StatusSink.h"
#include "net/XferInfo.h"
#include "platform/FolderLock.h" // kGameFolderBusyText

namespace zentavo {

enum class BackupRestoreResult {
    DownloadFailed, // "下载配置文件失败！"; nothing was written
    InstallFailed,  // "配置文件安装失败！"; the user-data folder is as it was
    Installed,      // "配置文件安装成功。"
    Busy, // "另一个操作正在使用游戏目录，请稍后再试。"; nothing was done
};

struct BackupRestoreDetails {
    std::size_t ignoredEntries = 0; // entries of the archive that are not this character's
    std::string error;              // why it failed
};

// How a backup's archive entry is used: only the named character's two settings files,
// exactly "<any account>/<region>/<server>_<role>.dat" and ".dat.addon" as the upload writes
// them (a nested region with its "\"), are restored; folder entries on their way are passed
// over; everything else is ignored.
EntryUse CharacterEntryUse(const UserDataBackup& backup, const std::string& utf8Name,
                           bool isFolder);

// Downloads the backup into a staging file named after it, installs the character's settings
// files into the user-data folder (see InstallArchive: all or nothing, nothing outside it is
// written) and deletes the staging file. Holds the game folder's lock (the user-data
// folder's parent) for the whole restore: another operation on the game folder makes it
// fail at once with Busy. An archive that holds none of the character's files fails.
// With an `undoRoot` (UndoRootOf the per-user data folder), what the restore replaces is kept
// there first, one snapshot per character it restores (RestoreUndo.h).
BackupRestoreResult RestoreBackup(ICloudStorage& cloud, const UserDataBackup& backup,
                                  const std::filesystem::path& userDataFolder,
                                  const std::filesystem::path& stagingFolder, IStatusSink& status,
                                  IXFerinfo* progress, BackupRestoreDetails* details = nullptr,
                                  const std::filesystem::path& undoRoot = {});

// Finishes or undoes a restore into the user-data folder that was interrupted; for the start
// of the program and of every command that reads or writes the user-data folder.
RecoveryResult RecoverInterruptedBackupRestore(const std::filesystem::path& userDataFolder);

} // namespace zentavo
