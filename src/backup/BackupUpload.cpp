#include "backup/BackupUpload.h"

#include <system_error>

#include "backup/BackupArchive.h"
#include "backup/BackupHistory.h"
#include "platform/WindowsPath.h"

namespace zentavo {

namespace fs = std::filesystem;

BackupUploadResult UploadBackup(ICloudStorage& cloud, const UserDataItem& item,
                                const fs::path& stagingFolder, IStatusSink& status,
                                IXFerinfo* progress, std::string* error) {
    const auto files = SettingsFilesOf(item);
    if (files.empty())
        return BackupUploadResult::NoFiles;
    status.SetStatus("开始创建压缩文件...");
    const std::string remoteName = BackupRemoteName(item);
    const fs::path archive = NewTemporaryArchivePath(stagingFolder);

    std::error_code ec;
    for (const auto& file : files) {
        // The restore places the file at the same path below userdata, which is where the
        // limit bites; the packer would refuse it too, without saying why.
        const std::string windowsPath = platform::WindowsPathOf(file);
        if (!platform::FitsWindowsPathLimit(windowsPath)) {
            status.SetStatus("创建上传压缩文件失败。");
            if (error)
                *error = windowsPath + " is longer than the " +
                         std::to_string(platform::kMaxWindowsPathBytes) +
                         " characters Windows allows in a path";
            return BackupUploadResult::PackFailed;
        }
    }
    if (!PackBackup(item, files, archive)) {
        // A half-made archive is of no use to anyone.
        fs::remove(archive, ec);
        status.SetStatus("创建上传压缩文件失败。");
        if (error)
            *error = "the settings files could not be packed";
        return BackupUploadResult::PackFailed;
    }
    // The copy this upload replaces goes into the history first; a backup that cannot be
    // kept is not replaced, since a lost old copy is worse than a failed upload.
    std::vector<CloudEntry> top;
    std::string why;
    KeepResult keep = KeepResult::Failed;
    if (cloud.ListFolder("", top))
        keep = KeepPreviousBackup(cloud, remoteName, top, stagingFolder, why);
    else
        why = "the cloud folder could not be listed to keep the previous backup";
    if (keep == KeepResult::Failed) {
        fs::remove(archive, ec);
        status.SetStatus("配置文件上传失败！");
        if (error)
            *error = why + "; the backup in the cloud was left as it was";
        return BackupUploadResult::KeepFailed;
    }
    status.SetStatus("正在上传用户数据文件...");
    const bool uploaded = cloud.UploadFile(remoteName, archive, progress);
    status.SetStatus(uploaded ? "配置文件上传成功。" : "配置文件上传失败！");
    fs::remove(archive, ec);
    if (!uploaded)
        return BackupUploadResult::UploadFailed;
    UploadStep();
    if (keep == KeepResult::Kept) {
        // A failed prune leaves one version too many until the next upload.
        PruneBackupVersions(cloud, remoteName);
        UploadStep();
    }
    return BackupUploadResult::Uploaded;
}

bool DeleteLocalSettings(const UserDataItem& item, IStatusSink& status) {
    const auto files = SettingsFilesOf(item);
    for (const auto& file : files) {
        std::error_code ec;
        fs::remove(file, ec); // a file that stays is not reported, as with the shell's delete
    }
    status.SetStatus("在[" + item.server + "]的角色[" + item.role + "]的用户数据已被清空。");
    return !files.empty();
}

} // namespace zentavo
