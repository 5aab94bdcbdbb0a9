#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentavo::platform {

// The game runs under Wine and names its files the Windows way, so its path limit (MAX_PATH,
// 259 characters and the terminator, in buffers of the legacy code page) applies to the path
// as Windows sees it, not to the longer Linux path around the prefix.
inline constexpr std::size_t kMaxWindowsPathBytes = 259;

// The path as a program inside Wine names it, "\" between the parts:
// - inside a Wine prefix's drive_c (a "drive_c" folder with the prefix's "system.reg" beside
//   it), "C:\" and the rest below drive_c;
// - anywhere else, "Z:" and the whole Linux path, as Wine's default Z: drive maps "/".
// Lexical: links on the way are not resolved (Wine does not resolve them either).
std::string WindowsPathOf(const std::filesystem::path& linuxPath);

// `base` followed by the parts of a relative name ("/" or "\" between them), joined with "\".
std::string JoinWindowsPath(std::string base, std::string_view relative);

// Measured as the game's world measures it: bytes in the legacy code page, or in UTF-8 for a
// text that code page cannot hold.
bool FitsWindowsPathLimit(std::string_view windowsPathUtf8);

} // namespace zentavo::platform
