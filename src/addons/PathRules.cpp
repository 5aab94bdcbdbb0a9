/*
 * Checks names and relative paths taken from config lists and turns them into file system paths
 * that stay inside a given folder. IsPlainName accepts a single folder name, and SplitRelativePath
 * splits a path into parts. ResolveInside joins the parts and accepts the result only when its
 * resolved form lies strictly below the resolved folder, so links that lead inside are allowed.
 * ResolveBelowResolved instead refuses any existing link among the parts. AddonFileComponents ties
 * a path to one add-on's folder.
 */
#include "addons/PathRules.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/WindowsNames.h"

namespace zentavo::addons {

namespace fs = std::filesystem;

namespace {

// Rejects a name like "C:x", which Windows reads as relative to a drive.
bool HasDrivePrefix(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// True when `inner` lies strictly below `outer`, both taken as the file system resolves them.
bool LiesBelow(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    // weakly_canonical resolves links in the part that exists and keeps the missing tail as
    // written; lexically_normal then removes "." and "..".
    const fs::path a = fs::weakly_canonical(inner, ec).lexically_normal();
    if (ec)
        return false;
    const fs::path b = fs::weakly_canonical(outer, ec).lexically_normal();
    if (ec)
        return false;
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi) {
        // For outer "/g/AddOns/", the parts are "/", "g", "AddOns" and a final empty part, which
        // is skipped.
        if (bi->empty() && std::next(bi) == b.end())
            break; // the trailing separator of a folder
        if (ai == a.end() || *ai != *bi)
            return false;
        ++ai;
    }
    // Strictly below: inner "/g/AddOns/X" against "/g/AddOns" is true, while "/g/AddOns" itself is
    // false.
    return ai != a.end() && !ai->empty();
}

} // namespace

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\/") == std::string_view::npos && !HasDrivePrefix(name) &&
           !platform::HasControlCharacter(name);
}

std::optional<std::vector<std::string>> SplitRelativePath(std::string_view path) {
    // The same rule as for archive entry names, and a path must name something below.
    auto parts = platform::SplitRelativeName(path);
    if (!parts || parts->empty())
        return std::nullopt;
    return parts;
}

std::optional<fs::path> ResolveInside(const fs::path& folder,
                                      const std::vector<std::string>& components) {
    if (folder.empty() || components.empty())
        return std::nullopt;
    fs::path target = folder;
    for (const auto& part : components)
        target /= fs::path(part);
    // A link inside the folder could still lead elsewhere.
    if (!LiesBelow(target, folder))
        return std::nullopt;
    return target;
}

std::optional<fs::path> ResolveBelowResolved(const fs::path& resolvedFolder,
                                             const std::vector<std::string>& components) {
    if (resolvedFolder.empty() || components.empty())
        return std::nullopt;
    fs::path target = resolvedFolder;
    bool exists = true;
    for (const auto& part : components) {
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos)
            return std::nullopt;
        target /= fs::path(part);
        if (!exists)
            continue; // nothing below a missing folder exists either
        struct stat st {};
        // lstat does not follow a link, so a link at any level, the last one included, refuses the
        // path.
        if (::lstat(target.c_str(), &st) != 0)
            exists = false;
        else if (S_ISLNK(st.st_mode))
            return std::nullopt;
    }
    return target;
}

std::optional<std::vector<std::string>> AddonFileComponents(std::string_view path,
                                                            std::string_view addon) {
    auto parts = SplitRelativePath(path);
    // At least two parts are needed: the add-on's name, matched ignoring ASCII case, and something
    // below it.
    if (!parts || parts->size() < 2 || !platform::EqualsIgnoringAsciiCase((*parts)[0], addon))
        return std::nullopt;
    (*parts)[0] = addon;
    return parts;
}

} // namespace zentavo::addons
