#pragma once

#include <filesystem>
#include <vector>

#include "backup/CloudStorage.h"
#include "backup/StatusSink.h"
#include "net/XferInfo.h"
#include "saves/SingleAddonScan.h"

namespace zentavo {

// Packs the chosen add-ons into `package` (per add-on: its folder's entry under the bare
// name, then its content under "<name>/") and writes the list file `listFile`. An empty
// choice gives an archive without entries and a list without "addon" elements.
// False when the package cannot be created, an add-on cannot be added or the list file
// cannot be written.
bool PackSingleAddons(const std::filesystem::path& addonFolder,
                      const std::vector<SingleAddon>& chosen, const std::filesystem::path& package,
                      const std::filesystem::path& listFile);

enum class SavesUploadResult {
    PackFailed,          // "插件压缩包创建失败！"; nothing uploaded
    ListUploadFailed,    // "插件配置上传失败！"; the package was not uploaded
    PackageUploadFailed, // "插件包上传失败！"; the new list file is already stored
    Uploaded,            // "插件包上传成功。"
};

// Packs the chosen add-ons, uploads "Interface.xml" and then "Interface.zip" (replacing the
// previous save) and deletes both working files, whatever happened. The working files have
// names of their own in the staging folder, apart from the add-on installer's Interface.zip.
SavesUploadResult UploadSingleAddons(ICloudStorage& cloud, const std::filesystem::path& addonFolder,
                                     const std::vector<SingleAddon>& chosen,
                                     const std::filesystem::path& stagingFolder,
                                     IStatusSink& status, IXFerinfo* progress);

} // namespace zentavo
