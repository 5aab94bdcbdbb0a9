#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zentavo {

// An add-on the player installed from elsewhere: a folder of the add-on folder with an
// info.ini, whose name is not in the maker's catalog.
struct SingleAddon {
    std::string name;  // the folder's name
    std::string title; // "name" of the info.ini section named like the folder
    std::string desc;  // "desc" of that section
};

// The single add-ons of the add-on folder, in name order. A folder whose name equals a
// catalog name without regard to ASCII letter case ("bosstimer" for "BossTimer", as the game
// sees it) is left out; so is a folder without info.ini. The
// info.ini is GBK, or UTF-8 with a byte-order mark; its file name is found regardless of
// case, as Windows does.
std::vector<SingleAddon> ScanSingleAddons(const std::filesystem::path& addonFolder,
                                          const std::vector<std::string>& catalogNames);

// Title and description from an add-on's info.ini text (raw bytes). Keys missing, or a text
// that does not decode, give empty values.
void ReadAddonInfo(std::string_view iniBytes, const std::string& folderName, std::string& title,
                   std::string& desc);

} // namespace zentavo
