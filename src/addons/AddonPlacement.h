#pragma once

#include <filesystem>

namespace zentavo::addons {

// Folders beside the add-on folder (on its file system, so that renames between them and the
// add-on folder never turn into copies): where a new add-on is assembled, and where an old one
// waits while the new one takes its place on a file system that cannot swap two folders.
struct PlacementFolders {
    std::filesystem::path work;  // <game folder>/Interface.zentavo-work
    std::filesystem::path aside; // <game folder>/Interface.zentavo-old
};
PlacementFolders PlacementFoldersOf(const std::filesystem::path& addonFolder);

// Puts a complete new add-on (`incoming`, a folder anywhere, on any file system) in place of
// the installed folder `target` so that the player keeps the files of their own and a crash
// at any point leaves the add-on entirely old or entirely new (after RecoverPlacements):
//  1. the merged folder is built in the work folder: the installed folder's files are
//     hard-linked (copied where a link cannot be made), then the new files replace theirs,
//     never written through a link into the installed file;
//  2. it is swapped with the installed folder in one step (renameat2 RENAME_EXCHANGE) or,
//     where the file system cannot, the installed folder is renamed aside and the new one in;
//  3. the old folder is deleted.
// `incoming` is consumed (moved from or deleted). True when the new folder is in place; on
// failure the installed folder is as it was.
bool PlaceAddon(const std::filesystem::path& incoming, const std::filesystem::path& target,
                const PlacementFolders& folders);

// Finishes what an interrupted PlaceAddon left: an add-on whose folder is missing while its
// old folder waits aside gets it back, old folders whose new one is in place are deleted, and
// half-built work is removed. The caller holds the game folder's lock.
void RecoverPlacements(const std::filesystem::path& addonFolder);

// Test seams. The steps PlaceAddon passes; the hook runs at each and may end the process
// there (a crash) or return false (a failure there, as a full disk would give).
enum class PlaceStep { FileMerged, Built, SetAside, Swapped, Done };
using PlaceStepHook = bool (*)(PlaceStep step);
void SetPlaceStepHookForTesting(PlaceStepHook hook);
// While false, PlaceAddon takes the two-rename path as on a file system without
// RENAME_EXCHANGE.
void SetRenameExchangeForTesting(bool allowed);

} // namespace zentavo::addons
