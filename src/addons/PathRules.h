#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Rules for names and paths that come from a mirror's Config.ini. Nothing a mirror names may
// reach outside the folder it is meant for.
namespace zentavo::addons {

// A plain folder name: not empty, not "." or "..", no "\" or "/", no drive prefix ("C:"),
// no control character.
bool IsPlainName(std::string_view name);

// The components of a relative path from Config.ini ("\" and "/" both separate). nullopt for
// an absolute path ("\x", "/x", "C:\x", "C:x", "\\server\x"), a ".." component, a control
// character, or a path with no component at all (which would name the folder itself).
// Empty and "." components are dropped.
std::optional<std::vector<std::string>> SplitRelativePath(std::string_view path);

// folder joined with the components, when the result stays below `folder` also after links
// are followed; nullopt otherwise.
std::optional<std::filesystem::path> ResolveInside(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& components);

// The cheaper form of ResolveInside for many paths below one folder of the program's own:
// `resolvedFolder` is already free of links (resolved once by the caller), and only the
// components below it are checked, each one that exists with one lstat: none may be a link.
std::optional<std::filesystem::path>
ResolveBelowResolved(const std::filesystem::path& resolvedFolder,
                     const std::vector<std::string>& components);

// The components of a file path of add-on `addon`, when it passes the rules above and its
// first component is the add-on's name followed by at least one more. Windows names ignore
// letter case, so "bagsort\x.lua" belongs to BagSort as well; the first component returned is
// then the add-on's own name, so that the file lands in the add-on's folder and not in a
// second folder spelt differently. ASCII letters only: the game's add-on names are ASCII.
std::optional<std::vector<std::string>> AddonFileComponents(std::string_view path,
                                                            std::string_view addon);

} // namespace zentavo::addons
