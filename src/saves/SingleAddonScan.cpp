#include "saves/SingleAddonScan.h"

#include <SimpleIni.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "platform/Codec.h"
#include "platform/FileIo.h"

namespace zentavo {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxInfoIniBytes = 1 << 20;

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The folder's info.ini; Windows finds "Info.ini" or "INFO.INI" under that name too.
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

} // namespace

void ReadAddonInfo(std::string_view iniBytes, const std::string& folderName, std::string& title,
                   std::string& desc) {
    title.clear();
    desc.clear();
    const auto text = platform::DecodeGameText(iniBytes);
    if (!text)
        return;
    CSimpleIniA ini;
    ini.SetUnicode(true);
    if (ini.LoadData(text->data(), text->size()) < 0)
        return;
    title = ini.GetValue(folderName.c_str(), "name", "");
    desc = ini.GetValue(folderName.c_str(), "desc", "");
}

std::vector<SingleAddon> ScanSingleAddons(const fs::path& addonFolder,
                                          const std::vector<std::string>& catalogNames) {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator it(addonFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError))
            folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());

    std::vector<SingleAddon> addons;
    for (const auto& folder : folders) {
        const std::string name = folder.filename().string();
        const auto ini = FindInfoIni(folder);
        if (!ini)
            continue;
        if (std::find(catalogNames.begin(), catalogNames.end(), name) != catalogNames.end())
            continue;
        SingleAddon addon{name, {}, {}};
        if (const auto bytes = platform::ReadFileLimited(*ini, kMaxInfoIniBytes))
            ReadAddonInfo(*bytes, name, addon.title, addon.desc);
        addons.push_back(std::move(addon));
    }
    return addons;
}

} // namespace zentavo
