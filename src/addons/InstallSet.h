#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "addons/AddonEntry.h"

namespace zentavo::addons {

class AddonConfig;

// One file to download: the mirror's URL, its relative path from Config.ini ("\"-separated,
// beginning with the add-on's name) and the title shown while it downloads.
struct AddonFileRecord {
    std::string url;
    std::string path;
    std::string title;
};

// Add-on name -> its files, in the order of the add-on's section; only add-ons with files.
using InstallSet = std::map<std::string, std::vector<AddonFileRecord>>;

struct InstallPlan {
    InstallSet set;
    int fileCount = 0;
};

// The add-ons an install run takes (not Installed and included by the selection rule) with
// their files. `mirror` ends in "/"; file URLs are mirror + "Interface/" + the path with "/"
// separators, in the legacy code page and percent-encoded. Add-ons whose name is not a plain
// folder name are left out.
InstallPlan BuildInstallSet(const AddonConfig& config, const std::vector<AddonEntry>& catalog,
                            const std::vector<std::string>& selection, const std::string& mirror);

// The URL of a relative path below `base`: "\" turned into "/", the text in the legacy code
// page (UTF-8 when it has no form there), every byte outside the unreserved set and "/"
// percent-encoded so that libcurl and the server see exactly those bytes.
std::string FileUrl(const std::string& base, const std::string& relativePath);

// Carries out [DeleteFile]: each path that passes the path rules and resolves below the add-on
// folder is deleted (file or folder), its parts matched without ASCII letter case as the game
// matches them. Failures are silent. Returns how many paths were deleted.
int CarryOutDeleteList(const AddonConfig& config, const std::filesystem::path& addonFolder);

} // namespace zentavo::addons
