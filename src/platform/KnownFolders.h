#pragma once

#include <filesystem>
#include <optional>

namespace zentavo::platform {

// The user's home: $HOME, else the password database's entry.
std::filesystem::path HomeFolder();

// The Documents folder: $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs (with $HOME expanded), else $HOME/Documents.
// Not created.
std::filesystem::path DocumentsFolder();

// The per-user application-data folder: $XDG_DATA_HOME, else $HOME/.local/share.
// Not created.
std::filesystem::path AppDataFolder();

// The per-user configuration folder: $XDG_CONFIG_HOME, else $HOME/.config. Not created.
std::filesystem::path ConfigHomeFolder();

// The Wine prefix that holds the game: $WINEPREFIX, else $HOME/.wine.
std::filesystem::path WinePrefixFolder();

// The Wine prefix that `path` lies in: the parent of its nearest ancestor named "drive_c",
// when that parent holds system.reg (a folder merely called drive_c is no prefix). A path
// through the prefix's drive link (dosdevices/c:) counts too. nullopt when there is none.
std::optional<std::filesystem::path> WinePrefixContaining(const std::filesystem::path& path);

} // namespace zentavo::platform
