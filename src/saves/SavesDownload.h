#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include "backup/CloudStorage.h"
#include "backup/SafeUnpack.h"
#include "backup/StatusSink.h"
#include "net/XferInfo.h"
#include "saves/InterfaceList.h"

namespace zentavo {

struct SavedAddonList {
    bool listed = false; // the listing of the cloud folder succeeded
    bool loaded = false; // a list file was read (also when it held no add-on or did not parse)
    std::vector<SavedAddon> addons;
};

// Lists the cloud folder and reads every entry named exactly "Interface.xml", each after
// `pause` (the service refuses calls that follow each other too closely).
// Says "开始加载配置文件数据...", then "配置文件数据加载失败，可以等待1-2分钟之后重新尝试刷新。"
// when the listing fails, "配置文件获取失败！" when a list file cannot be downloaded and
// "配置文件数据获取成功。" when one was read.
SavedAddonList LoadSavedAddonList(ICloudStorage& cloud, IStatusSink& status,
                                  std::chrono::milliseconds pause = std::chrono::seconds(1));

enum class SavesRestoreResult {
    DownloadFailed, // no text beyond "开始下载插件包..."
    UnpackFailed,   // "插件包解压失败！"; the add-on folder is as it was
    Installed,      // "插件安装完成。"
    Busy,           // kGameFolderBusyText; nothing was done
};

// Downloads the saved "Interface.zip" into the staging file "Interface_.zip", installs it
// into the add-on folder (see InstallArchive: all or nothing, nothing outside it is written)
// and deletes the staging file. Holds the game folder's lock (the add-on folder's parent)
// for the whole restore: another operation on the game folder makes it fail at once.
// With an `undoRoot` (UndoRootOf the per-user data folder), what the restore replaces is kept
// there first, under kSavesUndoKey (RestoreUndo.h).
SavesRestoreResult RestoreSingleAddons(ICloudStorage& cloud,
                                       const std::filesystem::path& addonFolder,
                                       const std::filesystem::path& stagingFolder,
                                       IStatusSink& status, IXFerinfo* progress,
                                       std::string* error = nullptr,
                                       const std::filesystem::path& undoRoot = {});

// Finishes or undoes a restore into the add-on folder that was interrupted; for the start of
// the program and of every command that reads or writes the add-on folder's saves.
RecoveryResult RecoverInterruptedSavesRestore(const std::filesystem::path& addonFolder);

} // namespace zentavo
