/*
 * Keeps the copy of a cloud backup that an upload is about to replace, and lists and prunes those
 * kept copies. KeepPreviousBackup works from a top-level listing the caller already made. It finds
 * the current backup there, lists its versions through VersionsBelow, downloads the backup into a
 * staging file and checks that the file is a zip archive. It then picks a UTC time name that no
 * version uses yet and uploads the file under it. ListBackupVersions and PruneBackupVersions go
 * through ListAll, which makes its own top listing first. UploadStep keeps a process-wide step
 * count in static state.
 */
#include "backup/BackupHistory.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <system_error>
#include <thread>

#include "backup/BackupArchive.h"
#include "backup/BackupRestore.h"
#include "platform/DiskBudget.h"
#include "platform/EnvNumber.h"

namespace zentavo {

namespace fs = std::filesystem;

namespace {

// Suffix that HistoryFolderOf strips from backup names and VersionTimeOf requires on version
// names.
constexpr std::string_view kZip = ".zip";

// Only entries typed "folder" count, so a file that happens to be named "history" is not taken for
// the history folder.
bool HasFolder(const std::vector<CloudEntry>& entries, const std::string& name) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const CloudEntry& e) { return e.type == "folder" && e.name == name; });
}

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Callers pass only two-digit slices that AllDigits has already checked; for example, "07" gives
// 7.
int NumberOf(std::string_view digits) {
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// The versions in the backup's history folder, oldest first; `top` is the listing of the top
// of the cloud folder.
std::optional<std::vector<BackupVersion>> VersionsBelow(ICloudStorage& cloud,
                                                        const std::string& backupName,
                                                        const std::vector<CloudEntry>& top) {
    const std::string folder = HistoryFolderOf(backupName);
    // An empty folder means the name is unusable, which is a failure and not an empty history.
    if (folder.empty())
        return std::nullopt;
    std::vector<BackupVersion> versions;
    // A top level without a history folder is an empty history and not an error.
    if (!HasFolder(top, kHistoryFolder))
        return versions;
    // A folder that does not exist cannot be told from a failed listing by its answer, so
    // each level is looked for in the level above.
    std::vector<CloudEntry> histories;
    if (!cloud.ListFolder(kHistoryFolder, histories))
        return std::nullopt;
    // Skips "history/" and the slash, so "history/eu_s1_hero" is looked up as "eu_s1_hero".
    if (!HasFolder(histories, folder.substr(std::string_view(kHistoryFolder).size() + 1)))
        return versions;
    std::vector<CloudEntry> entries;
    if (!cloud.ListFolder(folder, entries))
        return std::nullopt;
    for (const CloudEntry& entry : entries) {
        // Entries whose names do not parse as version times are left out of the list.
        if (auto time = VersionTimeOf(entry))
            versions.push_back({std::move(*time), entry.size, folder + "/" + entry.name});
    }
    // Time texts are fixed-width digits, so string order is also time order.
    std::sort(versions.begin(), versions.end(),
              [](const BackupVersion& a, const BackupVersion& b) { return a.time < b.time; });
    // After the sort, equal times are adjacent, and unique keeps only the first of each run.
    versions.erase(std::unique(versions.begin(), versions.end(),
                               [](const BackupVersion& a, const BackupVersion& b) {
                                   return a.time == b.time;
                               }),
                   versions.end());
    return versions;
}

std::optional<std::vector<BackupVersion>> ListAll(ICloudStorage& cloud,
                                                  const std::string& backupName) {
    std::vector<CloudEntry> top;
    // The empty path lists the top of the cloud folder.
    if (!cloud.ListFolder("", top))
        return std::nullopt;
    return VersionsBelow(cloud, backupName, top);
}

// Whether minizip finds a zip archive's directory in the file.
bool IsZipArchive(const fs::path& file) {
    // Opening reads the archive's central directory, so an error page saved in place of the file
    // fails here.
    unzFile zip = unzOpen64(file.c_str());
    if (zip == nullptr)
        return false;
    unzClose(zip);
    return true;
}

} // namespace

std::string HistoryFolderOf(const std::string& backupName) {
    std::string stem = backupName;
    // "eu_s1_hero.zip" becomes "eu_s1_hero"; a name without the suffix is used as it stands.
    if (stem.size() >= kZip.size() &&
        stem.compare(stem.size() - kZip.size(), kZip.size(), kZip) == 0)
        stem.resize(stem.size() - kZip.size());
    // Slashes, backslashes and NUL would nest or cut the folder name; the length 3 is needed so
    // that the NUL is part of the set.
    if (stem.empty() || stem == "." || stem == ".." ||
        stem.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return {};
    return std::string(kHistoryFolder) + "/" + stem;
}

std::optional<std::string> VersionTimeOf(const CloudEntry& entry) {
    if (entry.type == "folder")
        return std::nullopt;
    const std::string_view name = entry.name;
    // "YYYYMMDD-HHMMSS.zip"
    if (name.size() != 15 + kZip.size() || name.substr(15) != kZip || name[8] != '-')
        return std::nullopt;
    const std::string_view date = name.substr(0, 8);
    const std::string_view time = name.substr(9, 6);
    if (!AllDigits(date) || !AllDigits(time))
        return std::nullopt;
    const int month = NumberOf(date.substr(4, 2));
    const int day = NumberOf(date.substr(6, 2));
    // Seconds may be 60 to allow a leap second; the day is checked only against 1 to 31.
    if (month < 1 || month > 12 || day < 1 || day > 31 || NumberOf(time.substr(0, 2)) > 23 ||
        NumberOf(time.substr(2, 2)) > 59 || NumberOf(time.substr(4, 2)) > 60)
        return std::nullopt;
    return std::string(name.substr(0, 15));
}

std::string VersionTimeText(std::time_t when) {
    std::tm utc{};
    // UTC keeps version names independent of the local time zone; the 16 bytes needed fit easily
    // into 32.
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return text;
}

std::optional<std::vector<BackupVersion>> ListBackupVersions(ICloudStorage& cloud,
                                                             const std::string& backupName) {
    return ListAll(cloud, backupName);
}

std::optional<UserDataBackup> VersionBackup(const std::string& backupName,
                                            const BackupVersion& version) {
    // A made-up entry lets BackupFromEntry derive the character from the backup's name; the path
    // is then replaced by the version's.
    CloudEntry entry{backupName, version.time, "file", "/" + backupName};
    auto backup = BackupFromEntry(entry);
    if (!backup)
        return std::nullopt;
    backup->path = version.path;
    return backup;
}

KeepResult KeepPreviousBackup(ICloudStorage& cloud, const std::string& backupName,
                              const std::vector<CloudEntry>& topListing,
                              const fs::path& stagingFolder, std::string& error,
                              const std::function<std::time_t()>& now) {
    const auto current =
        std::find_if(topListing.begin(), topListing.end(), [&](const CloudEntry& e) {
            // Folders are skipped, so the history folder of a backup never counts as the backup
            // itself.
            return e.type != "folder" && e.name == backupName;
        });
    if (current == topListing.end())
        return KeepResult::NothingToKeep;
    const std::string folder = HistoryFolderOf(backupName);
    if (folder.empty()) {
        error = "the backup's name " + backupName + " cannot name a history folder";
        return KeepResult::Failed;
    }
    // The listing comes before the download, so a failed listing costs no transfer; its times are
    // also used to avoid a name clash below.
    const auto versions = VersionsBelow(cloud, backupName, topListing);
    if (!versions) {
        error = "the history of " + backupName + " could not be listed";
        return KeepResult::Failed;
    }

    UploadStep();
    std::error_code ec;
    fs::create_directories(stagingFolder, ec);
    const fs::path staged = NewTemporaryArchivePath(stagingFolder);
    // The backup's name serves as the path when the listing gave none.
    if (!cloud.DownloadToFile(current->path.empty() ? backupName : current->path, staged,
                              kMostBackupBytes, nullptr)) {
        fs::remove(staged, ec);
        error = "the previous backup could not be downloaded to keep it" +
                (cloud.LastDownloadLackedDiskRoom() ? ": " + platform::NoRoomText(stagingFolder)
                                                    : std::string());
        return KeepResult::Failed;
    }
    UploadStep();
    // The service answers some failures with an error text in place of the file; only an
    // archive is worth keeping, and replacing the backup after keeping anything else would
    // lose it.
    if (!IsZipArchive(staged)) {
        fs::remove(staged, ec);
        error = "the service sent something other than the previous backup's archive";
        return KeepResult::Failed;
    }

    // Two keepings in one second would share a name: the second waits for the next second
    // rather than overwrite the first's copy.
    const auto clock = [&] { return now ? now() : std::time(nullptr); };
    std::string time = VersionTimeText(clock());
    // Tries the clock at most 30 times, 100 ms apart, so about three seconds, for a time that no
    // kept version uses.
    for (int waited = 0;
         waited < 30 && std::any_of(versions->begin(), versions->end(),
                                    [&](const BackupVersion& v) { return v.time == time; });
         ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        time = VersionTimeText(clock());
    }
    if (std::any_of(versions->begin(), versions->end(),
                    [&](const BackupVersion& v) { return v.time == time; })) {
        fs::remove(staged, ec);
        error = "the clock does not move on: a version kept at " + time + " is in the way";
        return KeepResult::Failed;
    }
    // The staging file is removed whether or not the upload succeeded.
    const bool kept = cloud.UploadFile(folder + "/" + time + ".zip", staged, nullptr);
    fs::remove(staged, ec);
    if (!kept) {
        error = "the previous backup could not be kept as " + folder + "/" + time + ".zip";
        return KeepResult::Failed;
    }
    UploadStep();
    return KeepResult::Kept;
}

bool PruneBackupVersions(ICloudStorage& cloud, const std::string& backupName) {
    const auto versions = ListAll(cloud, backupName);
    if (!versions)
        return false;
    bool all = true;
    // With 7 versions and 5 kept, the loop deletes indices 0 and 1, the two oldest, because the
    // list is sorted oldest first.
    for (std::size_t i = 0; i + kBackupVersionsKept < versions->size(); ++i)
        all = cloud.DeleteEntry((*versions)[i].path) && all;
    return all;
}

void UploadStep() {
    // The variable is read once per process and the count runs over all uploads; an unset or
    // non-positive value never stops the process.
    static const long stopAfter = platform::PositiveNumberFromEnv("ZENTAVO_UPLOAD_STOP_AFTER");
    static long steps = 0;
    if (stopAfter > 0 && ++steps == stopAfter)
        std::raise(SIGKILL);
}

} // namespace zentavo
