#pragma once

#include <filesystem>

namespace zentavo::platform {

// Deletes a file or a whole folder tree, silently. True when nothing is left at the path
// (also when there was nothing to begin with).
bool DeleteTree(const std::filesystem::path& path);

// Moves `from` to `to`, silently. A folder is merged into an existing folder of the same
// name: files replace files of the same name, subfolders merge in turn, and the emptied
// source is removed. Works across file systems (copy, then delete). True when everything
// was moved.
bool MergeMove(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace zentavo::platform
