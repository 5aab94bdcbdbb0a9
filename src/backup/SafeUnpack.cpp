/*
 * Installs an archive's chosen entries, or a set of kept files, into a destination folder so that
 * the change lands whole or not at all. An Installer unpacks into the journal's work folder. Plan
 * then checks every entry and builds the journal's items, and an optional keeper copies what will
 * be replaced. Prepare saves the journal, stages new files and keeps each replaced original under
 * a second name, and Commit renames or removes each target. Fail undoes through the journal once
 * it has been saved, and otherwise only drops the work folder. The free functions normalise the
 * destination, take the game folder's lock and settle interrupted restores before a new one
 * starts.
 */
#include "backup/SafeUnpack.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "backup/RestoreJournal.h"
#include "net/ZipArchiver.h"
#include "platform/DiskBudget.h"
#include "platform/FileIo.h"
#include "platform/FolderLock.h"
#include "platform/WindowsPath.h"

namespace zentavo {

namespace fs = std::filesystem;
namespace journal = restorejournal;

namespace {

// Asked before each journaled step; it defers to the step hook set through
// SetInstallStepHookForTesting, and false makes the caller fail that step as if the disk had
// refused it.
bool StepAllowed() {
    return journal::StepAllowed();
}

// Only a regular file whose owner write bit is clear counts; with a status from symlink_status, a
// link or folder never does.
bool IsReadOnly(const fs::file_status& st) {
    return fs::is_regular_file(st) &&
           (st.permissions() & fs::perms::owner_write) == fs::perms::none;
}

// The file system of the nearest folder that exists on the way to `path`, following links
// (a link to a folder elsewhere puts its content there).
std::optional<dev_t> DeviceOf(fs::path path) {
    // Walks up one parent at a time until stat succeeds: for "/g/new/sub" where only "/g" exists,
    // the answer is the device of "/g". It gives nullopt once the path has no relative part left,
    // such as "/" or "" after a relative name runs out.
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            return st.st_dev;
        if (!path.has_relative_path())
            return std::nullopt;
        path = path.parent_path();
    }
}

// A second name for the file about to be replaced (a hard link costs no copy); a link that
// stands in the way is kept as a link, so nothing is ever written through it.
bool KeepOriginal(const fs::path& target, const fs::path& keep) {
    std::error_code ec;
    fs::create_directories(keep.parent_path(), ec);
    // A hard link can fail, for example across file systems; the fallback then copies instead.
    // Each call overwrites ec, so the result reflects the last attempt only.
    fs::create_hard_link(target, keep, ec);
    if (!ec)
        return true;
    if (fs::is_symlink(fs::symlink_status(target, ec)))
        fs::copy_symlink(target, keep, ec);
    else
        fs::copy_file(target, keep, ec);
    return !ec;
}

// Carries one install into m_dest from start to end; its methods share m_journal, and each refusal
// goes through Fail, which writes m_report.error.
class Installer {
public:
    Installer(fs::path destination, InstallReport& report)
        : m_dest(std::move(destination)), m_report(report) {}

    // Runs Begin, Unpack, Plan, Keep, Prepare, Commit and End in that order; the keeper is pruned
    // only after End has recorded the finished outcome.
    bool Run(const fs::path& archive, const EntrySelector& select, IInstallKeeper* keeper) {
        if (!Begin())
            return false;
        if (const UnzipFailure failure = Unpack(archive, select); failure != UnzipFailure::None) {
            // The work folder is on the destination's file system: its reserve was short.
            if (failure == UnzipFailure::NoSpace)
                return Fail(platform::NoRoomText(m_dest));
            return Fail("the archive cannot be unpacked: " + UnzipFailureText(failure));
        }
        // Keep must follow Plan, because the keeper's plan is built from the journal's items, and
        // must precede Prepare, so that its folders are in the journal when it is first saved.
        if (!Plan() || !Keep(keeper) || !Prepare() || !Commit())
            return false;
        End();
        if (keeper)
            keeper->Prune();
        return true;
    }

    // Reuses the archive path for files kept earlier: they are copied into the unpack folder, so
    // that Plan treats them exactly like unpacked entries.
    bool RunKept(const fs::path& files, const std::vector<std::string>& remove,
                 const std::vector<std::string>& removeFolders, const fs::path& consumed) {
        if (!Begin())
            return false;
        std::error_code ec;
        // A missing `files` folder is not an error; the install then only removes.
        if (fs::exists(fs::symlink_status(files, ec))) {
            fs::copy(files, journal::UnpackFolder(m_dest),
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
            if (ec)
                return Fail("cannot copy the kept files: " + ec.message());
        }
        // Removals are appended after Plan's items, so Commit writes every new file before it
        // removes anything.
        if (!Plan() || !PlanRemovals(remove))
            return false;
        // Both lists go into the journal before Prepare first saves it, so recovery drops
        // `consumed` only for a finished install.
        m_journal.removedFolders = removeFolders;
        if (!consumed.empty())
            m_journal.dropWhenFinished.push_back(consumed.string());
        if (!Prepare() || !Commit())
            return false;
        End();
        return true;
    }

private:
    // An earlier interrupted install is settled first: the remove_all below would otherwise erase
    // the work folder that holds its kept files.
    bool Begin() {
        if (RecoverInterruptedInstallLocked(m_dest) == RecoveryResult::Failed) {
            // Its work folder holds the only copies of files it could not put back.
            m_report.error =
                "an earlier interrupted restore into " + m_dest.string() + " could not be settled";
            return false;
        }
        if (!CreateDestination())
            return Fail("cannot create " + m_dest.string());
        std::error_code ec;
        fs::remove_all(journal::WorkFolder(m_dest), ec);
        // After the remove_all the unpack folder cannot already exist, so false here means it
        // could not be made.
        if (!fs::create_directories(journal::UnpackFolder(m_dest), ec))
            return Fail("cannot create the work folder " + journal::WorkFolder(m_dest).string());
        return true;
    }

    // Every file is in place. Should the clean-up not get far, the committed journal makes
    // the next start finish (and say so) what is already finished.
    void End() {
        journal::AfterCommit(m_dest, m_journal);
        journal::Discard(m_dest, m_journal, journal::Outcome::Finished);
        m_report.placedFiles = 0;
        for (const auto& item : m_journal.items)
            m_report.placedFiles += item.removes ? 0 : 1;
    }

    // The keeper copies what will be replaced before the journal exists; its folders are
    // named in the journal, so that an undone install takes them along.
    bool Keep(IInstallKeeper* keeper) {
        if (!keeper)
            return true;
        InstallPlan plan;
        for (const auto& item : m_journal.items)
            (item.replaces ? plan.replaced : plan.created).push_back(item.target);
        plan.createdFolders = m_journal.createdFolders;
        std::string why;
        const bool taken = keeper->Take(m_dest, plan, why);
        // Taken pairs are recorded even when Take failed, so Fail can drop the temporary folders
        // it did write.
        for (const auto& [temporary, final] : keeper->Taken()) {
            m_journal.dropWhenUndone.push_back(temporary.string());
            m_journal.dropWhenUndone.push_back(final.string());
            m_kept.emplace_back(temporary, final);
        }
        // Fail always returns false, so a refusal by Take yields false together with the report's
        // error.
        return taken || Fail("cannot keep a copy of the replaced files: " + why);
    }

    // Files to remove, each checked as Plan checks those it replaces.
    bool PlanRemovals(const std::vector<std::string>& remove) {
        const std::optional<dev_t> workDevice = DeviceOf(journal::WorkFolder(m_dest));
        std::error_code ec;
        for (const auto& rel : remove) {
            const fs::path target = m_dest / rel;
            const auto st = fs::symlink_status(target, ec);
            if (!fs::exists(st) || fs::is_directory(st))
                continue; // gone already, or the player's folder: left alone
            if (IsReadOnly(st))
                return Fail(target.string() + " is read-only");
            journal::Item item{rel, true, false, true};
            // Two unknown devices compare equal, so a target whose device cannot be read counts as
            // on the work folder's device.
            item.beside = DeviceOf(target.parent_path()) != workDevice;
            m_journal.items.push_back(item);
        }
        return true;
    }

    // Collects the missing ancestors deepest first, then creates them shallowest first. With "/g"
    // missing, "/g/userdata" gives missing = ["/g/userdata", "/g"], and "/g" is made first. Each
    // made folder is recorded for Fail.
    bool CreateDestination() {
        std::vector<fs::path> missing;
        std::error_code ec;
        for (fs::path p = m_dest; !p.empty() && !fs::exists(fs::symlink_status(p, ec));
             p = p.parent_path()) {
            missing.push_back(p);
            // The root is its own parent; this stops the walk even when the root reports as
            // missing.
            if (p == p.parent_path())
                break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            // A folder that appeared meanwhile also returns false here, and that fails the
            // install.
            if (!fs::create_directory(*it, ec))
                return false;
            m_madeForDestination.push_back(*it);
        }
        // An existing file in place of the destination fails here.
        return fs::is_directory(m_dest, ec);
    }

    // Without a selector, options.choose stays unset and Unzip applies its own default. With one,
    // Place writes the entry; PassOver and Ignore are both skipped, and only Ignore is counted.
    UnzipFailure Unpack(const fs::path& archive, const EntrySelector& select) {
        UnzipOptions options;
        // Counted where the files end up, never in the work folder.
        options.windowsDestination = platform::WindowsPathOf(m_dest);
        if (select) {
            options.choose = [&](const std::string& name, bool isFolder) {
                const EntryUse use = select(name, isFolder);
                if (use == EntryUse::Ignore)
                    ++m_report.ignoredEntries;
                return use == EntryUse::Place ? UnzipChoice::Write : UnzipChoice::Skip;
            };
        }
        UnzipFailure failure = UnzipFailure::None;
        Unzip(archive, journal::UnpackFolder(m_dest), options, failure);
        return failure;
    }

    // Everything is checked before the journal exists, so a refusal changes nothing.
    bool Plan() {
        const fs::path unpacked = journal::UnpackFolder(m_dest);
        std::vector<fs::path> entries;
        std::error_code ec;
        // An error from the constructor or from increment ends the loop, and the check after it
        // reports the error.
        for (fs::recursive_directory_iterator it(unpacked, ec), end; it != end; it.increment(ec)) {
            if (ec)
                break;
            const auto st = it->symlink_status(ec);
            if (!fs::is_directory(st) && !fs::is_regular_file(st))
                return Fail("the archive holds something other than files and folders");
            entries.push_back(it->path().lexically_relative(unpacked));
        }
        if (ec)
            return Fail("cannot read the unpacked files");
        // A folder sorts before what it holds.
        std::sort(entries.begin(), entries.end());

        const std::optional<dev_t> workDevice = DeviceOf(journal::WorkFolder(m_dest));
        for (const auto& rel : entries) {
            const fs::path target = m_dest / rel;
            const auto targetStatus = fs::symlink_status(target, ec);
            // A folder in the archive needs nothing when one already stands there; fs::status
            // follows links, so a link to a folder is also accepted, while a file there fails.
            if (fs::is_directory(fs::symlink_status(unpacked / rel, ec))) {
                if (!fs::exists(targetStatus))
                    m_journal.createdFolders.push_back(rel.generic_string());
                else if (!fs::is_directory(fs::status(target, ec)))
                    return Fail("a file stands where the archive has the folder " +
                                target.string());
                continue;
            }
            // A target that is missing becomes a created file, and anything else standing there,
            // including a link, is marked as replaced.
            if (fs::is_directory(targetStatus))
                return Fail("a folder stands where the archive has the file " + target.string());
            if (IsReadOnly(targetStatus))
                return Fail(target.string() + " is read-only");
            journal::Item item{rel.generic_string(), fs::exists(targetStatus), false};
            // Targets on a different file system from the work folder are staged beside them, so
            // that Commit's rename never crosses file systems.
            item.beside = DeviceOf(target.parent_path()) != workDevice;
            m_journal.items.push_back(item);
        }
        return true;
    }

    // From the first save on, m_journalSaved makes Fail undo through the journal. Kept folders are
    // renamed, folders made, new files staged and originals kept, then the journal is saved again
    // as Committed.
    bool Prepare() {
        std::string why;
        if (!StepAllowed() || !journal::Save(m_dest, m_journal, &why))
            return Fail("cannot write the restore journal: " + why);
        m_journalSaved = true;
        std::error_code ec;
        for (const auto& [temporary, final] : m_kept) {
            if (!StepAllowed())
                return Fail("cannot keep a copy of the replaced files");
            fs::rename(temporary, final, ec);
            if (ec)
                return Fail("cannot keep a copy of the replaced files: " + ec.message());
        }
        for (const auto& folder : m_journal.createdFolders) {
            // create_directory gives false without an error when the folder already exists, and
            // that case is accepted.
            if (!StepAllowed() || (!fs::create_directory(m_dest / folder, ec) && ec))
                return Fail("cannot create " + (m_dest / folder).string());
        }
        const fs::path unpacked = journal::UnpackFolder(m_dest);
        for (std::size_t i = 0; i < m_journal.items.size(); ++i) {
            const journal::Item& item = m_journal.items[i];
            const fs::path target = m_dest / item.target;
            if (!StepAllowed())
                return Fail("cannot prepare " + target.string());
            // The item index goes into the staged and kept names, so two items never share a name.
            if (item.beside && !item.removes &&
                !fs::copy_file(unpacked / item.target, journal::StagedPath(m_dest, item, i),
                               fs::copy_options::overwrite_existing, ec))
                return Fail("cannot copy the new " + target.string() + " beside it");
            if (item.replaces && !KeepOriginal(target, journal::KeptPath(m_dest, item, i)))
                return Fail("cannot keep a copy of " + target.string());
        }
        // The new files reach the disk before the journal that says they are complete.
        journal::SyncStaged(m_dest, m_journal);
        // The stage is put back to Prepared when the save fails, so Fail does not mark a journal
        // that never reached the disk as undoing.
        m_journal.stage = journal::Stage::Committed;
        if (!StepAllowed() || !journal::Save(m_dest, m_journal, &why)) {
            m_journal.stage = journal::Stage::Prepared;
            return Fail("cannot write the restore journal: " + why);
        }
        return true;
    }

    // Items go in journal order and stop at the first error; the journal is Committed by now, so
    // Fail undoes what was already renamed or removed.
    bool Commit() {
        for (std::size_t i = 0; i < m_journal.items.size(); ++i) {
            const journal::Item& item = m_journal.items[i];
            std::error_code ec;
            // The rename replaces the old file in one step: the old file or the new one is
            // in place at every moment.
            if (!StepAllowed())
                ec = std::make_error_code(std::errc::io_error);
            else if (item.removes)
                fs::remove(m_dest / item.target, ec);
            else
                fs::rename(journal::StagedPath(m_dest, item, i), m_dest / item.target, ec);
            if (ec)
                return Fail("cannot write " + (m_dest / item.target).string());
        }
        return true;
    }

    // Before the journal is saved, it removes the work folder and the keeper's temporary folders.
    // After the save, Undo restores the files and Discard records the undone outcome. When the
    // Undoing mark or Undo itself fails, the work folder is left for the next start, and the text
    // says so.
    bool Fail(const std::string& why) {
        std::string text = why;
        std::error_code ec;
        bool settle = true;
        if (m_journalSaved && m_journal.stage == journal::Stage::Committed) {
            // From here the files go back; a crash on the way must not take them forward.
            m_journal.stage = journal::Stage::Undoing;
            std::string saveError;
            if (!journal::Save(m_dest, m_journal, &saveError)) {
                text += "; the restore cannot be undone now (" + saveError +
                        "): the next start finishes it from " +
                        journal::WorkFolder(m_dest).string();
                settle = false;
            }
        }
        if (!m_journalSaved) {
            fs::remove_all(journal::WorkFolder(m_dest), ec);
            for (const auto& [temporary, final] : m_kept)
                journal::DropFolder(temporary);
        } else if (settle && journal::Undo(m_dest, m_journal)) {
            journal::Discard(m_dest, m_journal, journal::Outcome::Undone);
        } else if (settle) {
            text += "; some replaced files could not be put back yet: the next start puts them "
                    "back from " +
                    journal::WorkFolder(m_dest).string();
        }
        // The folders made for the destination itself go last: the work folder was inside
        // the first of them. Each only when empty.
        for (auto it = m_madeForDestination.rbegin(); it != m_madeForDestination.rend(); ++it)
            fs::remove(*it, ec);
        m_madeForDestination.clear();
        m_report.error = text;
        return false;
    }

    fs::path m_dest;
    InstallReport& m_report;
    journal::Journal m_journal;
    // Decides which path Fail takes: just delete, or undo through the journal.
    bool m_journalSaved = false;
    // Folders made for the destination, shallowest first; Fail removes them in reverse.
    std::vector<fs::path> m_madeForDestination;
    // Filled by Keep; Prepare renames each pair, and Fail drops the temporaries before the journal
    // exists.
    std::vector<std::pair<fs::path, fs::path>> m_kept; // snapshot folders: temporary, final
};

// A destination must have a parent, its game folder. "/g/userdata/" gives "/g/userdata", while
// "userdata", "/" and "" give nullopt.
std::optional<fs::path> NormalDestination(const fs::path& destination) {
    fs::path dest = destination.lexically_normal();
    if (!dest.has_filename())
        dest = dest.parent_path(); // "userdata/" names the same folder as "userdata"
    if (dest.empty() || !dest.has_parent_path() || dest == dest.root_path())
        return std::nullopt;
    return dest;
}

} // namespace

bool InstallArchive(const fs::path& archive, const fs::path& destination,
                    const EntrySelector& select, IInstallKeeper* keeper, InstallReport& report) {
    const std::optional<fs::path> dest = NormalDestination(destination);
    if (!dest) {
        report.error = "no destination folder";
        return false;
    }
    // The report is held by reference, so it receives the error and the counts directly.
    Installer installer(*dest, report);
    return installer.Run(archive, select, keeper);
}

bool InstallArchive(const fs::path& archive, const fs::path& destination,
                    const EntrySelector& select, InstallReport& report) {
    return InstallArchive(archive, destination, select, nullptr, report);
}

bool InstallKept(const fs::path& files, const fs::path& destination,
                 const std::vector<std::string>& remove,
                 const std::vector<std::string>& removeFolders, const fs::path& consumed,
                 InstallReport& report) {
    const std::optional<fs::path> dest = NormalDestination(destination);
    if (!dest) {
        report.error = "no destination folder";
        return false;
    }
    Installer installer(*dest, report);
    return installer.RunKept(files, remove, removeFolders, consumed);
}

// The report stays local; its error is copied out only on failure and only when a pointer is
// given.
bool InstallArchive(const fs::path& archive, const fs::path& destination, std::string* error) {
    InstallReport report;
    const bool installed = InstallArchive(archive, destination, EntrySelector(), report);
    if (!installed && error)
        *error = report.error;
    return installed;
}

bool InstallDownloadedArchive(const fs::path& stagingFile, const fs::path& destination,
                              const EntrySelector& select, InstallReport& report,
                              IInstallKeeper* keeper) {
    const bool installed = InstallArchive(stagingFile, destination, select, keeper, report);
    std::error_code ec;
    // The staging file is removed whether or not the install succeeded; a failure to remove it is
    // ignored.
    fs::remove(stagingFile, ec);
    return installed;
}

fs::path GameFolderOf(const fs::path& destination) {
    const std::optional<fs::path> dest = NormalDestination(destination);
    // An empty path marks a destination that NormalDestination rejects.
    return dest ? dest->parent_path() : fs::path();
}

std::optional<platform::FolderLock> LockGameFolderOf(const fs::path& destination) {
    const fs::path game = GameFolderOf(destination);
    if (game.empty())
        return std::nullopt;
    std::error_code ec;
    // Created first so that the lock has a folder to take; an error here is left for TryLock to
    // surface.
    fs::create_directories(game, ec);
    return platform::FolderLock::TryLock(game);
}

RecoveryResult RecoverInterruptedInstallLocked(const fs::path& destination) {
    const std::optional<fs::path> dest = NormalDestination(destination);
    if (!dest)
        return RecoveryResult::NothingToDo;
    // Settled::Failed, and any value the switch does not handle, end as RecoveryResult::Failed.
    switch (journal::Settle(*dest)) {
    case journal::Settled::Nothing:
        return RecoveryResult::NothingToDo;
    case journal::Settled::Finished:
        return RecoveryResult::Finished;
    case journal::Settled::Undone:
        return RecoveryResult::Undone;
    case journal::Settled::Failed:
        break;
    }
    return RecoveryResult::Failed;
}

void SetInstallStepHookForTesting(InstallStepHook hook) {
    journal::SetStepHook(std::move(hook));
}

RecoveryResult RecoverInterruptedInstall(const fs::path& destination) {
    const std::optional<fs::path> dest = NormalDestination(destination);
    if (!dest)
        return RecoveryResult::NothingToDo;
    // Checked without the lock, so an idle folder never waits on another operation.
    if (!journal::AnyWorkLeft(*dest))
        return RecoveryResult::NothingToDo; // no need to wait for the lock of an idle folder
    const auto lock = LockGameFolderOf(*dest);
    if (!lock)
        return RecoveryResult::Busy;
    return RecoverInterruptedInstallLocked(*dest);
}

bool InterruptedInstallLeft(const fs::path& destination) {
    const std::optional<fs::path> dest = NormalDestination(destination);
    return dest && journal::AnyWorkLeft(*dest);
}

std::vector<fs::path> RestoredFoldersOf(const fs::path& gameFolder) {
    return {gameFolder / "userdata", gameFolder / "Interface"};
}

std::vector<RestoreRecovery> RecoverInterruptedRestores(const std::vector<fs::path>& gameFolders) {
    std::vector<RestoreRecovery> results;
    std::vector<fs::path> seen;
    for (const fs::path& game : gameFolders) {
        // Equal paths are visited once: ["/g", "/g", ""] checks "/g/userdata" and "/g/Interface" a
        // single time each and skips the empty entry.
        if (game.empty() || std::find(seen.begin(), seen.end(), game) != seen.end())
            continue;
        seen.push_back(game);
        for (const fs::path& folder : RestoredFoldersOf(game)) {
            const RecoveryResult result = RecoverInterruptedInstall(folder);
            // Only folders where something was left, including Busy and Failed ones, appear in the
            // result.
            if (result != RecoveryResult::NothingToDo)
                results.push_back({folder, result});
        }
    }
    return results;
}

} // namespace zentavo
