/*
 * Keeps each user's application folder on disk and answers listing, reading, writing and deleting
 * in the remote service's JSON shape. Every public operation holds m_mutex for its whole run, so
 * calls on one CloudFiles never overlap. File contents live under the user's app_folder, while
 * meta.json beside it maps each relative path to a file id, revision, creation time and deletion
 * mark. An operation loads meta.json whole, edits that copy and saves it back before the lock is
 * released. Describe is the shared step that gives a path without a live record a fresh one, so
 * files placed by hand are listed like uploads.
 */
#include "CloudFiles.h"

#include "Site.h"
#include "Text.h"

#include <json/json.h>

#include <algorithm>
#include <sstream>

namespace zentavo::standin {

namespace fs = std::filesystem;

// Strips every leading and trailing slash first, so "/a/b/" becomes "a/b" before SafeRelativePath
// judges it. An accepted path is written out in generic form with "/" separators.
bool NormaliseRemotePath(const std::string& text, bool allowRoot, std::string& out) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.front() == '/')
        trimmed.erase(trimmed.begin());
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.pop_back();
    // Only slashes or nothing, e.g. "/" or "", names the application folder itself. out is cleared
    // either way, and the call succeeds only when allowRoot is set.
    if (trimmed.empty()) {
        out.clear();
        return allowRoot;
    }
    const auto rel = SafeRelativePath(trimmed);
    // A path SafeRelativePath refuses leaves out untouched and fails the call.
    if (!rel)
        return false;
    out = rel->generic_string();
    return true;
}

fs::path CloudFiles::UserFolder(const std::string& user) const {
    // Each user gets a separate folder under m_root/users, named by the percent-encoded login.
    return m_root / "users" / PercentEncode(user);
}

fs::path CloudFiles::AppFolder(const std::string& user) const {
    return UserFolder(user) / "app_folder";
}

// A missing, unreadable or unparsable meta.json, or one whose top level is not an object, yields
// an empty object. The caller then starts a fresh record set instead of failing, and its next
// SaveMeta replaces the file.
Json::Value CloudFiles::LoadMeta(const std::string& user) const {
    Json::Value meta(Json::objectValue);
    if (const auto text = ReadFileBytes(UserFolder(user) / "meta.json")) {
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(*text);
        Json::Value parsed;
        if (Json::parseFromStream(builder, in, &parsed, &errors) && parsed.isObject())
            meta = parsed;
    }
    return meta;
}

void CloudFiles::SaveMeta(const std::string& user, const Json::Value& meta) const {
    WriteFileBytes(UserFolder(user) / "meta.json", JsonText(meta));
}

// Builds one listing entry for a path that exists on disk. meta is edited in place, and
// metaChanged is set to true when a record had to be created, leaving the save to the caller.
Json::Value CloudFiles::Describe(const fs::path& file, const std::string& rel, Json::Value& meta,
                                 bool& metaChanged) const {
    std::error_code ec;
    const bool folder = fs::is_directory(file, ec);
    const std::time_t mtime = ToTimeT(fs::last_write_time(file, ec));
    Json::Value& record = meta[rel];
    // A missing record, or one still marked deleted, means the file was placed by hand or
    // re-created on disk. It gets a new 12-digit id and revision 1, with its creation time taken
    // from the file's modification time.
    if (!record.isObject() || record.get("is_deleted", false).asBool()) {
        record = Json::Value(Json::objectValue);
        record["file_id"] = RandomDigits(12);
        record["create_time"] = FormatTime(mtime);
        record["rev"] = 1;
        record["is_deleted"] = false;
        metaChanged = true;
    }
    Json::Value entry;
    entry["name"] = fs::path(rel).filename().string();
    entry["type"] = folder ? "folder" : "file";
    // Folders always report size 0.
    entry["size"] = folder ? Json::UInt64(0) : Json::UInt64(fs::file_size(file, ec));
    entry["file_id"] = record["file_id"];
    // rev is stored as a number but sent as a decimal string, e.g. a stored 3 is sent as "3".
    entry["rev"] = std::to_string(record.get("rev", 1).asInt());
    entry["create_time"] = record["create_time"];
    entry["modify_time"] = FormatTime(mtime);
    entry["is_deleted"] = false;
    return entry;
}

CloudFiles::Result CloudFiles::List(const std::string& user, const std::string& path,
                                    Json::Value& out) {
    std::lock_guard lock(m_mutex);
    const fs::path app = AppFolder(user);
    std::error_code ec;
    // Creates the application folder on first use, so listing the root of a new account gives an
    // empty list instead of NotFound.
    fs::create_directories(app, ec);
    const fs::path folder = path.empty() ? app : app / fs::path(path);
    if (!fs::exists(folder, ec))
        return Result::NotFound;
    if (!fs::is_directory(folder, ec))
        return Result::BadPath;

    Json::Value meta = LoadMeta(user);
    bool metaChanged = false;
    std::vector<fs::path> children;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        children.push_back(entry.path());
    // Sorting by full path makes the listing, and so its hash, independent of directory iteration
    // order.
    std::sort(children.begin(), children.end());

    Json::Value files(Json::arrayValue);
    for (const auto& child : children) {
        // meta keys are paths relative to the application folder, e.g. "docs/a.txt", the same form
        // Write and Delete use.
        const std::string rel = fs::relative(child, app).generic_string();
        files.append(Describe(child, rel, meta, metaChanged));
    }
    // Deleted entries stay in the listing, marked, as the service keeps them in its recycle bin.
    for (const auto& rel : meta.getMemberNames()) {
        const Json::Value& record = meta[rel];
        const fs::path relPath(rel);
        const std::string parent = relPath.parent_path().generic_string();
        // Only deleted records whose parent equals the listed path belong here. For the root
        // listing path is "", and a top-level name like "a.txt" has an empty parent, so it
        // matches.
        if (!record.get("is_deleted", false).asBool() || parent != path)
            continue;
        Json::Value entry;
        entry["name"] = relPath.filename().string();
        entry["type"] = record.get("type", "file").asString();
        entry["size"] = Json::UInt64(0);
        entry["file_id"] = record["file_id"];
        entry["rev"] = std::to_string(record.get("rev", 1).asInt());
        entry["create_time"] = record["create_time"];
        entry["modify_time"] = record.get("modify_time", "").asString();
        entry["is_deleted"] = true;
        files.append(entry);
    }
    // meta.json is rewritten only when Describe had to add records.
    if (metaChanged)
        SaveMeta(user, meta);

    out = Json::Value(Json::objectValue);
    // path is "" for the root, giving "/".
    out["path"] = "/" + path;
    out["root"] = "app_folder";
    out["name"] = path.empty() ? "" : fs::path(path).filename().string();
    out["type"] = "folder";
    out["is_deleted"] = false;
    // The hash is the SHA-1 of the serialised files array, so it changes whenever any entry's
    // name, size, revision or times change.
    out["hash"] = Sha1Hex(JsonText(files));
    out["files"] = files;
    return Result::Ok;
}

CloudFiles::Result CloudFiles::Read(const std::string& user, const std::string& path,
                                    std::string& bytes) {
    std::lock_guard lock(m_mutex);
    // path comes from the caller already normalised. An empty path names the application folder
    // itself and so yields IsFolder.
    const fs::path file = AppFolder(user) / fs::path(path);
    std::error_code ec;
    if (!fs::exists(file, ec))
        return Result::NotFound;
    if (fs::is_directory(file, ec))
        return Result::IsFolder;
    auto data = ReadFileBytes(file);
    if (!data)
        return Result::IoError;
    bytes = std::move(*data);
    return Result::Ok;
}

CloudFiles::Result CloudFiles::Write(const std::string& user, const std::string& path,
                                     const std::string& bytes, bool overwrite, Json::Value& out) {
    std::lock_guard lock(m_mutex);
    const fs::path app = AppFolder(user);
    const fs::path file = app / fs::path(path);
    std::error_code ec;
    if (fs::is_directory(file, ec))
        return Result::IsFolder;
    // An existing file is refused only when overwrite is false; a folder at the path is refused
    // regardless.
    if (fs::exists(file, ec) && !overwrite)
        return Result::Exists;
    // A file standing where a parent folder should be cannot take the upload.
    for (fs::path p = fs::path(path).parent_path(); !p.empty(); p = p.parent_path()) {
        // Walks every ancestor, e.g. for "a/b/c.txt" both "a/b" and "a" are checked.
        if (fs::exists(app / p, ec) && !fs::is_directory(app / p, ec))
            return Result::BadPath;
    }
    // Taken before writing, because WriteFileBytes creates the file.
    const bool existed = fs::exists(file, ec);
    if (!WriteFileBytes(file, bytes))
        return Result::IoError;

    Json::Value meta = LoadMeta(user);
    Json::Value& record = meta[path];
    const std::time_t now = std::time(nullptr);
    // A new file, a record lost from meta.json, or one left marked deleted starts over with a
    // fresh id and revision 1. Overwriting a live file keeps its id and bumps the revision, e.g. 2
    // becomes 3.
    if (!existed || !record.isObject() || record.get("is_deleted", false).asBool()) {
        record = Json::Value(Json::objectValue);
        record["file_id"] = RandomDigits(12);
        record["create_time"] = FormatTime(now);
        record["rev"] = 1;
    } else {
        record["rev"] = record.get("rev", 1).asInt() + 1;
    }
    record["is_deleted"] = false;
    // Saved only after the bytes are written, so a failed write leaves meta.json as it was.
    SaveMeta(user, meta);

    out = Json::Value(Json::objectValue);
    out["stat"] = "OK";
    out["file_id"] = record["file_id"];
    out["type"] = "file";
    out["name"] = fs::path(path).filename().string();
    out["size"] = Json::UInt64(bytes.size());
    out["rev"] = std::to_string(record["rev"].asInt());
    out["create_time"] = record["create_time"];
    out["modify_time"] = FormatTime(now);
    // The SHA-1 of the uploaded bytes as received.
    out["sha1"] = Sha1Hex(bytes);
    return Result::Ok;
}

CloudFiles::Result CloudFiles::Delete(const std::string& user, const std::string& path) {
    std::lock_guard lock(m_mutex);
    const fs::path file = AppFolder(user) / fs::path(path);
    std::error_code ec;
    if (!fs::exists(file, ec))
        return Result::NotFound;
    // Decided before removal, since afterwards nothing is left on disk to inspect.
    const bool folder = fs::is_directory(file, ec);
    Json::Value meta = LoadMeta(user);
    bool changed = false;
    // Called only for its effect on meta; the returned entry is discarded.
    Describe(file, path, meta, changed); // gives a hand-placed file its record
    fs::remove_all(file, ec);
    // A failed removal returns before meta is saved, so the record stays live.
    if (ec)
        return Result::IoError;
    // The record is kept, marked deleted, with its type and deletion time, so List can still show
    // it.
    Json::Value& stored = meta[path];
    stored["is_deleted"] = true;
    stored["type"] = folder ? "folder" : "file";
    stored["modify_time"] = FormatTime(std::time(nullptr));
    // Entries below a deleted folder go with it.
    for (const auto& name : meta.getMemberNames()) {
        // Matching on path plus "/" removes "a/b" when "a" is deleted, but leaves a sibling such
        // as "ab".
        if (name.starts_with(path + "/"))
            meta.removeMember(name);
    }
    SaveMeta(user, meta);
    return Result::Ok;
}

} // namespace zentavo::standin
