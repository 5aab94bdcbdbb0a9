// A mirror's Config.ini into catalog entries, delete lists and file lists, and those paths
// through the rules that keep them inside the game's folders: a path that passes has plain
// components only, and an add-on's files stay below the add-on's own folder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "addons/AddonConfig.h"
#include "addons/Catalog.h"
#include "addons/PathRules.h"
#include "platform/WindowsNames.h"

using namespace zentavo;
using namespace zentavo::addons;
using zentavo::fuzz::Require;

namespace {

bool IsPlainComponent(const std::string& part) {
    if (part.empty() || part == "." || part == "..")
        return false;
    for (const unsigned char c : part) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

void CheckPath(const std::string& path, const std::string* addon) {
    if (const auto parts = SplitRelativePath(path)) {
        Require(!parts->empty(), "a relative path names something below its folder");
        for (const auto& part : *parts)
            Require(IsPlainComponent(part), "a relative path has plain components only");
    }
    if (addon == nullptr)
        return;
    if (const auto parts = AddonFileComponents(path, *addon)) {
        Require(parts->size() >= 2, "an add-on file lies below the add-on's folder");
        Require(parts->front() == *addon, "an add-on file lands in the add-on's own folder");
        for (const auto& part : *parts)
            Require(IsPlainComponent(part), "an add-on file has plain components only");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto config = AddonConfig::Parse(fuzz::AsText(data, size));
    if (!config)
        return 0;
    const std::vector<AddonEntry> catalog = config->CatalogEntries();
    for (const auto& entry : catalog) {
        if (!IsPlainName(entry.name))
            continue;
        for (const auto& file : config->FilesOf(entry.name))
            CheckPath(file, &entry.name);
    }
    for (const auto& path : config->DeleteList())
        CheckPath(path, nullptr);

    // Compared with a local add-on folder holding every second entry at version 1: every
    // catalog line comes back, sorted by state.
    std::vector<AddonEntry> local;
    for (std::size_t i = 0; i < catalog.size(); i += 2) {
        AddonEntry installed;
        installed.name = catalog[i].name;
        installed.version = 1;
        local.push_back(installed);
    }
    const auto compared = CompareWithLocal(*config, local, {});
    Require(compared.size() == catalog.size(), "every catalog line is compared");
    for (std::size_t i = 1; i < compared.size(); ++i)
        Require(compared[i - 1].state <= compared[i].state ||
                    compared[i - 1].state == AddonState::None,
                "the catalog is sorted by state");
    return 0;
}
