#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The record that makes a restore all-or-nothing across a crash. Internal to the backup
// library; SafeUnpack.h has the public side.
//
// A journal written before files could be removed or folders dropped lacks those fields and
// settles as before.
//
// Every restore into a folder D works in one folder of fixed name beside it,
// "<D>.zentavo-restore" (same file system as D, so every move is a rename). The new files
// are unpacked into its "new" folder; the journal "journal.json" in it lists, before anything
// in D changes, every file that will be replaced or created and every folder that will be
// made. The old version of each replaced file is kept under a second name (a hard link) in
// its "old" folder. Once every new file and every old name is in place and on disk, the
// journal is rewritten (and synced) as committed, and only then are the new files renamed
// over the old ones. A restore that fails while renaming rewrites it as undoing before it
// puts the old files back.
//
// When the restore has ended either way, the work folder is first renamed to
// "<D>.zentavo-restore.finished" or "<D>.zentavo-restore.undone" (one atomic step that
// records the outcome) and only then emptied, so whatever a crash leaves says which way
// the restore went.
//
// An interrupted restore is settled before D is touched again:
// - a ".finished" or ".undone" folder: the restore had ended that way; the folder goes;
// - a work folder without a journal: nothing in D changed yet; the work folder goes;
// - a prepared journal: the old files were never moved; the copies and the folders it made
//   go (the restore is undone);
// - a committed journal: every new file was complete, so the rest are renamed into place
//   (the restore is finished); should that fail, every file is put back from its old name;
// - an undoing journal: the old files are put back (the restore is undone).
// Either way each file ends entirely old or entirely new, and the work folder goes.
namespace zentavo::restorejournal {

struct Item {
    std::string target;    // relative to D, "/" between the parts
    bool replaces = false; // something stood at the target; its old version is kept
    bool beside = false;   // the target lies on another file system than the work folder
                           // (a mount inside D): its copies sit beside it, hidden
    bool removes = false;  // the target goes instead of being replaced (an undo removing a
                           // file a restore had made); its old version is kept all the same
};

enum class Stage {
    Prepared,  // nothing in D has been replaced yet
    Committed, // every new file is ready: the restore goes forward
    Undoing,   // the renames failed: every replaced file goes back
};

struct Journal {
    Stage stage = Stage::Prepared;
    std::vector<std::string> createdFolders; // relative to D, each after its parent
    std::vector<Item> items;
    // Relative to D, each after its parent: removed (when empty) once every item is done.
    std::vector<std::string> removedFolders;
    // Folders outside D (undo snapshots) that go once the restore has ended undone, or
    // finished: a snapshot a restore took is worthless when the restore did not happen, and
    // one an undo put back is used up. Absolute; only folders below a "restore-undo" folder.
    std::vector<std::string> dropWhenUndone;
    std::vector<std::string> dropWhenFinished;
};

// Removes a snapshot folder so that a crash on the way leaves no folder under its own name:
// it is first renamed to a hidden name (which the snapshots' owner clears later).
void DropFolder(const std::filesystem::path& folder);

std::filesystem::path WorkFolder(const std::filesystem::path& destination);
// Where the work folder goes once the restore has ended forward or back.
std::filesystem::path FinishedFolder(const std::filesystem::path& destination);
std::filesystem::path UndoneFolder(const std::filesystem::path& destination);
// True when any of the three folders is there.
bool AnyWorkLeft(const std::filesystem::path& destination);
std::filesystem::path UnpackFolder(const std::filesystem::path& destination);

// Where item `index`'s new file waits, and where the old one is kept.
std::filesystem::path StagedPath(const std::filesystem::path& destination, const Item& item,
                                 std::size_t index);
std::filesystem::path KeptPath(const std::filesystem::path& destination, const Item& item,
                               std::size_t index);

bool Save(const std::filesystem::path& destination, const Journal& journal,
          std::string* error = nullptr);

// nullopt when there is no journal; a journal that cannot be read counts as none (it is only
// ever replaced whole, so that means it was never written).
std::optional<Journal> Load(const std::filesystem::path& destination);

enum class Settled {
    Nothing,  // no work folder: nothing was interrupted
    Finished, // the new files are in place
    Undone,   // the old files are in place
    Failed,   // files could not be put back; the work folder stays for the next attempt
};

// Settles whatever an earlier restore into `destination` left (see above). The caller holds
// the game folder's lock.
Settled Settle(const std::filesystem::path& destination);

enum class Outcome { Finished, Undone };

// Records the outcome (the work folder is renamed after it), then removes the copies beside
// targets and the folder; the targets stay as they are. False when the outcome could not be
// recorded (the work folder stays, and with it the journal).
bool Discard(const std::filesystem::path& destination, const Journal& journal, Outcome outcome);

// Puts back what a committed or undoing journal had changed, for a restore that failed
// while renaming; may be repeated after a crash. Removes the folders the restore made. True
// when every file is back.
bool Undo(const std::filesystem::path& destination, const Journal& journal);

// Once every item of a committed journal is done: removes the folders it empties (each only
// when empty) and drops the folders it drops when finished. May be repeated after a crash.
void AfterCommit(const std::filesystem::path& destination, const Journal& journal);

// Makes the new files (in the work folder and beside their targets) durable, so that the
// committed journal never outlives them on disk.
void SyncStaged(const std::filesystem::path& destination, const Journal& journal);

// Test seams. The step hook of SafeUnpack.h (SetInstallStepHookForTesting) is kept here and
// also called at each step of the clean-up, where its answer is not used. Without a hook,
// $ZENTAVO_RESTORE_STOP_AFTER=N kills the process (SIGKILL) at its Nth step, so that a test
// can see what a crash at that point leaves; $ZENTAVO_RESTORE_STOP_SIGNAL=TERM or INT sends
// that signal instead.
void SetStepHook(std::function<bool()> hook);
bool StepAllowed();

} // namespace zentavo::restorejournal
