#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "addons/AddonEntry.h"

namespace zentavo::addons {

class AddonConfig;

// The installed version that an add-on's info.ini gives: Zivu_version in the section named
// like the add-on's folder (case ignored). 0 when the text does not decode or parse, the key
// is missing or its value is not wholly a number.
double InstalledVersion(std::string_view infoIniBytes, const std::string& folderName);

// The installed add-ons of the add-on folder: every sub-folder holding an info.ini whose
// version is not 0, with name (the folder's) and version set.
std::vector<AddonEntry> ScanAddonFolder(const std::filesystem::path& addonFolder);

// The local add-on that is `name`'s as the game sees it: the game runs under Wine, which
// ignores letter case, so a folder "bosstimer" is BossTimer. The exact spelling first, else
// the first in name order (the one the update writes into); nullptr when there is none.
const AddonEntry* LocalAddonNamed(const std::vector<AddonEntry>& local, const std::string& name);

// The catalog: one entry per catalog line of the configuration, its uninstalled flag from the
// edition's uninstall list and its state from the local add-on of the same name (both
// compared without ASCII letter case, LocalAddonNamed); sorted by state.
std::vector<AddonEntry> CompareWithLocal(const AddonConfig& config,
                                         const std::vector<AddonEntry>& local,
                                         const std::vector<std::string>& uninstallList);

// NotInstalled (and None) first, then NeedsUpdate, then Installed.
void SortByState(std::vector<AddonEntry>& catalog);

// Whether an install run takes an entry that is not Installed: a quick update (empty
// selection) takes what is not on the uninstall list; otherwise exactly the selected names.
bool IncludedInRun(const AddonEntry& entry, const std::vector<std::string>& selection);

} // namespace zentavo::addons
