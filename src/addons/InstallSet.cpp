/*
 * Turns the catalog and the config into the download plan and carries out the config's delete
 * list. BuildInstallSet keeps each catalog entry the selection includes and whose name is a plain
 * folder name. It pairs each of the entry's config paths with a mirror URL from FileUrl, and it
 * counts the files as it goes. CarryOutDeleteList matches each listed path to its on-disk
 * spelling. It then keeps the path only if it resolves below the add-on folder, and deletes what
 * exists there.
 */
#include "addons/InstallSet.h"

#include <algorithm>
#include <system_error>

#include "addons/AddonConfig.h"
#include "addons/Catalog.h"
#include "addons/PathRules.h"
#include "platform/Codec.h"
#include "platform/FileOps.h"
#include "platform/WindowsNames.h"

namespace zentavo::addons {

namespace fs = std::filesystem;

namespace {

// The unreserved set of URLs plus '/', so that path separators stay literal in the URL.
bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

} // namespace

std::string FileUrl(const std::string& base, const std::string& relativePath) {
    std::string path = relativePath;
    std::replace(path.begin(), path.end(), '\\', '/');
    // When the text has no legacy code page form, its UTF-8 bytes are encoded unchanged.
    const std::string bytes = platform::Utf8ToGbk(path).value_or(path);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = base;
    for (unsigned char c : bytes) {
        if (Unreserved(c)) {
            url += static_cast<char>(c);
        } else {
            // Two uppercase hex digits per byte: 0xC4 gives high nibble 12 ('C') and low nibble 4,
            // so "%C4"; a space gives "%20".
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0xF];
        }
    }
    return url;
}

InstallPlan BuildInstallSet(const AddonConfig& config, const std::vector<AddonEntry>& catalog,
                            const std::vector<std::string>& selection, const std::string& mirror) {
    InstallPlan plan;
    const std::string base = mirror + "Interface/";
    for (const auto& entry : catalog) {
        if (!IncludedInRun(entry, selection) || !IsPlainName(entry.name))
            continue;
        std::vector<AddonFileRecord> files;
        for (const auto& path : config.FilesOf(entry.name))
            files.push_back({FileUrl(base, path), path, entry.title});
        // Add-ons with no listed files are left out, so every entry in the set has at least one
        // file.
        if (files.empty())
            continue;
        plan.fileCount += static_cast<int>(files.size());
        plan.set.emplace(entry.name, std::move(files));
    }
    return plan;
}

int CarryOutDeleteList(const AddonConfig& config, const fs::path& addonFolder) {
    int deleted = 0;
    for (const auto& value : config.DeleteList()) {
        auto parts = SplitRelativePath(value);
        // The game finds "BossTimer/legacy.lua" as "bosstimer/LEGACY.LUA" too: each part in
        // the letter case it has on disk.
        fs::path onDisk = addonFolder;
        // A null `parts` skips the loop. Once one part is not found, it and the parts after it
        // keep the spelling from the list.
        for (std::size_t i = 0; parts && i < parts->size(); ++i) {
            const auto entry = platform::FindEntryIgnoringCase(onDisk, (*parts)[i]);
            if (!entry)
                break; // nothing there in any spelling; the exact path is not there either
            onDisk = *entry;
            (*parts)[i] = entry->filename().string();
        }
        const auto target = parts ? ResolveInside(addonFolder, *parts) : std::nullopt;
        if (!target)
            continue;
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as present and is itself
        // deleted; a path that is not there is skipped and not counted.
        if (fs::symlink_status(*target, ec).type() == fs::file_type::not_found)
            continue;
        if (platform::DeleteTree(*target))
            ++deleted;
    }
    return deleted;
}

} // namespace zentavo::addons
