/*
 * Packs the chosen single add-ons into a zip and writes their Interface.xml list in the staging
 * folder, then uploads the list before the package and removes both working files.
 * PackSingleAddons builds both files; UploadSingleAddons calls it once and reports each step
 * through the status sink. Because the list goes up first, a failed package upload leaves the new
 * list already stored.
 */
#include "saves/SavesUpload.h"

#include <system_error>

#include "net/ZipArchiver.h"
#include "platform/FileIo.h"
#include "saves/InterfaceList.h"

namespace zentavo {

namespace fs = std::filesystem;

bool PackSingleAddons(const fs::path& addonFolder, const std::vector<SingleAddon>& chosen,
                      const fs::path& package, const fs::path& listFile) {
    ZipHandle zip = ZipCreate(package);
    if (!zip)
        return false;
    for (const auto& addon : chosen) {
        const fs::path folder = addonFolder / addon.name;
        // Either call failing stops the whole pack: an add-on whose folder entry or content cannot
        // be added fails PackSingleAddons rather than being left out.
        if (!ZipAddFile(zip, addon.name, folder) || !ZipAddFolder(zip, addon.name + "/", folder)) {
            // The archive is closed before returning; from UploadSingleAddons, the partly written
            // package is then removed with the list file.
            ZipClose(zip);
            return false;
        }
    }
    ZipClose(zip);
    // The list file is written only after every add-on was packed and the archive closed; its
    // result is the function's result.
    return platform::SaveFileAtomic(listFile, BuildInterfaceXml(chosen));
}

SavesUploadResult UploadSingleAddons(ICloudStorage& cloud, const fs::path& addonFolder,
                                     const std::vector<SingleAddon>& chosen,
                                     const fs::path& stagingFolder, IStatusSink& status,
                                     IXFerinfo* progress) {
    status.SetStatus("开始创建插件上传压缩包。");
    const fs::path package = stagingFolder / "SAddonUpload.zip";
    const fs::path listFile = stagingFolder / "SAddonUpload.xml";

    SavesUploadResult result;
    if (!PackSingleAddons(addonFolder, chosen, package, listFile)) {
        status.SetStatus("插件压缩包创建失败！");
        result = SavesUploadResult::PackFailed;
    } else {
        status.SetStatus("开始上传插件配置...");
        // No progress sink is passed for the small list file; only the package upload reports
        // progress.
        if (!cloud.UploadFile("Interface.xml", listFile, nullptr)) {
            status.SetStatus("插件配置上传失败！");
            result = SavesUploadResult::ListUploadFailed;
        } else {
            status.SetStatus("开始上传插件包...");
            const bool uploaded = cloud.UploadFile("Interface.zip", package, progress);
            status.SetStatus(uploaded ? "插件包上传成功。" : "插件包上传失败！");
            result =
                uploaded ? SavesUploadResult::Uploaded : SavesUploadResult::PackageUploadFailed;
        }
    }
    // Runs on every path; error codes are ignored, so a file that was never created does not
    // throw.
    std::error_code ec;
    fs::remove(package, ec);
    fs::remove(listFile, ec);
    return result;
}

} // namespace zentavo
