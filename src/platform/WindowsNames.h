#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Windows file names ignore letter case; the game and its add-ons were made there, so a name
// the game gives ("Jx3Client.exe", "gameupdater.exe", an add-on's folder) may stand on our
// disk in any letter case. Only ASCII letters are folded: Windows folds all of Unicode, but
// the names the program looks for are ASCII.
namespace zentavo::platform {

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The entry `name` of `folder` in whatever letter case it has on disk: the exact spelling
// first, else the first match in name order (so the choice does not depend on the order
// in which the folder lists its entries). nullopt when there is none.
std::optional<std::filesystem::path> FindEntryIgnoringCase(const std::filesystem::path& folder,
                                                           std::string_view name);

} // namespace zentavo::platform
