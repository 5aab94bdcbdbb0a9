#include "addons/AddonPlacement.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/EnvNumber.h"
#include "platform/FileOps.h"
#include "platform/WindowsNames.h"

namespace zentavo::addons {

namespace fs = std::filesystem;

namespace {

std::atomic<PlaceStepHook> g_stepHook{nullptr};
std::atomic<bool> g_exchangeAllowed{true};

bool Step(PlaceStep step) {
    PlaceStepHook hook = g_stepHook.load();
    if (hook)
        return hook(step);
    StopPointForTesting();
    return true;
}

fs::file_type TypeOf(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type();
}

bool Exists(const fs::path& path) {
    const fs::file_type type = TypeOf(path);
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

// The installed folder's contents into the work folder. Hard links cost nothing and keep
// every file as it is; where the file system refuses them, the file is copied.
bool LinkTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::create_directory(to, ec) && ec)
        return false;
    std::vector<fs::directory_entry> entries;
    for (auto it = fs::directory_iterator(from, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        entries.push_back(*it);
    if (ec)
        return false;
    for (const auto& entry : entries) {
        const fs::path source = entry.path();
        const fs::path dest = to / source.filename();
        switch (TypeOf(source)) {
        case fs::file_type::directory:
            if (!LinkTree(source, dest))
                return false;
            break;
        case fs::file_type::regular:
            fs::create_hard_link(source, dest, ec);
            if (ec) {
                ec.clear();
                fs::copy_file(source, dest, ec);
            }
            break;
        case fs::file_type::symlink:
            fs::copy_symlink(source, dest, ec);
            break;
        default:
            break; // sockets and devices are no add-on's files
        }
        if (ec)
            return false;
    }
    return true;
}

// A new file takes the place of the merged folder's one. That one may be a hard link to the
// installed file, so it is unlinked first: writing through it would change the old add-on.
bool PutFile(const fs::path& source, const fs::path& dest) {
    std::error_code ec;
    if (TypeOf(dest) == fs::file_type::directory)
        fs::remove_all(dest, ec);
    else
        fs::remove(dest, ec);
    if (ec)
        return false;
    fs::rename(source, dest, ec);
    if (ec == std::errc::cross_device_link) {
        ec.clear();
        fs::copy_file(source, dest, ec);
    }
    return !ec;
}

// The key under which the game finds a name: ASCII letters folded, as Wine folds them.
std::string FoldedName(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// The entries of a folder by their folded names, each key's spellings in name order.
using SpellingIndex = std::map<std::string, std::vector<std::string>>;

bool IndexFolder(const fs::path& folder, SpellingIndex& index) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        index[FoldedName(name)].push_back(name);
    }
    for (auto& [key, spellings] : index)
        std::sort(spellings.begin(), spellings.end());
    return !ec;
}

// The new add-on's files over the merged folder, each one under the spelling the merged
// folder already has for it (the exact one first), so that the game does not find an old and
// a new file, or two folders, under what is one name to it.
bool OverlayTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::file_type existing = TypeOf(to);
    // A linked folder of the installed add-on: writing through the link would change the old
    // add-on in place, and replacing the link would hide what it leads to.
    if (existing == fs::file_type::symlink)
        return false;
    if (existing != fs::file_type::directory) {
        if (existing != fs::file_type::not_found)
            fs::remove(to, ec); // a file where the new add-on has a folder
        if (ec || !fs::create_directory(to, ec))
            return false;
    }
    std::vector<std::string> names;
    for (auto it = fs::directory_iterator(from, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec)
        return false;
    std::sort(names.begin(), names.end());
    SpellingIndex present;
    if (!IndexFolder(to, present))
        return false;
    for (const std::string& name : names) {
        const fs::path source = from / name;
        std::vector<std::string>& spellings = present[FoldedName(name)];
        std::string chosen = name;
        if (!spellings.empty() &&
            std::find(spellings.begin(), spellings.end(), name) == spellings.end())
            chosen = spellings.front();
        const fs::path dest = to / chosen;
        const fs::file_type type = TypeOf(source);
        if (type == fs::file_type::directory) {
            if (!OverlayTree(source, dest))
                return false;
            if (std::find(spellings.begin(), spellings.end(), chosen) == spellings.end())
                spellings.push_back(chosen);
        } else if (type == fs::file_type::regular) {
            // The other spellings of a replaced file are the old version of it. Only the
            // merged folder's entries go: they are links to or copies of the installed ones.
            for (const std::string& other : spellings) {
                if (other != chosen)
                    fs::remove_all(to / other, ec);
                if (ec)
                    return false;
            }
            if (!PutFile(source, dest) || !Step(PlaceStep::FileMerged))
                return false;
            spellings.assign(1, chosen);
        }
        // Anything else did not come from a mirror's files and is not installed.
    }
    return true;
}

// `inner` is `outer` or lies below it (both already resolved).
bool Within(const fs::path& inner, const fs::path& outer) {
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

// Leaves the files of `drop` out of the merged folder, and the folders that held nothing else.
bool DropFiles(const fs::path& built, const std::vector<std::string>& drop) {
    for (const std::string& relative : drop) {
        const std::optional<fs::path> found = ResolveIgnoringCase(built, fs::path(relative));
        if (!found || TypeOf(*found) == fs::file_type::directory)
            continue; // never a folder: the player's files may be in it
        std::error_code ec;
        fs::remove(*found, ec);
        if (ec)
            return false;
        for (fs::path parent = found->parent_path(); parent != built && Within(parent, built);
             parent = parent.parent_path()) {
            if (!fs::is_empty(parent, ec) || ec || !fs::remove(parent, ec))
                break;
        }
    }
    return true;
}

// The merged folder at `built`. A new add-on on the same file system is moved there whole.
bool Build(const fs::path& incoming, const fs::path& target, const fs::path& built,
           const std::vector<std::string>& drop) {
    if (TypeOf(target) == fs::file_type::directory)
        return LinkTree(target, built) && DropFiles(built, drop) && OverlayTree(incoming, built);
    std::error_code ec;
    fs::rename(incoming, built, ec);
    return !ec || OverlayTree(incoming, built);
}

bool Exchange(const fs::path& a, const fs::path& b) {
    if (!g_exchangeAllowed.load())
        return false;
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool Rename(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
}

void RemoveIfEmpty(const fs::path& folder) {
    std::error_code ec;
    fs::remove(folder, ec); // only succeeds when empty
}

// Swaps the built folder in. True when `target` holds the new folder; the old one is then
// at `built` (exchanged) or aside. On false `target` holds the old folder.
bool SwapIn(const fs::path& built, const fs::path& target, const fs::path& aside, bool hadOld) {
    if (!hadOld)
        return Rename(built, target) && Step(PlaceStep::Swapped);
    if (Exchange(built, target))
        return Step(PlaceStep::Swapped);
    std::error_code ec;
    fs::create_directories(aside.parent_path(), ec);
    if (!Rename(target, aside))
        return false;
    if (!Step(PlaceStep::SetAside) || !Rename(built, target)) {
        Rename(aside, target);
        return false;
    }
    return Step(PlaceStep::Swapped);
}

// An old folder found aside. When its add-on's folder is missing, the crash came between the
// two renames and the old folder goes back; otherwise the new folder made it in and the old
// one has served its time. False when the old folder could not be put back (it stays aside).
bool RecoverOne(const fs::path& old, const fs::path& target) {
    if (Exists(target))
        return platform::DeleteTree(old);
    return Rename(old, target);
}

// The placement folders for the real folder of a linked add-on: the add-on folder's own when
// the link leads to a folder beside the other add-ons, else beside the real folder, under its
// name (so that nothing else there is touched and a crash is recovered from the link).
PlacementFolders FoldersBeside(const fs::path& real, const fs::path& addonFolder,
                               bool& ownFolders) {
    std::error_code ec;
    const fs::path addonsReal = fs::canonical(addonFolder, ec);
    ownFolders = !ec && real.parent_path() == addonsReal;
    if (ownFolders)
        return PlacementFoldersOf(addonFolder);
    const std::string name = real.filename().string();
    return {real.parent_path() / (name + ".zentavo-work"),
            real.parent_path() / (name + ".zentavo-old")};
}

// The old folders waiting in `folders.aside` belong below `parent`.
void RecoverFolders(const PlacementFolders& folders, const fs::path& parent) {
    std::error_code ec;
    std::vector<fs::path> waiting;
    for (auto it = fs::directory_iterator(folders.aside, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        waiting.push_back(it->path());
    for (const fs::path& old : waiting)
        RecoverOne(old, parent / old.filename());
    // Work in progress never counts: the installed folders stand as they were, or (after an
    // exchange) already hold the new add-on while the work folder holds the old one.
    platform::DeleteTree(folders.work);
    RemoveIfEmpty(folders.aside);
}

} // namespace

PlacementFolders PlacementFoldersOf(const fs::path& addonFolder) {
    // Beside the folder the add-on folder really is, should it be a link to another disk.
    std::error_code ec;
    fs::path real = fs::canonical(addonFolder, ec);
    if (ec)
        real = addonFolder;
    const fs::path parent = real.parent_path();
    return {parent / "Interface.zentavo-work", parent / "Interface.zentavo-old"};
}

std::optional<PlacementTarget> PlacementTargetOf(const fs::path& addonFolder,
                                                 const std::string& name) {
    const std::optional<fs::path> found = platform::FindEntryIgnoringCase(addonFolder, name);
    const fs::path entry = found ? *found : addonFolder / name;
    if (TypeOf(entry) != fs::file_type::symlink)
        return PlacementTarget{entry, PlacementFoldersOf(addonFolder)};
    std::error_code ec;
    const fs::path real = fs::canonical(entry, ec);
    if (ec || TypeOf(real) != fs::file_type::directory)
        return std::nullopt;
    // A link to the add-on folder or to a folder holding it is no add-on's folder.
    const fs::path addonsReal = fs::canonical(addonFolder, ec);
    if (ec || Within(addonsReal, real))
        return std::nullopt;
    bool ownFolders = false;
    return PlacementTarget{real, FoldersBeside(real, addonFolder, ownFolders)};
}

bool PlaceAddon(const fs::path& incoming, const fs::path& target, const PlacementFolders& folders,
                const PlaceOptions& options) {
    const fs::path name = target.filename();
    const fs::path built = folders.work / name;
    const fs::path aside = folders.aside / name;
    auto cleanUp = [&] {
        platform::DeleteTree(incoming);
        platform::DeleteTree(built);
        RemoveIfEmpty(folders.work);
        RemoveIfEmpty(folders.aside);
    };
    if (TypeOf(incoming) != fs::file_type::directory) {
        cleanUp();
        return false;
    }
    std::error_code ec;
    fs::create_directories(folders.work, ec);
    // Left by an interrupted placement (RecoverPlacements normally took care of it).
    platform::DeleteTree(built);
    if (Exists(aside) && !RecoverOne(aside, target)) {
        cleanUp();
        return false;
    }

    const bool hadOld = Exists(target);
    const bool merged = Build(incoming, target, built, options.drop) && Step(PlaceStep::Built);
    if (!merged || !SwapIn(built, target, aside, hadOld)) {
        cleanUp();
        return false;
    }
    // The old folder is now at `built` (exchanged) or aside; the new one is in place.
    if (hadOld && options.keepOld) {
        const fs::path old = TypeOf(built) == fs::file_type::directory ? built : aside;
        if (TypeOf(old) == fs::file_type::directory)
            options.keepOld(old);
    }
    platform::DeleteTree(built);
    platform::DeleteTree(aside);
    cleanUp();
    Step(PlaceStep::Done);
    return true;
}

namespace {

// The placement folders an interrupted placement into `addonFolder` may have left: its own,
// and those beside the real folders of its linked add-ons, each with the folder its add-ons
// go back into.
struct PlacementPlace {
    PlacementFolders folders;
    fs::path parent;
};

std::vector<PlacementPlace> PlacementPlacesOf(const fs::path& addonFolder) {
    std::vector<PlacementPlace> places;
    // Linked add-ons were placed beside their real folders. The link leads there even while
    // its target is away (set aside by an interrupted placement).
    std::error_code ec;
    std::vector<fs::path> links;
    for (auto it = fs::directory_iterator(addonFolder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (TypeOf(it->path()) == fs::file_type::symlink)
            links.push_back(it->path());
    }
    for (const fs::path& link : links) {
        std::error_code linkEc;
        fs::path target = fs::read_symlink(link, linkEc);
        if (linkEc || target.empty())
            continue;
        if (target.is_relative())
            target = link.parent_path() / target;
        const fs::path real = fs::weakly_canonical(target, linkEc);
        if (linkEc || !real.has_filename())
            continue;
        bool ownFolders = false;
        const PlacementFolders folders = FoldersBeside(real, addonFolder, ownFolders);
        if (!ownFolders && Exists(folders.aside.parent_path()))
            places.push_back({folders, real.parent_path()});
    }
    places.push_back({PlacementFoldersOf(addonFolder), addonFolder});
    return places;
}

} // namespace

bool PlacementWorkLeft(const fs::path& addonFolder) {
    for (const PlacementPlace& place : PlacementPlacesOf(addonFolder))
        if (Exists(place.folders.work) || Exists(place.folders.aside))
            return true;
    return false;
}

void RecoverPlacements(const fs::path& addonFolder) {
    for (const PlacementPlace& place : PlacementPlacesOf(addonFolder))
        RecoverFolders(place.folders, place.parent);
}

std::optional<fs::path> ResolveIgnoringCase(const fs::path& root, const fs::path& relative) {
    fs::path at = root;
    for (const fs::path& part : relative) {
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        const std::optional<fs::path> found = platform::FindEntryIgnoringCase(at, part.string());
        if (!found)
            return std::nullopt;
        at = *found;
    }
    return at;
}

bool LinkOrCopyTree(const fs::path& from, const fs::path& to) {
    return LinkTree(from, to);
}

void StopPointForTesting() {
    static const long stopAfter = platform::PositiveNumberFromEnv("ZENTAVO_ADDON_STOP_AFTER");
    static std::atomic<long> steps{0};
    if (stopAfter > 0 && ++steps == stopAfter)
        ::kill(::getpid(), SIGKILL);
}

void SetPlaceStepHookForTesting(PlaceStepHook hook) {
    g_stepHook.store(hook);
}

void SetRenameExchangeForTesting(bool allowed) {
    g_exchangeAllowed.store(allowed);
}

} // namespace zentavo::addons
