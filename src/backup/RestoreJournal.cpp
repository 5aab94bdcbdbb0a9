/*
 * Keeps a journal beside a destination folder so that a restore into it can be finished or
 * reversed after an interruption. The work folder next to the destination holds journal.json, the
 * unpacked new files and the kept old ones; items marked beside instead keep ".new" and ".old"
 * siblings next to their target. Save writes the journal atomically, and the journal's stage
 * decides recovery. Settle first clears folders left by restores that had already ended. It then
 * either finishes a committed journal by renaming staged files into place or undoes any other one.
 * Discard ends each restore with a single rename of the work folder. StepAllowed marks the points
 * where a test hook or environment variables can stop the process.
 */
#include "backup/RestoreJournal.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/FileIo.h"

namespace zentavo::restorejournal {

namespace fs = std::filesystem;

namespace {

// A list of every file of a large add-on save stays far below this.
constexpr std::uintmax_t kMaxJournalBytes = 256ull << 20;
// Settle also looks for this name inside the finished and undone folders, because Discard renames
// the work folder with the journal still in it.
constexpr const char* kJournalName = "journal.json";

fs::path JournalPath(const fs::path& destination) {
    return WorkFolder(destination) / kJournalName;
}

fs::path FolderBeside(const fs::path& destination, const char* suffix) {
    // For the destination "/g/userdata" and ".zentavo-restore" this gives
    // "/g/userdata.zentavo-restore", a sibling of the destination rather than a folder inside it.
    return destination.parent_path() / (destination.filename().string() + suffix);
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as present; an error
    // yields a not-found status, which reads as false.
    return fs::exists(fs::symlink_status(path, ec));
}

// A name from the journal may only lead below the destination.
bool IsInside(const std::string& relative) {
    const fs::path path(relative);
    // An absolute name would replace the destination when joined with "/", an empty one would name
    // the destination itself, and a ".." part could climb out.
    if (relative.empty() || path.is_absolute())
        return false;
    for (const auto& part : path) {
        if (part == "..")
            return false;
    }
    return true;
}

// A folder the journal may drop: an absolute path below a "restore-undo" folder, so that a
// journal from anywhere cannot remove anything else.
bool IsSnapshotFolder(const std::string& text) {
    const fs::path path(text);
    if (!path.is_absolute())
        return false;
    bool below = false;
    for (const auto& part : path) {
        if (part == "..")
            return false;
        below = below || part == "restore-undo";
    }
    // For example, "/h/restore-undo/s1" passes, while "/h/restore-undo" itself and the relative
    // "x/restore-undo/s1" are refused.
    return below && path.filename() != "restore-undo";
}

bool ReadNames(const Json::Value& list, bool (*valid)(const std::string&),
               std::vector<std::string>& names) {
    // An absent list leaves the names empty; a present list that is not an array, or that holds
    // one bad name, fails the whole load.
    if (list.isNull())
        return true;
    if (!list.isArray())
        return false;
    for (const auto& name : list) {
        if (!name.isString() || !valid(name.asString()))
            return false;
        names.push_back(name.asString());
    }
    return true;
}

Json::Value NameList(const std::vector<std::string>& names) {
    Json::Value list(Json::arrayValue);
    for (const auto& name : names)
        list.append(name);
    return list;
}

std::string BesideName(std::size_t index, const char* kind) {
    // For index 3 and ".new" this gives ".zentavo-restore-3.new"; the index keeps apart several
    // items that share one folder.
    return ".zentavo-restore-" + std::to_string(index) + kind;
}

const char* StageName(Stage stage) {
    switch (stage) {
    case Stage::Committed:
        return "committed";
    case Stage::Undoing:
        return "undoing";
    case Stage::Prepared:
        break;
    }
    return "prepared";
}

std::optional<Stage> StageOf(const Json::Value& root) {
    const Json::Value& stage = root["stage"];
    if (stage.isNull()) // written before stages had names
        return root["committing"].asBool() ? Stage::Committed : Stage::Prepared;
    if (!stage.isString())
        return std::nullopt;
    for (Stage known : {Stage::Prepared, Stage::Committed, Stage::Undoing}) {
        if (stage.asString() == StageName(known))
            return known;
    }
    return std::nullopt;
}

std::optional<Journal> LoadFile(const fs::path& file) {
    const std::optional<std::string> bytes = platform::ReadFileLimited(file, kMaxJournalBytes);
    if (!bytes)
        return std::nullopt;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    // Any malformed journal yields nullopt, which Settle handles like a journal that was never
    // written.
    if (!reader->parse(bytes->data(), bytes->data() + bytes->size(), &root, nullptr) ||
        !root.isObject() || !root["createdFolders"].isArray() || !root["items"].isArray())
        return std::nullopt;
    Journal journal;
    const std::optional<Stage> stage = StageOf(root);
    if (!stage)
        return std::nullopt;
    journal.stage = *stage;
    for (const auto& folder : root["createdFolders"]) {
        if (!folder.isString() || !IsInside(folder.asString()))
            return std::nullopt;
        journal.createdFolders.push_back(folder.asString());
    }
    for (const auto& entry : root["items"]) {
        if (!entry.isObject() || !entry["target"].isString() ||
            !IsInside(entry["target"].asString()))
            return std::nullopt;
        // Flags absent from the entry read false through asBool on null.
        journal.items.push_back({entry["target"].asString(), entry["replaces"].asBool(),
                                 entry["beside"].asBool(), entry["removes"].asBool()});
    }
    // Absent from journals of restores that remove nothing and keep no snapshot.
    if (!ReadNames(root["removedFolders"], IsInside, journal.removedFolders) ||
        !ReadNames(root["dropWhenUndone"], IsSnapshotFolder, journal.dropWhenUndone) ||
        !ReadNames(root["dropWhenFinished"], IsSnapshotFolder, journal.dropWhenFinished))
        return std::nullopt;
    return journal;
}

void RemoveCreatedFolders(const fs::path& destination, const Journal& journal) {
    std::error_code ec;
    // Walks in reverse so that folders created later, which are deeper, go before their parents.
    for (auto it = journal.createdFolders.rbegin(); it != journal.createdFolders.rend(); ++it)
        fs::remove(destination / *it, ec); // only when empty: the player may have put files in
}

void RemoveBesideCopies(const fs::path& destination, const Journal& journal) {
    std::error_code ec;
    for (std::size_t i = 0; i < journal.items.size(); ++i) {
        const Item& item = journal.items[i];
        if (!item.beside)
            continue;
        fs::remove(StagedPath(destination, item, i), ec);
        fs::remove(KeptPath(destination, item, i), ec);
    }
}

void SyncFolderEntry(const fs::path& folder) {
    // Syncing the folder itself makes the renames inside it durable; a folder that cannot be
    // opened is skipped silently.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void RemoveEmptiedFolders(const fs::path& destination, const Journal& journal) {
    std::error_code ec;
    for (auto it = journal.removedFolders.rbegin(); it != journal.removedFolders.rend(); ++it)
        fs::remove(destination / *it, ec); // only when empty: the player may have put files in
}

void DropAll(const std::vector<std::string>& folders) {
    for (const auto& folder : folders)
        DropFolder(folder);
}

bool Finish(const fs::path& destination, const Journal& journal) {
    for (std::size_t i = 0; i < journal.items.size(); ++i) {
        const Item& item = journal.items[i];
        if (item.removes) {
            std::error_code ec;
            // Removing a file that is absent sets no error, so only a real failure stops Finish.
            fs::remove(destination / item.target, ec); // gone already when it was done
            if (ec)
                return false;
            continue;
        }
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

std::function<bool()>& Hook() {
    // A function-local static, so the hook exists before its first use from any translation unit.
    static std::function<bool()> hook;
    return hook;
}

long StopAfterFromEnvironment() {
    const char* text = std::getenv("ZENTAVO_RESTORE_STOP_AFTER");
    if (text == nullptr || *text == '\0')
        return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Only a whole positive decimal counts: "5" gives 5, while "5x", "0" and "-2" give 0, which
    // means never stop.
    return end != nullptr && *end == '\0' && value > 0 ? value : 0;
}

// SIGKILL, or what $ZENTAVO_RESTORE_STOP_SIGNAL names ("TERM", "INT"): a Ctrl-C or a
// polite stop in the middle of a restore.
int StopSignalFromEnvironment() {
    const char* text = std::getenv("ZENTAVO_RESTORE_STOP_SIGNAL");
    const std::string name = text ? text : "";
    if (name == "TERM")
        return SIGTERM;
    if (name == "INT")
        return SIGINT;
    return SIGKILL;
}

} // namespace

void DropFolder(const fs::path& folder) {
    std::error_code ec;
    if (!Exists(folder))
        return;
    // For "/h/restore-undo/s1" this is "/h/restore-undo/.s1.dropped". One rename takes the
    // folder's name away at once, so an interruption during the slow remove_all leaves only the
    // hidden name. A leftover from an earlier drop is cleared first so that the rename can
    // succeed; if the rename still fails, the folder is removed where it is.
    const fs::path hidden = folder.parent_path() / ("." + folder.filename().string() + ".dropped");
    fs::remove_all(hidden, ec);
    fs::rename(folder, hidden, ec);
    if (!ec) {
        SyncFolderEntry(folder.parent_path());
        fs::remove_all(hidden, ec);
    } else {
        fs::remove_all(folder, ec);
    }
}

void AfterCommit(const fs::path& destination, const Journal& journal) {
    // Runs only after every item is in place: emptied folders first, then the snapshots meant to
    // go on success.
    RemoveEmptiedFolders(destination, journal);
    DropAll(journal.dropWhenFinished);
}

void SetStepHook(std::function<bool()> hook) {
    Hook() = std::move(hook);
}

bool StepAllowed() {
    // A set hook decides on its own and may refuse a step; the environment path always allows it.
    if (Hook())
        return Hook()();
    static const long stopAfter = StopAfterFromEnvironment();
    static const int stopSignal = StopSignalFromEnvironment();
    static std::atomic<long> steps{0};
    // The count is shared by every call in the process, and the kill happens only when it equals
    // the limit, so it fires once.
    if (stopAfter > 0 && ++steps == stopAfter)
        ::kill(::getpid(), stopSignal);
    return true;
}

bool Discard(const fs::path& destination, const Journal& journal, Outcome outcome) {
    StepAllowed();
    const fs::path ended =
        outcome == Outcome::Finished ? FinishedFolder(destination) : UndoneFolder(destination);
    std::error_code ec;
    fs::remove_all(ended, ec); // left by an earlier clean-up that could not end
    // One rename records which way the restore went; the journal goes only with the rest.
    fs::rename(WorkFolder(destination), ended, ec);
    if (ec)
        return false;
    // The outcome must be durable before the beside copies go. If the process stops after this
    // point, Settle finds the ended folder and removes the beside copies using the journal inside
    // it.
    SyncFolderEntry(destination.parent_path());
    StepAllowed();
    RemoveBesideCopies(destination, journal);
    StepAllowed();
    fs::remove_all(ended, ec);
    return true;
}

fs::path WorkFolder(const fs::path& destination) {
    return FolderBeside(destination, ".zentavo-restore");
}

fs::path FinishedFolder(const fs::path& destination) {
    return FolderBeside(destination, ".zentavo-restore.finished");
}

fs::path UndoneFolder(const fs::path& destination) {
    return FolderBeside(destination, ".zentavo-restore.undone");
}

bool AnyWorkLeft(const fs::path& destination) {
    return Exists(WorkFolder(destination)) || Exists(FinishedFolder(destination)) ||
           Exists(UndoneFolder(destination));
}

fs::path UnpackFolder(const fs::path& destination) {
    return WorkFolder(destination) / "new";
}

fs::path StagedPath(const fs::path& destination, const Item& item, std::size_t index) {
    // For item 0 with the target "acc/r/s_h.dat" this gives
    // "<destination>/acc/r/.zentavo-restore-0.new"; other items stay under the work folder's "new"
    // subfolder at their own relative path.
    if (item.beside)
        return (destination / item.target).parent_path() / BesideName(index, ".new");
    return UnpackFolder(destination) / item.target;
}

fs::path KeptPath(const fs::path& destination, const Item& item, std::size_t index) {
    if (item.beside)
        return (destination / item.target).parent_path() / BesideName(index, ".old");
    // Old files of items that are not beside are kept by index under the work folder's "old"
    // subfolder, so targets with the same name do not collide.
    return WorkFolder(destination) / "old" / std::to_string(index);
}

bool Save(const fs::path& destination, const Journal& journal, std::string* error) {
    Json::Value root(Json::objectValue);
    root["stage"] = StageName(journal.stage);
    Json::Value& folders = root["createdFolders"] = Json::Value(Json::arrayValue);
    for (const auto& folder : journal.createdFolders)
        folders.append(folder);
    Json::Value& items = root["items"] = Json::Value(Json::arrayValue);
    for (const auto& item : journal.items) {
        Json::Value entry(Json::objectValue);
        entry["target"] = item.target;
        entry["replaces"] = item.replaces;
        entry["beside"] = item.beside;
        // Written only when true, because LoadFile reads a missing flag as false.
        if (item.removes)
            entry["removes"] = true;
        items.append(entry);
    }
    // Empty lists are left out, which ReadNames accepts as null.
    if (!journal.removedFolders.empty())
        root["removedFolders"] = NameList(journal.removedFolders);
    if (!journal.dropWhenUndone.empty())
        root["dropWhenUndone"] = NameList(journal.dropWhenUndone);
    if (!journal.dropWhenFinished.empty())
        root["dropWhenFinished"] = NameList(journal.dropWhenFinished);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    // Written whole and synced, folder included: once it says committed, it does on disk.
    return platform::SaveFileAtomic(JournalPath(destination), Json::writeString(builder, root),
                                    error);
}

std::optional<Journal> Load(const fs::path& destination) {
    return LoadFile(JournalPath(destination));
}

void SyncStaged(const fs::path& destination, const Journal& journal) {
    // One set of device ids is shared by all these calls: one for the work folder, and one for the
    // folder of each beside item.
    std::set<dev_t> flushed;
    platform::SyncFileSystemOf(WorkFolder(destination), &flushed);
    for (std::size_t i = 0; i < journal.items.size(); ++i) {
        if (journal.items[i].beside)
            platform::SyncFileSystemOf(StagedPath(destination, journal.items[i], i).parent_path(),
                                       &flushed);
    }
}

bool Undo(const fs::path& destination, const Journal& journal) {
    bool whole = true;
    // A prepared journal has moved nothing, so only the cleanup below is needed.
    if (journal.stage != Stage::Prepared) {
        for (std::size_t i = journal.items.size(); i-- > 0;) {
            const Item& item = journal.items[i];
            // A staged file that is still present means its target was never touched; removal
            // items have no staged file to check.
            if (!item.removes && Exists(StagedPath(destination, item, i)))
                continue; // never moved: the old file is still in place
            std::error_code ec;
            const fs::path target = destination / item.target;
            if (item.replaces) {
                const fs::path kept = KeptPath(destination, item, i);
                if (!Exists(kept))
                    continue; // put back by an earlier attempt
                fs::rename(kept, target, ec);
            } else {
                // A new file that had nothing before it is simply removed.
                fs::remove(target, ec);
            }
            if (ec)
                whole = false;
        }
    }
    // Before the commit no target was touched: only the copies and the folders go.
    if (whole) {
        RemoveCreatedFolders(destination, journal);
        DropAll(journal.dropWhenUndone);
    }
    return whole;
}

Settled Settle(const fs::path& destination) {
    Settled result = Settled::Nothing;
    // A restore that had ended one way or the other: only its clean-up was cut short.
    const std::pair<fs::path, Settled> ended[] = {{FinishedFolder(destination), Settled::Finished},
                                                  {UndoneFolder(destination), Settled::Undone}};
    for (const auto& [folder, outcome] : ended) {
        if (!Exists(folder))
            continue;
        if (const std::optional<Journal> journal = LoadFile(folder / kJournalName))
            RemoveBesideCopies(destination, *journal);
        std::error_code ec;
        fs::remove_all(folder, ec);
        // Success is judged by whether the folder is gone, not by the error code.
        if (Exists(folder))
            return Settled::Failed;
        result = outcome;
    }

    const fs::path work = WorkFolder(destination);
    if (!Exists(work))
        return result;
    std::optional<Journal> journal = Load(destination);
    if (!journal) {
        // Interrupted while unpacking: the destination was not touched yet.
        std::error_code ec;
        fs::remove_all(work, ec);
        return Exists(work) ? Settled::Failed : Settled::Undone;
    }
    Outcome outcome = Outcome::Undone;
    if (journal->stage == Stage::Committed) {
        if (Finish(destination, *journal)) {
            AfterCommit(destination, *journal);
            outcome = Outcome::Finished;
        } else {
            // Going back from here must survive a crash too.
            journal->stage = Stage::Undoing;
            // Saved before undoing, so an interruption during the undo resumes as an undo instead
            // of trying Finish again.
            if (!Save(destination, *journal))
                return Settled::Failed;
        }
    }
    // Prepared and undoing journals reach this point, and so do commits whose Finish failed.
    if (outcome == Outcome::Undone && !Undo(destination, *journal))
        return Settled::Failed;
    if (!Discard(destination, *journal, outcome))
        return Settled::Failed;
    return outcome == Outcome::Finished ? Settled::Finished : Settled::Undone;
}

} // namespace zentavo::restorejournal
