/*
 * Keeps and uses undo snapshots of restores. Take splits a restore's plan by key, writes each
 * key's snapshot into a hidden ".NNNNNNNN.partial" folder holding copies of the replaced files and
 * a JSON manifest, syncs it and records the hidden and final names, which Taken hands back. Prune
 * trims each touched key folder to its newest snapshots. UndoLastRestore, under the game folder's
 * lock, settles any interrupted restore, clears hidden leftovers and passes the newest snapshot
 * whose manifest names this destination to InstallKept. LastRestoredCharacterKeys picks one
 * character's keys across accounts by manifest time, and the two window wrappers report the result
 * through IStatusSink.
 */
#include "backup/RestoreUndo.h"

#include <fcntl.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "backup/RestoreJournal.h"
#include "platform/FileIo.h"
#include "platform/FolderLock.h"

namespace zentavo {

namespace fs = std::filesystem;
namespace journal = restorejournal;

namespace {

constexpr const char* kManifestName = "manifest.json";
constexpr const char* kFilesName = "files";
// The list of a large add-on save's files stays far below this.
constexpr std::uintmax_t kMaxManifestBytes = 256ull << 20;

// A trailing separator leaves an empty filename after lexically_normal, so it is dropped: "/g/d/"
// and "/g/d" both give "/g/d". This keeps the destination id and the manifest comparison
// independent of how the path was spelled.
fs::path NormalPath(const fs::path& path) {
    std::error_code ec;
    fs::path normal = fs::absolute(path, ec).lexically_normal();
    if (!normal.has_filename())
        normal = normal.parent_path();
    return normal;
}

// Only the first 8 digest bytes are used, giving 16 hex digits. If hashing fails, every
// destination shares "unknown". Manifests still compare their stored destination, so snapshots of
// another folder are skipped rather than applied.
std::string DestinationId(const fs::path& destination) {
    const std::string text = NormalPath(destination).string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return "unknown";
    char hex[3];
    std::string id;
    for (unsigned int i = 0; i < size && id.size() < 16; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        id += hex;
    }
    return id;
}

// One folder name for a key: bytes that could climb, hide or split the name are escaped.
std::string FolderNameOf(const std::string& key) {
    std::string name;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = byte >= 0x80 || (byte > 0x20 && byte < 0x7f && c != '/' && c != '\\' &&
                                            c != '%' && c != '.' && c != ':');
        if (plain) {
            name += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            name += escaped;
        }
    }
    // An empty key gets "%", which no other key can produce because an escape always spans three
    // characters.
    return name.empty() ? "%" : name;
}

// The number of a complete snapshot's folder; nullopt for anything else.
std::optional<unsigned long> SnapshotNumber(const fs::path& folder) {
    // Exactly eight digits, so hidden ".00000001.partial" folders and anything else are not
    // counted; stoul cannot overflow on eight digits.
    const std::string name = folder.filename().string();
    if (name.size() != 8 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoul(name);
}

std::vector<fs::path> NumberedSnapshots(const fs::path& keyFolder) {
    std::vector<std::pair<unsigned long, fs::path>> found;
    std::error_code ec;
    // A missing or unreadable folder ends the loop through ec and yields an empty list.
    for (fs::directory_iterator it(keyFolder, ec), end; !ec && it != end; it.increment(ec)) {
        if (const auto number = SnapshotNumber(it->path()))
            found.emplace_back(*number, it->path());
    }
    // The pairs sort by number, giving oldest first; callers take back() as the newest.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> folders;
    for (auto& [number, folder] : found)
        folders.push_back(std::move(folder));
    return folders;
}

// Snapshots being written or dropped when a process was killed.
void RemoveHidden(const fs::path& keyFolder) {
    std::error_code ec;
    std::vector<fs::path> hidden;
    for (fs::directory_iterator it(keyFolder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().front() == '.')
            hidden.push_back(it->path());
    }
    for (const auto& folder : hidden)
        fs::remove_all(folder, ec);
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    // The fixed-width UTC text sorts in time order as a plain string, which
    // LastRestoredCharacterKeys relies on. Its resolution is one second.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

Json::Value NameList(const std::vector<std::string>& names) {
    Json::Value list(Json::arrayValue);
    for (const auto& name : names)
        list.append(name);
    return list;
}

// A name from a manifest may only lead below the destination.
bool IsInside(const std::string& relative) {
    const fs::path path(relative);
    if (relative.empty() || path.is_absolute())
        return false;
    return std::none_of(path.begin(), path.end(), [](const fs::path& p) { return p == ".."; });
}

bool ReadNames(const Json::Value& list, std::vector<std::string>& names) {
    // A missing field reads as null, not an array, so it rejects the whole manifest. So does any
    // single bad name.
    if (!list.isArray())
        return false;
    for (const auto& name : list) {
        if (!name.isString() || !IsInside(name.asString()))
            return false;
        names.push_back(name.asString());
    }
    return true;
}

struct Manifest {
    std::string destination;
    std::string key;
    std::string time;
    std::vector<std::string> replaced;
    std::vector<std::string> created;
    std::vector<std::string> createdFolders;
};

std::optional<Manifest> LoadManifest(const fs::path& snapshot) {
    const auto bytes = platform::ReadFileLimited(snapshot / kManifestName, kMaxManifestBytes);
    if (!bytes)
        return std::nullopt;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    if (!reader->parse(bytes->data(), bytes->data() + bytes->size(), &root, nullptr) ||
        !root.isObject() || !root["destination"].isString())
        return std::nullopt;
    Manifest manifest;
    manifest.destination = root["destination"].asString();
    // A missing key or time reads as an empty string; an empty time sorts before every real one.
    manifest.key = root["key"].asString();
    manifest.time = root["time"].asString();
    if (!ReadNames(root["replaced"], manifest.replaced) ||
        !ReadNames(root["created"], manifest.created) ||
        !ReadNames(root["createdFolders"], manifest.createdFolders))
        return std::nullopt;
    return manifest;
}

// Whether `folder` (relative) holds `file` (relative) at any depth.
bool Holds(const std::string& folder, const std::string& file) {
    // Requiring '/' right after the prefix keeps "ab" from holding "abc/x". A folder never holds
    // itself.
    return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 &&
           file[folder.size()] == '/';
}

} // namespace

fs::path UndoRootOf(const fs::path& stagingFolder) {
    return stagingFolder / kUndoFolderName;
}

std::string CharacterUndoKey(const std::string& account, const std::string& region,
                             const std::string& server, const std::string& role) {
    // The region's "\" and "~" separators become "/", so region "X~Y" for account A, server S,
    // role R gives "A/X/Y/S_R". This is the same key CharacterUndoKeyOfFile derives from
    // "A/X/Y/S_R.dat".
    std::string path = region;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::replace(path.begin(), path.end(), '~', '/');
    return account + "/" + path + "/" + server + "_" + role;
}

std::string CharacterUndoKeyOfFile(const std::string& relativeFile) {
    for (const std::string suffix : {".dat.addon", ".dat"}) {
        // The name must be longer than the suffix, so a file named just ".dat" keeps its name. A
        // file with neither suffix is its own key.
        if (relativeFile.size() > suffix.size() &&
            relativeFile.compare(relativeFile.size() - suffix.size(), suffix.size(), suffix) == 0)
            return relativeFile.substr(0, relativeFile.size() - suffix.size());
    }
    return relativeFile;
}

fs::path UndoSnapshotsFolder(const fs::path& undoRoot, const fs::path& destination,
                             const std::string& key) {
    return undoRoot / DestinationId(destination) / FolderNameOf(key);
}

std::vector<fs::path> UndoSnapshots(const fs::path& undoRoot, const fs::path& destination,
                                    const std::string& key) {
    return NumberedSnapshots(UndoSnapshotsFolder(undoRoot, destination, key));
}

UndoSnapshotTaker::UndoSnapshotTaker(fs::path undoRoot,
                                     std::function<std::string(const std::string&)> keyOf)
    : m_root(std::move(undoRoot)), m_keyOf(std::move(keyOf)) {}

bool UndoSnapshotTaker::Take(const fs::path& destination, const InstallPlan& plan,
                             std::string& error) {
    // One plan per key; a created folder goes with the first created file it holds.
    std::map<std::string, InstallPlan> byKey;
    for (const auto& file : plan.replaced)
        byKey[m_keyOf(file)].replaced.push_back(file);
    for (const auto& file : plan.created)
        byKey[m_keyOf(file)].created.push_back(file);
    // A created folder goes with the first created file, in plan order, that it holds. A created
    // folder holding no created file joins no key's plan.
    for (const auto& folder : plan.createdFolders) {
        const auto holder = std::find_if(plan.created.begin(), plan.created.end(),
                                         [&](const std::string& f) { return Holds(folder, f); });
        if (holder != plan.created.end())
            byKey[m_keyOf(*holder)].createdFolders.push_back(folder);
    }

    std::error_code ec;
    for (const auto& [key, part] : byKey) {
        const fs::path keyFolder = UndoSnapshotsFolder(m_root, destination, key);
        fs::create_directories(keyFolder, ec);
        // Leftovers from a killed writer are removed before numbering, so they never block or
        // confuse the new snapshot.
        RemoveHidden(keyFolder);
        const std::vector<fs::path> existing = NumberedSnapshots(keyFolder);
        // The next number follows the newest complete one: after 00000003 comes 00000004. Gaps
        // left by pruning are never reused.
        const unsigned long number = existing.empty() ? 1 : *SnapshotNumber(existing.back()) + 1;
        char name[16];
        std::snprintf(name, sizeof name, "%08lu", number);
        const fs::path final = keyFolder / name;
        // The leading '.' keeps the folder out of NumberedSnapshots until it is renamed to
        // `final`, and lets RemoveHidden clear it.
        const fs::path temporary = keyFolder / ("." + std::string(name) + ".partial");
        fs::create_directories(temporary / kFilesName, ec);
        if (ec) {
            error = "cannot create " + temporary.string() + ": " + ec.message();
            return false;
        }
        // The pair is recorded before any copy, so a failure later in this loop still leaves it
        // listed by Taken.
        m_taken.emplace_back(temporary, final);
        for (const auto& file : part.replaced) {
            // A refused step is reported as a failed copy, the same as a real copy error.
            if (!journal::StepAllowed()) {
                error = "cannot copy " + (destination / file).string();
                return false;
            }
            const fs::path source = destination / file;
            const fs::path copy = temporary / kFilesName / file;
            fs::create_directories(copy.parent_path(), ec);
            // A symbolic link is kept as a link, not as the bytes it points to.
            if (fs::is_symlink(fs::symlink_status(source, ec)))
                fs::copy_symlink(source, copy, ec);
            else
                fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                error = "cannot copy " + source.string() + ": " + ec.message();
                return false;
            }
        }
        Json::Value root(Json::objectValue);
        // The destination is stored normalized so that it equals NormalPath in later comparisons.
        root["destination"] = NormalPath(destination).string();
        root["key"] = key;
        root["time"] = UtcNow();
        root["replaced"] = NameList(part.replaced);
        root["created"] = NameList(part.created);
        root["createdFolders"] = NameList(part.createdFolders);
        Json::StreamWriterBuilder builder;
        builder["emitUTF8"] = true;
        std::string why;
        if (!journal::StepAllowed() ||
            !platform::SaveFileAtomic(temporary / kManifestName, Json::writeString(builder, root),
                                      &why)) {
            error = "cannot write " + (temporary / kManifestName).string() + ": " + why;
            return false;
        }
        // The copies are on disk before the journal that names the snapshot.
        platform::SyncFileSystemOf(temporary);
    }
    return true;
}

std::vector<std::pair<fs::path, fs::path>> UndoSnapshotTaker::Taken() const {
    return m_taken;
}

void UndoSnapshotTaker::Prune() {
    std::set<fs::path> keyFolders;
    // Only key folders this taker wrote to are pruned.
    for (const auto& [temporary, final] : m_taken)
        keyFolders.insert(final.parent_path());
    for (const auto& keyFolder : keyFolders) {
        const std::vector<fs::path> snapshots = NumberedSnapshots(keyFolder);
        // Written as i + kept < size to avoid unsigned underflow. With 7 snapshots and 5 kept, i
        // takes 0 and 1, dropping the two oldest.
        for (std::size_t i = 0; i + kUndoSnapshotsKept < snapshots.size(); ++i)
            journal::DropFolder(snapshots[i]);
    }
}

UndoResult UndoLastRestore(const fs::path& undoRoot, const fs::path& destination,
                           const std::string& key, std::string* error) {
    // The lock guards every step below; without it the undo ends Busy at once.
    const auto lock = LockGameFolderOf(destination);
    if (!lock) {
        if (error)
            *error = "another Zentavo operation is using the game folder " +
                     GameFolderOf(destination).string();
        return UndoResult::Busy;
    }
    // An interrupted undo is settled first: one that finished has used its snapshot up.
    if (RecoverInterruptedInstallLocked(destination) == RecoveryResult::Failed) {
        if (error)
            *error = "an earlier interrupted restore into " + destination.string() +
                     " could not be settled";
        return UndoResult::Failed;
    }
    // Under the lock no snapshot of this destination is being written: a hidden one was left
    // by a process that was killed.
    RemoveHidden(UndoSnapshotsFolder(undoRoot, destination, key));
    const std::string wanted = NormalPath(destination).string();
    std::vector<fs::path> snapshots = UndoSnapshots(undoRoot, destination, key);
    // Newest first. Only the first snapshot whose manifest matches is applied, and its result ends
    // the loop; older ones wait for later undos.
    std::reverse(snapshots.begin(), snapshots.end());
    for (const auto& snapshot : snapshots) {
        const std::optional<Manifest> manifest = LoadManifest(snapshot);
        // Unreadable manifests and those of another destination sharing this id are skipped.
        if (!manifest || manifest->destination != wanted)
            continue; // not one of ours: left alone
        InstallReport report;
        // The snapshot's copied files, its created files and folders, and the snapshot folder
        // itself go to InstallKept, which performs the journaled put-back.
        if (!InstallKept(snapshot / kFilesName, destination, manifest->created,
                         manifest->createdFolders, snapshot, report)) {
            if (error)
                *error = report.error;
            return UndoResult::Failed;
        }
        return UndoResult::Undone;
    }
    return UndoResult::NothingToUndo;
}

} // namespace zentavo

namespace zentavo {

std::vector<std::string> LastRestoredCharacterKeys(const fs::path& undoRoot,
                                                   const fs::path& destination,
                                                   const std::string& region,
                                                   const std::string& server,
                                                   const std::string& role) {
    // "<account>/<region>/<server>_<role>" for any one account folder name.
    const std::string tail = CharacterUndoKey("", region, server, role);
    const std::string wanted = NormalPath(destination).string();
    std::vector<std::pair<std::string, std::string>> found; // time, key
    std::error_code ec;
    // Each key folder under this destination's id is one candidate key; only its newest complete
    // snapshot is read.
    for (fs::directory_iterator it(undoRoot / DestinationId(destination), ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::vector<fs::path> snapshots = NumberedSnapshots(it->path());
        if (snapshots.empty())
            continue;
        const std::optional<Manifest> manifest = LoadManifest(snapshots.back());
        // The key must be longer than the tail, so the account is never empty.
        if (!manifest || manifest->destination != wanted || manifest->key.size() <= tail.size() ||
            manifest->key.compare(manifest->key.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string account = manifest->key.substr(0, manifest->key.size() - tail.size());
        // An account containing '/' belongs to a deeper path, not this character. A manifest lying
        // in a folder not named after its own key is ignored.
        if (account.find('/') != std::string::npos ||
            it->path().filename() != FolderNameOf(manifest->key))
            continue;
        found.emplace_back(manifest->time, manifest->key);
    }
    std::vector<std::string> keys;
    if (found.empty())
        return keys;
    // All keys whose newest snapshot carries the latest time string are returned, sorted. These
    // are the accounts one restore touched within the same second.
    const std::string newest = std::max_element(found.begin(), found.end())->first;
    for (const auto& [time, key] : found) {
        if (time == newest)
            keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

namespace {

// Maps each result to its status text and returns the result unchanged.
UndoResult Told(UndoResult result, IStatusSink& status) {
    switch (result) {
    case UndoResult::Undone:
        status.SetStatus(kUndoDoneText);
        break;
    case UndoResult::NothingToUndo:
        status.SetStatus(kNothingToUndoText);
        break;
    case UndoResult::Busy:
        status.SetStatus(kGameFolderBusyText);
        break;
    case UndoResult::Failed:
        status.SetStatus(kUndoFailedText);
        break;
    }
    return result;
}

} // namespace

UndoResult UndoLastCharacterRestore(const fs::path& undoRoot, const fs::path& userDataFolder,
                                    const std::string& region, const std::string& server,
                                    const std::string& role, IStatusSink& status) {
    status.SetStatus("开始撤销还原...");
    const std::vector<std::string> keys =
        LastRestoredCharacterKeys(undoRoot, userDataFolder, region, server, role);
    if (keys.empty())
        return Told(UndoResult::NothingToUndo, status);
    // Every key is tried even after a failure. The last result other than Undone is the one
    // reported: for example, Busy then Undone reports Busy. No error text is collected.
    UndoResult result = UndoResult::Undone;
    for (const std::string& key : keys) {
        const UndoResult one = UndoLastRestore(undoRoot, userDataFolder, key);
        if (one != UndoResult::Undone)
            result = one;
    }
    return Told(result, status);
}

UndoResult UndoLastSavesRestore(const fs::path& undoRoot, const fs::path& addonFolder,
                                IStatusSink& status) {
    status.SetStatus("开始撤销还原...");
    // Add-on save restores use the single fixed key kSavesUndoKey.
    return Told(UndoLastRestore(undoRoot, addonFolder, kSavesUndoKey), status);
}

} // namespace zentavo
