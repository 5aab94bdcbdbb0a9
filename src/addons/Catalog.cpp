#include "addons/Catalog.h"

#include <SimpleIni.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "addons/AddonConfig.h"
#include "platform/Codec.h"
#include "platform/FileIo.h"

namespace zentavo::addons {

namespace fs = std::filesystem;

namespace {

// An info.ini holds a few lines; anything far larger is not one.
constexpr std::uintmax_t kMaxInfoIniBytes = 1 << 20;

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The folder's info.ini; on Windows "Info.ini" or "INFO.INI" answer to that name too.
std::optional<fs::path> FindInfoIni(const fs::path& folder) {
    std::error_code ec;
    const fs::path exact = folder / "info.ini";
    if (fs::is_regular_file(exact, ec))
        return exact;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (EqualsIgnoringAsciiCase(it->path().filename().string(), "info.ini") &&
            it->is_regular_file(ec))
            return it->path();
    }
    return std::nullopt;
}

int SortKey(AddonState state) {
    return state == AddonState::None ? static_cast<int>(AddonState::NotInstalled)
                                     : static_cast<int>(state);
}

} // namespace

double InstalledVersion(std::string_view infoIniBytes, const std::string& folderName) {
    const auto text = platform::DecodeGameText(infoIniBytes);
    if (!text)
        return 0;
    CSimpleIniA ini;
    ini.SetUnicode(true);
    if (ini.LoadData(text->data(), text->size()) < 0)
        return 0;
    const char* value = ini.GetValue(folderName.c_str(), "Zivu_version", nullptr);
    return value ? WholeNumber(value) : 0;
}

std::vector<AddonEntry> ScanAddonFolder(const fs::path& addonFolder) {
    std::vector<AddonEntry> local;
    std::error_code ec;
    for (fs::directory_iterator it(addonFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code dirEc;
        if (!it->is_directory(dirEc))
            continue;
        const auto info = FindInfoIni(it->path());
        if (!info)
            continue;
        const auto bytes = platform::ReadFileLimited(*info, kMaxInfoIniBytes);
        if (!bytes)
            continue;
        const double version = InstalledVersion(*bytes, name);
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
        entry.uninstalled = std::find(uninstallList.begin(), uninstallList.end(), entry.name) !=
                            uninstallList.end();
        const auto found = std::find_if(local.begin(), local.end(),
                                        [&](const AddonEntry& l) { return l.name == entry.name; });
        if (found == local.end())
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
    if (entry.state == AddonState::Installed)
        return false;
    if (selection.empty())
        return !entry.uninstalled;
    return std::find(selection.begin(), selection.end(), entry.name) != selection.end();
}

} // namespace zentavo::addons
