/*
 * Builds the add-on catalogue from what is on disk. ScanAddonFolder lists each sub-folder with a
 * non-zero info.ini version, read by InstalledVersion. CompareWithLocal sets each configuration
 * entry's uninstalled flag and state against that list through LocalAddonNamed, then sorts it with
 * SortByState. IncludedInRun later decides which of those entries an install run takes. Every name
 * comparison ignores ASCII letter case only.
 */
#include "addons/Catalog.h"

#include <SimpleIni.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "addons/AddonConfig.h"
#include "addons/InfoIni.h"
#include "platform/Codec.h"
#include "platform/WindowsNames.h"

namespace zentavo::addons {

namespace fs = std::filesystem;

namespace {

// None takes NotInstalled's key, so the two sort together; every other state sorts by its own enum
// value.
int SortKey(AddonState state) {
    return state == AddonState::None ? static_cast<int>(AddonState::NotInstalled)
                                     : static_cast<int>(state);
}

} // namespace

const AddonEntry* LocalAddonNamed(const std::vector<AddonEntry>& local, const std::string& name) {
    const AddonEntry* best = nullptr;
    for (const auto& l : local) {
        // An exact spelling returns at once, even after case-insensitive matches were seen.
        if (l.name == name)
            return &l;
        // Among case-insensitive matches the byte-wise smallest name wins, e.g. "BossTimer" over
        // "bosstimer", since uppercase letters sort first.
        if (platform::EqualsIgnoringAsciiCase(l.name, name) && (!best || l.name < best->name))
            best = &l;
    }
    return best;
}

double InstalledVersion(std::string_view infoIniBytes, const std::string& folderName) {
    const std::string text = platform::DecodeGameText(infoIniBytes);
    CSimpleIniA ini;
    ini.SetUnicode(true);
    if (ini.LoadData(text.data(), text.size()) < 0)
        return 0;
    const char* value = ini.GetValue(folderName.c_str(), "Zivu_version", nullptr);
    // A missing key gives nullptr and so 0, the same as a value that does not parse.
    return value ? WholeNumber(value) : 0;
}

std::vector<AddonEntry> ScanAddonFolder(const fs::path& addonFolder) {
    std::vector<AddonEntry> local;
    std::error_code ec;
    // An error opening or advancing the listing ends the scan, so an unreadable add-on folder
    // yields an empty or partial list.
    for (fs::directory_iterator it(addonFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code dirEc;
        if (!it->is_directory(dirEc))
            continue;
        const auto info = FindInfoIni(it->path());
        if (!info)
            continue;
        const auto bytes = ReadInfoIniBytes(*info);
        if (!bytes)
            continue;
        const double version = InstalledVersion(*bytes, name);
        // Folders giving version 0 are left out, so a catalog entry matching only such a folder
        // becomes NotInstalled.
        if (version != 0) {
            AddonEntry entry;
            entry.name = name;
            entry.version = version;
            local.push_back(std::move(entry));
        }
    }
    return local;
}

std::vector<AddonEntry> CompareWithLocal(const AddonConfig& config,
                                         const std::vector<AddonEntry>& local,
                                         const std::vector<std::string>& uninstallList) {
    std::vector<AddonEntry> catalog = config.CatalogEntries();
    for (auto& entry : catalog) {
        entry.uninstalled =
            std::any_of(uninstallList.begin(), uninstallList.end(), [&](const std::string& name) {
                return platform::EqualsIgnoringAsciiCase(name, entry.name);
            });
        const AddonEntry* found = LocalAddonNamed(local, entry.name);
        if (!found)
            entry.state = AddonState::NotInstalled;
        else if (entry.version > found->version)
            entry.state = AddonState::NeedsUpdate;
        else
            entry.state = AddonState::Installed;
    }
    SortByState(catalog);
    return catalog;
}

void SortByState(std::vector<AddonEntry>& catalog) {
    // Stable, so that entries of one state keep the configuration's order.
    std::stable_sort(catalog.begin(), catalog.end(), [](const AddonEntry& a, const AddonEntry& b) {
        return SortKey(a.state) < SortKey(b.state);
    });
}

bool IncludedInRun(const AddonEntry& entry, const std::vector<std::string>& selection) {
    // Installed entries stay out of every run, even when selected by name.
    if (entry.state == AddonState::Installed)
        return false;
    if (selection.empty())
        return !entry.uninstalled;
    // Chosen names match as the game matches folders: without ASCII letter case.
    return std::any_of(selection.begin(), selection.end(), [&](const std::string& name) {
        return platform::EqualsIgnoringAsciiCase(name, entry.name);
    });
}

} // namespace zentavo::addons
