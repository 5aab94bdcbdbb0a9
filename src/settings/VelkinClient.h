#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zentavo::platform {
class WineRegistry;
}

namespace zentavo {

// The maker's voice-chat client Velkin, an outside program installed into the game's Wine
// prefix; only where it is registered and how it is started belong to us.
inline constexpr std::string_view kVelkinKey = "Software\\Orlenta\\velkin";
inline constexpr std::string_view kVelkinInstallDirValue = "InstallDir";
inline constexpr std::string_view kVelkinProgram = "Velkin.exe";

// The client's program: `InstallDir` of HKEY_CURRENT_USER\Software\Orlenta\velkin (the
// prefix's user.reg), a string of at most 259 UTF-16 units, with its last path component
// removed and "Velkin.exe" appended ("C:\Velkin\" and "C:\Velkin\launcher.exe" both give
// C:\Velkin\Velkin.exe). A Windows path is turned into the Linux path of the prefix's drive,
// an absolute Linux path is taken as it is; the program's name may stand on disk in any
// letter case. nullopt when the key or value is missing or unusable or no such file exists.
std::optional<std::filesystem::path> FindVelkinClient(const platform::WineRegistry& registry);

// The main window's Velkin button: starts the client found in `prefix` through the Wine
// runner (ZENTAVO_WINE, else wine) with WINEPREFIX set to `prefix`, without arguments and
// without waiting. False when it is not installed there or could not be
// started; the caller then opens the VelkinSiteUrl link instead.
bool StartVelkinClient(const std::filesystem::path& prefix);

} // namespace zentavo
