#include "backup/RestoreJournal.h"

#include <json/json.h>

#include <memory>
#include <sstream>
#include <system_error>

#include "platform/FileIo.h"

namespace zentavo::restorejournal {

namespace fs = std::filesystem;

namespace {

// A list of every file of a large add-on save stays far below this.
constexpr std::uintmax_t kMaxJournalBytes = 256ull << 20;

fs::path JournalPath(const fs::path& destination) {
    return WorkFolder(destination) / "journal.json";
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A name from the journal may only lead below the destination.
bool IsInside(const std::string& relative) {
    const fs::path path(relative);
    if (relative.empty() || path.is_absolute())
        return false;
    for (const auto& part : path) {
        if (part == "..")
            return false;
    }
    return true;
}

std::string BesideName(std::size_t index, const char* kind) {
    return ".zentavo-restore-" + std::to_string(index) + kind;
}

void RemoveCreatedFolders(const fs::path& destination, const Journal& journal) {
    std::error_code ec;
    for (auto it = journal.createdFolders.rbegin(); it != journal.createdFolders.rend(); ++it)
        fs::remove(destination / *it, ec); // only when empty: the player may have put files in
}

bool Finish(const fs::path& destination, const Journal& journal) {
    for (std::size_t i = 0; i < journal.items.size(); ++i) {
        const Item& item = journal.items[i];
        const fs::path staged = StagedPath(destination, item, i);
        // A staged file that is gone was renamed into place before the interruption.
        if (!Exists(staged))
            continue;
        std::error_code ec;
        fs::rename(staged, destination / item.target, ec);
        if (ec)
            return false;
    }
    return true;
}

} // namespace

void Discard(const fs::path& destination, const Journal& journal) {
    std::error_code ec;
    for (std::size_t i = 0; i < journal.items.size(); ++i) {
        const Item& item = journal.items[i];
        if (!item.beside)
            continue;
        fs::remove(StagedPath(destination, item, i), ec);
        fs::remove(KeptPath(destination, item, i), ec);
    }
    // The journal first: a work folder without one holds nothing that matters.
    fs::remove(JournalPath(destination), ec);
    fs::remove_all(WorkFolder(destination), ec);
}

fs::path WorkFolder(const fs::path& destination) {
    return destination.parent_path() / (destination.filename().string() + ".zentavo-restore");
}

fs::path UnpackFolder(const fs::path& destination) {
    return WorkFolder(destination) / "new";
}

fs::path StagedPath(const fs::path& destination, const Item& item, std::size_t index) {
    if (item.beside)
        return (destination / item.target).parent_path() / BesideName(index, ".new");
    return UnpackFolder(destination) / item.target;
}

fs::path KeptPath(const fs::path& destination, const Item& item, std::size_t index) {
    if (item.beside)
        return (destination / item.target).parent_path() / BesideName(index, ".old");
    return WorkFolder(destination) / "old" / std::to_string(index);
}

bool Save(const fs::path& destination, const Journal& journal, std::string* error) {
    Json::Value root(Json::objectValue);
    root["committing"] = journal.committing;
    Json::Value& folders = root["createdFolders"] = Json::Value(Json::arrayValue);
    for (const auto& folder : journal.createdFolders)
        folders.append(folder);
    Json::Value& items = root["items"] = Json::Value(Json::arrayValue);
    for (const auto& item : journal.items) {
        Json::Value entry(Json::objectValue);
        entry["target"] = item.target;
        entry["replaces"] = item.replaces;
        entry["beside"] = item.beside;
        items.append(entry);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return platform::SaveFileAtomic(JournalPath(destination), Json::writeString(builder, root),
                                    error);
}

std::optional<Journal> Load(const fs::path& destination) {
    const std::optional<std::string> bytes =
        platform::ReadFileLimited(JournalPath(destination), kMaxJournalBytes);
    if (!bytes)
        return std::nullopt;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    if (!reader->parse(bytes->data(), bytes->data() + bytes->size(), &root, nullptr) ||
        !root.isObject() || !root["createdFolders"].isArray() || !root["items"].isArray())
        return std::nullopt;
    Journal journal;
    journal.committing = root["committing"].asBool();
    for (const auto& folder : root["createdFolders"]) {
        if (!folder.isString() || !IsInside(folder.asString()))
            return std::nullopt;
        journal.createdFolders.push_back(folder.asString());
    }
    for (const auto& entry : root["items"]) {
        if (!entry.isObject() || !entry["target"].isString() ||
            !IsInside(entry["target"].asString()))
            return std::nullopt;
        journal.items.push_back(
            {entry["target"].asString(), entry["replaces"].asBool(), entry["beside"].asBool()});
    }
    return journal;
}

bool Undo(const fs::path& destination, const Journal& journal) {
    bool whole = true;
    if (journal.committing) {
        for (std::size_t i = journal.items.size(); i-- > 0;) {
            const Item& item = journal.items[i];
            if (Exists(StagedPath(destination, item, i)))
                continue; // never moved: the old file is still in place
            std::error_code ec;
            const fs::path target = destination / item.target;
            if (item.replaces)
                fs::rename(KeptPath(destination, item, i), target, ec);
            else
                fs::remove(target, ec);
            if (ec)
                whole = false;
        }
    }
    // Before the commit no target was touched: only the copies and the folders go.
    if (whole)
        RemoveCreatedFolders(destination, journal);
    return whole;
}

Settled Settle(const fs::path& destination) {
    const fs::path work = WorkFolder(destination);
    if (!Exists(work))
        return Settled::Nothing;
    const std::optional<Journal> journal = Load(destination);
    if (!journal) {
        // Interrupted while unpacking: the destination was not touched yet.
        std::error_code ec;
        fs::remove_all(work, ec);
        return ec ? Settled::Failed : Settled::Undone;
    }
    Settled result = Settled::Undone;
    if (journal->committing && Finish(destination, *journal))
        result = Settled::Finished;
    else if (!Undo(destination, *journal))
        return Settled::Failed;
    Discard(destination, *journal);
    return Exists(work) ? Settled::Failed : result;
}

} // namespace zentavo::restorejournal
