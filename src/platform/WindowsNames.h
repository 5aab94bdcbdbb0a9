#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Control characters (C0, NUL included, and DEL) anywhere in the text. Windows refuses C0 in
// file names, and a name that holds them would print as a terminal command; every name from
// outside that becomes a path goes by this one rule.
bool HasControlCharacter(std::string_view text);

// The components of a relative name from outside (a Config.ini path, an archive entry), "\"
// and "/" both separating. nullopt for a name that could land outside the folder it is meant
// for or that Windows could not hold: absolute ("\x", "/x", "\\server\x"), a drive prefix
// ("C:x"), a ".." component, or a control character (HasControlCharacter). Empty and "."
// components are dropped, so the result may be empty (a name for the folder itself).
std::optional<std::vector<std::string>> SplitRelativeName(std::string_view name);

} // namespace zentavo::platform
