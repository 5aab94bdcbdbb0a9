#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zentavo::platform {

struct ProcessSpec {
    std::filesystem::path program;
    std::vector<std::string> args;    // passed as they are, never through a shell
    std::filesystem::path workingDir; // empty: the caller's current folder
    std::vector<std::pair<std::string, std::string>> extraEnv; // added to our environment
};

// Starts a program and does not wait for it; no zombie is left behind. True when the
// program was started (its exec succeeded).
bool StartDetached(const ProcessSpec& spec);

// The Wine runner: $ZENTAVO_WINE, else "wine" (looked up on PATH).
std::string WineRunner();

// Starts a Windows program through the Wine runner with WINEPREFIX set in its environment:
// the prefix the program lies in (WinePrefixContaining), else the game's usual prefix
// (WinePrefixFolder). Anything not ending in ".exe" (case-insensitive) is started directly.
bool StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& workingDir = {});

// Opens a web address with the desktop's URL opener (xdg-open).
bool OpenUrl(const std::string& url);

} // namespace zentavo::platform
