#include "addons/AddonRollback.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "addons/Catalog.h"
#include "addons/InfoIni.h"
#include "platform/DiskBudget.h"
#include "platform/EnvNumber.h"
#include "platform/FileOps.h"
#include "platform/FolderLock.h"
#include "platform/WindowsNames.h"

namespace zentavo::addons {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderName = "addon-rollback";
constexpr const char* kAddonName = "addon";
constexpr const char* kInfoName = "kept.json";
// Names of the store's work, never an entry's (add-on names are plain names without a dot
// in front): an entry being made, one being deleted, and one taken for a rollback.
constexpr const char* kMakingPrefix = ".keep-";
constexpr const char* kTrashPrefix = ".trash-";
constexpr const char* kTakenPrefix = ".rollback-";
constexpr std::uintmax_t kDefaultLimit = std::uintmax_t{1} << 30;

bool IsDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(path, ec).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

bool Rename(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
}

// The regular files below `root`, as paths relative to it with "/" between the parts.
std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code typeEc;
        if (it->symlink_status(typeEc).type() == fs::file_type::regular)
            files.push_back(fs::relative(it->path(), root, typeEc).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::uintmax_t BytesBelow(const fs::path& root) {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeEc;
        if (it->symlink_status(sizeEc).type() == fs::file_type::regular)
            bytes += it->file_size(sizeEc);
    }
    return bytes;
}

// The version of the add-on folder `folder` as its info.ini gives it for add-on `name`.
double VersionOf(const fs::path& folder, const std::string& name) {
    const std::optional<fs::path> ini = FindInfoIni(folder);
    if (!ini)
        return 0;
    const std::optional<std::string> bytes = ReadInfoIniBytes(*ini);
    return bytes ? InstalledVersion(*bytes, name) : 0;
}

bool WriteInfo(const fs::path& file, const KeptAddon& kept) {
    Json::Value root;
    root["name"] = kept.name;
    root["version"] = kept.version;
    root["replacedBy"] = kept.replacedBy;
    root["bytes"] = Json::UInt64(kept.bytes);
    root["keptAt"] = Json::Int64(kept.keptAt);
    root["newFiles"] = Json::arrayValue;
    for (const std::string& path : kept.newFiles)
        root["newFiles"].append(path);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << Json::writeString(builder, root);
    out.close();
    return static_cast<bool>(out);
}

std::optional<KeptAddon> ReadInfo(const fs::path& entry) {
    std::ifstream in(entry / kInfoName, std::ios::binary);
    if (!in)
        return std::nullopt;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject() ||
        !root["name"].isString() || !root["version"].isNumeric() || !root["newFiles"].isArray())
        return std::nullopt;
    KeptAddon kept;
    kept.name = root["name"].asString();
    kept.version = root["version"].asDouble();
    kept.replacedBy = root["replacedBy"].isNumeric() ? root["replacedBy"].asDouble() : 0;
    kept.bytes = root["bytes"].isUInt64() ? root["bytes"].asUInt64() : 0;
    kept.keptAt = root["keptAt"].isInt64() ? root["keptAt"].asInt64() : 0;
    for (const Json::Value& path : root["newFiles"]) {
        if (path.isString())
            kept.newFiles.push_back(path.asString());
    }
    kept.entry = entry;
    return kept;
}

bool IsWorkName(const std::string& leaf) {
    return !leaf.empty() && leaf.front() == '.';
}

std::vector<fs::path> EntriesOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Deletes an entry so that no half of it is ever seen as an entry: renamed first, then deleted.
bool Discard(const fs::path& entry) {
    const fs::path trash = entry.parent_path() / (kTrashPrefix + entry.filename().string());
    platform::DeleteTree(trash);
    if (!Rename(entry, trash))
        return false;
    StopPointForTesting();
    return platform::DeleteTree(trash);
}

// A relative path as the game matches it: ASCII letters folded.
std::string FoldedPath(std::string path) {
    for (char& c : path) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return path;
}

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

fs::path RollbackFolderOf(const fs::path& stagingFolder, GameType edition) {
    return stagingFolder / kFolderName / (edition == GameFormal ? "formal" : "exp");
}

std::uintmax_t RollbackByteLimit() {
    const long bytes = platform::PositiveNumberFromEnv("ZENTAVO_ROLLBACK_BYTES");
    return bytes > 0 ? static_cast<std::uintmax_t>(bytes) : kDefaultLimit;
}

std::vector<KeptAddon> RollbackStore::List() const {
    std::vector<KeptAddon> kept;
    for (const fs::path& entry : EntriesOf(m_folder)) {
        if (IsWorkName(entry.filename().string()) || !IsDirectory(entry / kAddonName))
            continue;
        if (std::optional<KeptAddon> one = ReadInfo(entry)) {
            one->name = entry.filename().string();
            kept.push_back(std::move(*one));
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const KeptAddon& a, const KeptAddon& b) { return a.keptAt < b.keptAt; });
    return kept;
}

std::optional<KeptAddon> RollbackStore::Find(const std::string& name) const {
    std::optional<KeptAddon> found;
    for (KeptAddon& kept : List()) {
        // The exact spelling first, should two spellings of a name both be kept.
        if (kept.name == name)
            return std::move(kept);
        if (!found && platform::EqualsIgnoringAsciiCase(kept.name, name))
            found = std::move(kept);
    }
    return found;
}

bool RollbackStore::Keep(const std::string& name, const fs::path& old, double replacedBy,
                         const std::vector<std::string>& newFiles) {
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    const fs::path making = m_folder / (kMakingPrefix + name);
    platform::DeleteTree(making);
    if (!fs::create_directory(making, ec))
        return false;
    KeptAddon kept;
    kept.name = name;
    kept.version = VersionOf(old, old.filename().string());
    kept.replacedBy = replacedBy;
    kept.bytes = BytesBelow(old);
    kept.keptAt = Now();
    kept.newFiles = newFiles;
    // Moved when the store is on the add-on's file system; copied (within the disk's
    // reserve) when it is not. The update is in place already and never waits on this.
    const fs::path copy = making / kAddonName;
    if (!Rename(old, copy)) {
        if (!platform::HasRoomToMove({old}, making) || !LinkOrCopyTree(old, copy)) {
            platform::DeleteTree(making);
            return false;
        }
    }
    StopPointForTesting();
    if (!WriteInfo(making / kInfoName, kept)) {
        platform::DeleteTree(making);
        return false;
    }
    StopPointForTesting();
    // One previous version per add-on, whatever letter case an earlier one was kept under.
    for (const fs::path& entry : EntriesOf(m_folder)) {
        const std::string leaf = entry.filename().string();
        if (!IsWorkName(leaf) && platform::EqualsIgnoringAsciiCase(leaf, name) && !Discard(entry)) {
            platform::DeleteTree(making);
            return false;
        }
    }
    if (!Rename(making, m_folder / name)) {
        platform::DeleteTree(making);
        return false;
    }
    StopPointForTesting();
    return true;
}

void RollbackStore::Prune(std::uintmax_t limit) {
    // The limit holds for both editions' copies together.
    std::vector<KeptAddon> kept;
    for (const fs::path& edition : EntriesOf(m_folder.parent_path())) {
        if (!IsDirectory(edition))
            continue;
        for (KeptAddon& one : RollbackStore(edition).List())
            kept.push_back(std::move(one));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const KeptAddon& a, const KeptAddon& b) { return a.keptAt < b.keptAt; });
    std::uintmax_t total = 0;
    for (const KeptAddon& one : kept)
        total += one.bytes;
    for (const KeptAddon& one : kept) {
        if (total <= limit)
            break;
        if (Discard(one.entry))
            total -= one.bytes;
    }
}

void RollbackStore::Recover(const fs::path& addonFolder) {
    for (const fs::path& entry : EntriesOf(m_folder)) {
        const std::string leaf = entry.filename().string();
        if (leaf.rfind(kMakingPrefix, 0) == 0 || leaf.rfind(kTrashPrefix, 0) == 0) {
            platform::DeleteTree(entry);
            continue;
        }
        if (leaf.rfind(kTakenPrefix, 0) != 0)
            continue;
        // A rollback was interrupted. Once its placement is settled, the add-on holds either
        // the version it had (the entry goes back) or the kept one (the entry is used up).
        platform::DeleteTree(entry / "incoming");
        const std::string name = leaf.substr(std::string(kTakenPrefix).size());
        const std::optional<KeptAddon> kept = ReadInfo(entry);
        bool restore = kept.has_value() && IsDirectory(entry / kAddonName);
        if (restore) {
            const std::optional<PlacementTarget> target = PlacementTargetOf(addonFolder, name);
            const double installed =
                target ? VersionOf(target->folder, target->folder.filename().string()) : 0;
            const bool rolledBack = installed == kept->version && kept->version != kept->replacedBy;
            restore = !rolledBack && !Exists(m_folder / name);
        }
        if (!restore || !Rename(entry, m_folder / name))
            platform::DeleteTree(entry);
    }
}

bool RollbackStore::WorkLeft() const {
    for (const fs::path& entry : EntriesOf(m_folder)) {
        if (IsWorkName(entry.filename().string()))
            return true;
    }
    return false;
}

bool PlaceAndKeep(const fs::path& incoming, const PlacementTarget& target, const std::string& name,
                  const fs::path& storeFolder) {
    // What the new version brings is read before the placement uses it up.
    const std::vector<std::string> files = FilesBelow(incoming);
    const double newVersion = VersionOf(incoming, target.folder.filename().string());
    RollbackStore store(storeFolder);
    bool kept = false;
    PlaceOptions options;
    options.keepOld = [&](const fs::path& old) { kept = store.Keep(name, old, newVersion, files); };
    const bool placed = PlaceAddon(incoming, target.folder, target.folders, options);
    if (kept)
        store.Prune(RollbackByteLimit());
    return placed;
}

namespace {

// Trims the kept folder's copy at `incoming` to what the rollback writes: the files the update
// wrote, and kept files that are missing from `installed`. `drop` gets the files the update
// brought that the kept version does not have.
bool LeaveThePlayersFiles(const fs::path& incoming, const fs::path& installed,
                          const fs::path& keptFolder, const std::vector<std::string>& newFiles,
                          std::vector<std::string>& drop) {
    std::set<std::string> written;
    for (const std::string& file : newFiles) {
        written.insert(FoldedPath(file));
        if (!ResolveIgnoringCase(keptFolder, fs::path(file)))
            drop.push_back(file);
    }
    for (const std::string& file : FilesBelow(incoming)) {
        if (written.count(FoldedPath(file)) || !ResolveIgnoringCase(installed, fs::path(file)))
            continue;
        std::error_code ec;
        fs::remove(incoming / file, ec);
        if (ec)
            return false;
    }
    return true;
}

RollbackResult RollBackOne(const fs::path& addonFolder, RollbackStore& store,
                           const std::string& name) {
    RollbackResult result;
    const std::optional<KeptAddon> kept = store.Find(name);
    if (!kept)
        return result;
    result.name = kept->name;
    result.version = kept->version;
    result.outcome = RollbackOutcome::NotPlaced;
    const std::optional<PlacementTarget> target = PlacementTargetOf(addonFolder, kept->name);
    if (!target)
        return result;
    // Taken out of the store first: from here on it is the rollback's journal. Its files are
    // linked into the incoming folder, so the entry stays whole until the add-on is in place.
    const fs::path taken = store.Folder() / (kTakenPrefix + kept->name);
    platform::DeleteTree(taken);
    if (!Rename(kept->entry, taken))
        return result;
    StopPointForTesting();
    const fs::path incoming = taken / "incoming";
    bool placed = false;
    PlaceOptions options;
    if (LinkOrCopyTree(taken / kAddonName, incoming) &&
        LeaveThePlayersFiles(incoming, target->folder, taken / kAddonName, kept->newFiles,
                             options.drop)) {
        StopPointForTesting();
        placed = PlaceAddon(incoming, target->folder, target->folders, options);
    }
    if (!placed) {
        platform::DeleteTree(incoming);
        if (!Rename(taken, kept->entry))
            platform::DeleteTree(taken);
        return result;
    }
    Discard(taken);
    result.outcome = RollbackOutcome::RolledBack;
    return result;
}

} // namespace

std::vector<RollbackResult> RollBackAddons(const fs::path& gameFolder, const fs::path& storeFolder,
                                           const std::vector<std::string>& names) {
    std::vector<RollbackResult> results(names.size());
    auto lock = platform::FolderLock::TryLock(gameFolder);
    if (!lock) {
        for (RollbackResult& result : results)
            result.outcome = RollbackOutcome::Busy;
        return results;
    }
    const fs::path addonFolder = gameFolder / "Interface";
    RecoverPlacements(addonFolder);
    RollbackStore store(storeFolder);
    store.Recover(addonFolder);
    for (std::size_t i = 0; i < names.size(); ++i)
        results[i] = RollBackOne(addonFolder, store, names[i]);
    return results;
}

} // namespace zentavo::addons
