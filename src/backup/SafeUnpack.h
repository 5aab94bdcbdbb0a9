#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FolderLock.h"

namespace zentavo {

// What a restore does with one archive entry, given its name as stored (UTF-8, "/" or "\"
// between the parts) and whether it is a folder entry.
enum class EntryUse {
    Place,    // restore it
    PassOver, // a folder on the way to restored files: made only as their parent
    Ignore,   // not part of what is restored: left out and counted
};
using EntrySelector = std::function<EntryUse(const std::string& utf8Name, bool isFolder)>;

struct InstallReport {
    std::size_t placedFiles = 0;
    std::size_t ignoredEntries = 0;
    std::string error; // why the install failed
};

// Unpacks an archive from outside (a restored backup, a saved add-on package) into
// `destination`, all or nothing, even when the process is killed on the way:
//  1. the chosen entries are unpacked into the fixed work folder "<destination>.zentavo-restore"
//     beside the destination, which confines every entry (names that climb out are refused,
//     links are never followed);
//  2. only folders and plain files are accepted from it, no links or devices;
//  3. a journal lists every change before the destination is touched; then each new file is
//     renamed over the one it replaces, whose old version was kept under a second name;
//  4. on any failure everything is put back, and an interrupted restore is finished or
//     undone before the next one (see RecoverInterruptedInstall).
// Files the archive does not hold stay as they are. A read-only file in the way fails the
// restore, as it does on Windows. The destination is created when missing. Each placed file
// must fit the game's path limit as Windows sees it below the destination; the work folder
// does not count.
//
// The caller holds the game folder's lock (platform::FolderLock on the destination's parent).
bool InstallArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    const EntrySelector& select, InstallReport& report);

// What an install is about to change, known before anything changes: names relative to the
// destination, "/" between the parts.
struct InstallPlan {
    std::vector<std::string> replaced;       // files that stand there and get new bytes
    std::vector<std::string> created;        // files that were not there
    std::vector<std::string> createdFolders; // folders that were not there, parents first
};

// Keeps what an install replaces, so that the install can be undone later (RestoreUndo.h).
class IInstallKeeper {
public:
    virtual ~IInstallKeeper() = default;
    // Called once the install knows its plan and before its journal: writes complete copies
    // of what it replaces into folders of temporary names. False fails the install with
    // `error`; nothing in the destination changed.
    virtual bool Take(const std::filesystem::path& destination, const InstallPlan& plan,
                      std::string& error) = 0;
    // What Take wrote: each temporary folder and the name it is renamed to once the journal
    // holds both (before anything is replaced). A kept folder goes again when the install is
    // undone, by a failure or by recovery.
    virtual std::vector<std::pair<std::filesystem::path, std::filesystem::path>> Taken() const = 0;
    // Called once the install has finished.
    virtual void Prune() = 0;
};

// InstallArchive that first has `keeper` (when given) keep what it replaces.
bool InstallArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    const EntrySelector& select, IInstallKeeper* keeper, InstallReport& report);

// Puts files back through the same journal, all or nothing: every file below `files` replaces
// (or recreates) the file of the same name in `destination`, each file of `remove` is removed
// (a folder standing there is left alone) and each folder of `removeFolders` (parents first)
// goes when it is then empty. Once that is done, `consumed` (an undo snapshot) is dropped; a
// crash before that leaves it in place. The caller holds the game folder's lock.
bool InstallKept(const std::filesystem::path& files, const std::filesystem::path& destination,
                 const std::vector<std::string>& remove,
                 const std::vector<std::string>& removeFolders,
                 const std::filesystem::path& consumed, InstallReport& report);

// Every entry placed; on failure `error` (when given) says why.
bool InstallArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    std::string* error = nullptr);

// InstallArchive for an archive downloaded into `stagingFile`, which is deleted afterwards
// whatever happened.
bool InstallDownloadedArchive(const std::filesystem::path& stagingFile,
                              const std::filesystem::path& destination, const EntrySelector& select,
                              InstallReport& report, IInstallKeeper* keeper = nullptr);

// The game folder that holds `destination` ("<game>/userdata", "<game>/Interface").
std::filesystem::path GameFolderOf(const std::filesystem::path& destination);

// Takes the lock of the game folder that holds `destination`, the one every writer of the
// game folder takes (add-on updates included), creating the game folder when missing;
// nullopt when another operation holds it.
std::optional<platform::FolderLock> LockGameFolderOf(const std::filesystem::path& destination);

// Which way an interrupted restore went is read from what it recorded on disk, never
// guessed: Finished only when it had marked its new files complete before replacing any,
// Undone only when no replaced file stays new.
enum class RecoveryResult {
    NothingToDo, // no restore into the destination was interrupted
    Finished,    // an interrupted restore was completed: its new files are in place
    Undone,      // an interrupted restore was undone: the old files are in place
    Busy,        // another operation holds the game folder; it owns whatever is there
    Failed,      // files could not be put back; the next start tries again
};

// Finishes or undoes a restore into `destination` that was interrupted (a crash, a kill),
// under the game folder's lock, and removes its work folder. Called at program start and
// before any restore into the same folder.
RecoveryResult RecoverInterruptedInstall(const std::filesystem::path& destination);

// The same, for a caller that already holds the game folder's lock.
RecoveryResult RecoverInterruptedInstallLocked(const std::filesystem::path& destination);

// True while an interrupted restore into `destination` is not settled (one that another
// operation holds, or one whose files could not all be put back): its files may be mixed.
bool InterruptedInstallLeft(const std::filesystem::path& destination);

// The two folders of a game folder that restores write: "userdata" (backups) and
// "Interface" (saved add-ons).
std::vector<std::filesystem::path> RestoredFoldersOf(const std::filesystem::path& gameFolder);

struct RestoreRecovery {
    std::filesystem::path destination;
    RecoveryResult result;
};

// RecoverInterruptedInstall for every restored folder of each game folder (empty ones are
// passed over), for the start of the program and of every command that reads or starts the
// game; one result for each folder where something was left.
std::vector<RestoreRecovery>
RecoverInterruptedRestores(const std::vector<std::filesystem::path>& gameFolders);

// Test seam: while set, an install calls the hook before each step from the journal on (the
// journal, each folder made, each old file kept, the commit, each rename, and the three steps
// of the clean-up: recording the outcome, removing the copies beside files, removing the work
// folder); a hook that returns false makes that step fail (the clean-up's steps cannot fail).
// A test that ends the process inside the hook sees what a crash at that point leaves.
// Without a hook, $ZENTAVO_RESTORE_STOP_AFTER=N kills the process at the Nth step.
using InstallStepHook = std::function<bool()>;
void SetInstallStepHookForTesting(InstallStepHook hook);

} // namespace zentavo
