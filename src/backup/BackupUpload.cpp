#include "backup/BackupUpload.h"

#include <system_error>

#include "backup/BackupArchive.h"

namespace zentavo {

namespace fs = std::filesystem;

BackupUploadResult UploadBackup(ICloudStorage& cloud, const UserDataItem& item,
                                const fs::path& stagingFolder, IStatusSink& status,
                                IXFerinfo* progress) {
    const auto files = SettingsFilesOf(item);
    if (files.empty())
        return BackupUploadResult::NoFiles;
    status.SetStatus("开始创建压缩文件...");
    const std::string remoteName = BackupRemoteName(item);
    const fs::path archive = NewTemporaryArchivePath(stagingFolder);

    std::error_code ec;
    if (!PackBackup(item, files, archive)) {
        // A half-made archive is of no use to anyone.
        fs::remove(archive, ec);
        status.SetStatus("创建上传压缩文件失败。");
        return BackupUploadResult::PackFailed;
    }
    status.SetStatus("正在上传用户数据文件...");
    const bool uploaded = cloud.UploadFile(remoteName, archive, progress);
    status.SetStatus(uploaded ? "配置文件上传成功。" : "配置文件上传失败！");
    fs::remove(archive, ec);
    return uploaded ? BackupUploadResult::Uploaded : BackupUploadResult::UploadFailed;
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
