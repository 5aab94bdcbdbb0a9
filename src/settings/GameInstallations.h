#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zentavo::platform {
class WineRegistry;
}

namespace zentavo {

// The game edition: the index of the main window's edition chooser and the setting
// nowgametype. Any value other than GameFormal counts as the experimental edition.
using GameType = std::int32_t;
inline constexpr GameType GameFormal = 0;       // 正式服
inline constexpr GameType GameExperimental = 1; // 体验服

// The registry subkey of the edition below Software\kingsoft\JX3: "zhcn_PakV3" or "zhcn_exp".
std::string_view RegistrySubkey(GameType type);

// True when folder/"Jx3Client.exe" exists (a file or a folder), its name in any letter case as
// Windows would find it. An empty path is no game folder.
bool IsGameFolder(const std::filesystem::path& folder);

// The stored game path as the path rule reads it: used only when it names a game folder.
std::optional<std::filesystem::path> StoredGamePath(std::string_view storedText);

// The edition's installPath from HKEY_LOCAL_MACHINE\Software\kingsoft\JX3\<subkey> of the
// game's Wine prefix (the 32-bit view on a 64-bit prefix). A string or expandable string (not
// expanded) of at most 259 characters; anything else is ignored. A Windows path is turned
// into the Linux path of the prefix's drive; a value that already is an absolute Linux path
// is taken as it is. The folder is not checked with IsGameFolder.
std::optional<std::filesystem::path> FindGamePathInRegistry(const platform::WineRegistry& registry,
                                                            GameType type);

// The stored path when it names a game folder, else the registry's (for this run only).
std::filesystem::path ResolveGamePath(std::string_view storedText,
                                      const platform::WineRegistry& registry, GameType type);

// The game's updater gameFolder/"gameupdater.exe", its name spelt as on disk (any letter
// case); nullopt when there is no such file.
std::optional<std::filesystem::path> GameUpdaterOf(const std::filesystem::path& gameFolder);

// Starts the game's updater (GameUpdaterOf) through Wine, without
// arguments and without waiting, in the Wine prefix the folder lies in (else the usual one).
// False (and nothing else) when the folder is empty, the updater is missing or the start fails.
bool StartGame(const std::filesystem::path& gameFolder);

// The settings dialog's folder choice: the player may pick the installation root, its "bin"
// folder or the edition's own folder; the game folder is derived from the picked one.
struct GameFolderChoice {
    bool accepted = false;
    std::filesystem::path folder; // the derived game folder when accepted
    std::string message;          // the refusal text otherwise
};

inline constexpr std::string_view kNotGameFolderText = "你选择的不是游戏安装目录！";
inline constexpr std::string_view kNotGameFolderCaption = "提示";
inline constexpr std::string_view kBrowseTitle = "选择剑三安装目录";

// The candidate folder for `picked`, by its last component (letter case ignored, as Windows
// names are): "bin" -> picked/zhcn (or zhcn_exp), "zhcn" or "zhcn_exp" -> picked, any other
// name -> picked/bin/zhcn (or bin/zhcn_exp). The folders joined are taken as they are spelt
// on disk ("Bin", "ZHCN") when they exist in another letter case.
std::filesystem::path DeriveGameFolder(const std::filesystem::path& picked, GameType type);

// DeriveGameFolder, accepted only when the result is a game folder.
GameFolderChoice ChooseGameFolder(const std::filesystem::path& picked, GameType type);

} // namespace zentavo
