#pragma once

#include <filesystem>

namespace zentavo::addons {

// Puts a complete add-on folder in place of the installed one, so that a failure never leaves
// it half old and half new: the old folder is renamed aside into `backupFolder` (a folder
// beside the add-on folder, on the same file system), the new one is moved in, and the backup
// is deleted. When the move fails, whatever of the new folder arrived is removed and the backup
// is renamed back. The staged folder is gone afterwards in either case. True when the new
// folder is in place.
bool PlaceAddon(const std::filesystem::path& staged, const std::filesystem::path& target,
                const std::filesystem::path& backupFolder);

// Test seam: while set, PlaceAddon calls the hook instead of moving the staged folder in;
// the hook does the move (or part of it) and returns its success.
using PlaceMoveHook = bool (*)(const std::filesystem::path& staged,
                               const std::filesystem::path& target);
void SetPlaceMoveHookForTesting(PlaceMoveHook hook);

} // namespace zentavo::addons
