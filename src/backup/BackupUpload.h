#pragma once

#include <filesystem>
#include <string>

#include "backup/CloudStorage.h"
#include "backup/StatusSink.h"
#include "backup/UserDataScan.h"
#include "net/XferInfo.h"

namespace zentavo {

enum class BackupUploadResult {
    NoFiles,      // the settings files vanished: nothing happened, nothing was said
    PackFailed,   // "创建上传压缩文件失败。"
    UploadFailed, // "配置文件上传失败！"
    KeepFailed,   // "配置文件上传失败！": the previous backup could not be kept in its
                  // history, so it was not replaced
    Uploaded,     // "配置文件上传成功。"
};

// Packs the item's settings files into a temporary archive in the staging folder, uploads it
// under the item's remote name and deletes the temporary archive, whatever happened. A backup
// of that name already in the cloud is first kept in its history (BackupHistory.h), and the
// history is pruned after the upload.
// Reports its steps to `status` and the transfer to `progress` (may be null). A settings file
// whose path as Windows sees it is longer than the game allows is refused (PackFailed), so
// that every backup can be restored where it came from; `error` (when given) says which.
BackupUploadResult UploadBackup(ICloudStorage& cloud, const UserDataItem& item,
                                const std::filesystem::path& stagingFolder, IStatusSink& status,
                                IXFerinfo* progress, std::string* error = nullptr);

// Deletes the item's settings files and says so. True when at least one file existed (the
// caller then drops the item from its list), also when one of them could not be deleted.
bool DeleteLocalSettings(const UserDataItem& item, IStatusSink& status);

} // namespace zentavo
