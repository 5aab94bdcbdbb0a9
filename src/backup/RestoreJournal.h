#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The record that makes a restore all-or-nothing across a crash. Internal to the backup
// library; SafeUnpack.h has the public side.
//
// Every restore into a folder D works in one folder of fixed name beside it,
// "<D>.zentavo-restore" (same file system as D, so every move is a rename). The new files
// are unpacked into its "new" folder; the journal "journal.json" in it lists, before anything
// in D changes, every file that will be replaced or created and every folder that will be
// made. The old version of each replaced file is kept under a second name (a hard link) in
// its "old" folder. Once every new file and every old name is in place the journal is
// rewritten as committing, and only then are the new files renamed over the old ones.
//
// An interrupted restore is settled before D is touched again:
// - no journal: nothing in D changed yet; the work folder goes;
// - a journal that is not committing: the old files were never moved; the copies and the
//   folders it made go (the restore is undone);
// - a committing journal: every new file was complete, so the rest are renamed into place
//   (the restore is finished); should that fail, every file is put back from its old name.
// Either way each file ends entirely old or entirely new, and the work folder goes.
namespace zentavo::restorejournal {

struct Item {
    std::string target;    // relative to D, "/" between the parts
    bool replaces = false; // something stood at the target; its old version is kept
    bool beside = false;   // the target lies on another file system than the work folder
                           // (a mount inside D): its copies sit beside it, hidden
};

struct Journal {
    bool committing = false;
    std::vector<std::string> createdFolders; // relative to D, each after its parent
    std::vector<Item> items;
};

std::filesystem::path WorkFolder(const std::filesystem::path& destination);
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

// Removes the work folder and the copies beside targets; the targets stay as they are.
void Discard(const std::filesystem::path& destination, const Journal& journal);

// Puts back what a committing journal had changed, for a restore that failed while renaming.
// True when every file is back.
bool Undo(const std::filesystem::path& destination, const Journal& journal);

} // namespace zentavo::restorejournal
