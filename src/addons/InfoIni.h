#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Finding and reading an add-on folder's info.ini, shared by the add-on catalogue and the
// listing of single add-ons beside the saves.
namespace zentavo::addons {

// The folder's info.ini; on Windows "Info.ini" or "INFO.INI" answer to that name too, so any
// letter case is accepted (the exact name first).
std::optional<std::filesystem::path> FindInfoIni(const std::filesystem::path& folder);

// The bytes of an info.ini found by FindInfoIni; nullopt when it cannot be read or is far
// larger than any real info.ini.
std::optional<std::string> ReadInfoIniBytes(const std::filesystem::path& infoIni);

} // namespace zentavo::addons
