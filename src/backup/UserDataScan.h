#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zentavo {

// One character whose settings can be backed up: a "<server>_<role>.dat.addon" file found
// in "userdata\<account>\<region>". The region keeps the game's "\" between nested folder
// names, so archive entries and remote names come out as they do on Windows.
struct UserDataItem {
    std::string account;
    std::string region;
    std::string server;
    std::string role;
    std::filesystem::path folder; // the folder that holds the settings file
};

// Every character below the user-data folder, depth-first. Entries of a folder are taken
// in name order so the list does not change with the file system's listing order.
std::vector<UserDataItem> ScanUserData(const std::filesystem::path& userDataFolder);

// The two patterns of the scan, exposed for the tests. `windowsFolderPath` is the folder's
// full path with "\" separators and no trailing one.
bool MatchSettingsFileName(const std::string& fileName, std::string& server, std::string& role);
bool MatchUserDataFolder(const std::string& windowsFolderPath, std::string& account,
                         std::string& region);

// The item's settings files that exist now, in the order they are packed:
// "<server>_<role>.dat.addon", then "<server>_<role>.dat".
std::vector<std::filesystem::path> SettingsFilesOf(const UserDataItem& item);

} // namespace zentavo
