#include "backup/BackupArchive.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <system_error>

#include "net/ZipArchiver.h"

namespace zentavo {

namespace fs = std::filesystem;

namespace {

std::string Replaced(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

} // namespace

std::string BackupRemoteName(const UserDataItem& item) {
    // The replacement runs on UTF-8, where "\" is never part of another character (in GBK
    // it can be the second byte of one).
    return Replaced(item.region + "_" + item.server + "_" + item.role + ".zip", '\\', '~');
}

std::string BackupEntryFolder(const UserDataItem& item) {
    return item.account + "/" + item.region + "/";
}

std::string RegionShownFromLocal(const std::string& region) {
    return Replaced(region, '\\', '/');
}

std::string RegionShownFromRemote(const std::string& region) {
    return Replaced(region, '~', '/');
}

bool PackBackup(const UserDataItem& item, const std::vector<fs::path>& files,
                const fs::path& archive) {
    if (files.empty())
        return false;
    ZipHandle zip = ZipCreate(archive);
    if (!zip)
        return false;
    const std::string folderEntry = BackupEntryFolder(item);
    // The folder entry carries the times of the folder that holds the files.
    bool ok = ZipAddFile(zip, folderEntry, item.folder);
    for (const auto& file : files) {
        if (!ok)
            break;
        ok = ZipAddFile(zip, folderEntry + file.filename().string(), file);
    }
    ZipClose(zip);
    return ok;
}

fs::path NewTemporaryArchivePath(const fs::path& stagingFolder) {
    std::error_code ec;
    fs::create_directories(stagingFolder, ec);
    // The low 32 bits of the time, as a signed number.
    const auto seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::time(nullptr)));
    const std::string stem = std::to_string(seconds);
    fs::path candidate = stagingFolder / (stem + ".zip");
    for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)) && n < 1000; ++n)
        candidate = stagingFolder / (stem + "_" + std::to_string(n) + ".zip");
    return candidate;
}

} // namespace zentavo
