/*
 * Finds the add-on folders that are not in the maker's catalog and reads each one's title and
 * description. ScanSingleAddons lists the directories of the add-on folder, sorts them, skips
 * those without an info.ini or whose name matches a catalog name, and fills each remaining entry
 * through ReadAddonInfo. ReadAddonInfo decodes the ini bytes and reads the section named like the
 * folder.
 */
#include "saves/SingleAddonScan.h"

#include <SimpleIni.h>

#include <algorithm>
#include <system_error>

#include "addons/InfoIni.h"
#include "platform/Codec.h"
#include "platform/WindowsNames.h"

namespace zentavo {

namespace fs = std::filesystem;
using addons::FindInfoIni;
using addons::ReadInfoIniBytes;

void ReadAddonInfo(std::string_view iniBytes, const std::string& folderName, std::string& title,
                   std::string& desc) {
    // Cleared first, so a text that fails to load leaves empty values rather than the caller's old
    // ones.
    title.clear();
    desc.clear();
    const std::string text = platform::DecodeGameText(iniBytes);
    CSimpleIniA ini;
    // The decoded text is UTF-8, so the parser is told to read it as such.
    ini.SetUnicode(true);
    if (ini.LoadData(text.data(), text.size()) < 0)
        return;
    title = ini.GetValue(folderName.c_str(), "name", "");
    desc = ini.GetValue(folderName.c_str(), "desc", "");
}

std::vector<SingleAddon> ScanSingleAddons(const fs::path& addonFolder,
                                          const std::vector<std::string>& catalogNames) {
    std::vector<fs::path> folders;
    std::error_code ec;
    // An error opening or advancing the listing ends the loop quietly; an unreadable add-on folder
    // gives an empty result.
    for (fs::directory_iterator it(addonFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // An entry whose type cannot be read counts as no directory and is skipped.
        if (it->is_directory(typeError))
            folders.push_back(it->path());
    }
    // All paths share one parent, so sorting paths sorts by folder name.
    std::sort(folders.begin(), folders.end());

    std::vector<SingleAddon> addons;
    for (const auto& folder : folders) {
        const std::string name = folder.filename().string();
        const auto ini = FindInfoIni(folder);
        if (!ini)
            continue;
        // The game ignores ASCII letter case: "bosstimer" is the catalog's "BossTimer".
        if (std::any_of(catalogNames.begin(), catalogNames.end(), [&](const std::string& listed) {
                return platform::EqualsIgnoringAsciiCase(listed, name);
            }))
            continue;
        SingleAddon addon{name, {}, {}};
        // An info.ini that cannot be read still yields the add-on, with empty title and
        // description.
        if (const auto bytes = ReadInfoIniBytes(*ini))
            ReadAddonInfo(*bytes, name, addon.title, addon.desc);
        addons.push_back(std::move(addon));
    }
    return addons;
}

} // namespace zentavo
