#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zentavo::addons {

// Folders beside the add-on folder (on its file system, so that renames between them and the
// add-on folder never turn into copies): where a new add-on is assembled, and where an old one
// waits while the new one takes its place on a file system that cannot swap two folders.
struct PlacementFolders {
    std::filesystem::path work;  // <game folder>/Interface.zentavo-work
    std::filesystem::path aside; // <game folder>/Interface.zentavo-old
};
PlacementFolders PlacementFoldersOf(const std::filesystem::path& addonFolder);

// Where add-on `name` is placed, as the game sees the add-on folder. The game runs under Wine,
// which ignores letter case, so a folder spelt "bosstimer" is BossTimer's: the update goes
// into it under its own spelling (the exact spelling first when there are several). A folder
// that is a link to another place is updated there: the new folder is built beside the
// link's target and swapped in there, the link stays. A new add-on gets a folder of the
// catalog's spelling.
struct PlacementTarget {
    std::filesystem::path folder; // the real folder that receives the add-on
    PlacementFolders folders;     // on the file system of `folder`, beside it
};
// nullopt when the add-on cannot be placed without replacing something that is not a plain
// add-on folder: a link whose target is missing or is no folder. The add-on is then left as
// it is.
std::optional<PlacementTarget> PlacementTargetOf(const std::filesystem::path& addonFolder,
                                                 const std::string& name);

// Puts a complete new add-on (`incoming`, a folder anywhere, on any file system) in place of
// the installed folder `target` so that the player keeps the files of their own and a crash
// at any point leaves the add-on entirely old or entirely new (after RecoverPlacements):
//  1. the merged folder is built in the work folder: the installed folder's files are
//     hard-linked (copied where a link cannot be made), then the new files replace theirs,
//     never written through a link into the installed file. Names are matched without ASCII
//     letter case, as the game matches them: a new "main.lua" replaces an installed
//     "MAIN.LUA" under that name (and any other spelling of it), and a new "sound/" merges
//     into an installed "Sound/". A linked sub-folder the new files would go into is not
//     written through: the placement fails;
//  2. it is swapped with the installed folder in one step (renameat2 RENAME_EXCHANGE) or,
//     where the file system cannot, the installed folder is renamed aside and the new one in;
//  3. the old folder is deleted.
// `incoming` is consumed (moved from or deleted). True when the new folder is in place; on
// failure the installed folder is as it was.
struct PlaceOptions {
    // Paths below the installed folder (matched without ASCII letter case) that the merged
    // folder leaves out: files of the installed version that the new one does not have.
    std::vector<std::string> drop;
    // Called with the replaced folder once the new one is in place, before step 3; it may
    // move the folder away. Whatever it leaves is deleted.
    std::function<void(const std::filesystem::path& old)> keepOld;
};
bool PlaceAddon(const std::filesystem::path& incoming, const std::filesystem::path& target,
                const PlacementFolders& folders, const PlaceOptions& options = {});

// The entry below `root` that the relative path names as the game finds it: each part in any
// ASCII letter case, the exact spelling first; nullopt when there is none.
std::optional<std::filesystem::path> ResolveIgnoringCase(const std::filesystem::path& root,
                                                         const std::filesystem::path& relative);

// A copy of the folder `from` at `to` (which must not exist): files hard-linked where the
// file system allows, else copied; links copied as links.
bool LinkOrCopyTree(const std::filesystem::path& from, const std::filesystem::path& to);

// Finishes what an interrupted PlaceAddon left: an add-on whose folder is missing while its
// old folder waits aside gets it back, old folders whose new one is in place are deleted, and
// half-built work is removed; also beside the targets of the add-on folder's links. The
// caller holds the game folder's lock.
void RecoverPlacements(const std::filesystem::path& addonFolder);
// Whether an interrupted placement left anything for RecoverPlacements (read without the
// game folder's lock, so that a process with nothing to recover never takes it).
bool PlacementWorkLeft(const std::filesystem::path& addonFolder);

// Test seams. The steps PlaceAddon passes; the hook runs at each and may end the process
// there (a crash) or return false (a failure there, as a full disk would give).
enum class PlaceStep { FileMerged, Built, SetAside, Swapped, Done };
using PlaceStepHook = bool (*)(PlaceStep step);
void SetPlaceStepHookForTesting(PlaceStepHook hook);
// Without a hook, $ZENTAVO_ADDON_STOP_AFTER=N ends the process with SIGKILL at the Nth step
// of this process's placements and rollback copies (AddonRollback.h) together, so that tests
// can kill real processes at every step in turn. Each step calls this.
void StopPointForTesting();
// While false, PlaceAddon takes the two-rename path as on a file system without
// RENAME_EXCHANGE.
void SetRenameExchangeForTesting(bool allowed);

} // namespace zentavo::addons
