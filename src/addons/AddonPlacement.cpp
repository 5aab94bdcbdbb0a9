#include "addons/AddonPlacement.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

#include <atomic>
#include <system_error>
#include <vector>

#include "platform/FileOps.h"

namespace zentavo::addons {

namespace fs = std::filesystem;

namespace {

std::atomic<PlaceStepHook> g_stepHook{nullptr};
std::atomic<bool> g_exchangeAllowed{true};

bool Step(PlaceStep step) {
    PlaceStepHook hook = g_stepHook.load();
    return !hook || hook(step);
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

// The new add-on's files over the merged folder.
bool OverlayTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::file_type existing = TypeOf(to);
    if (existing != fs::file_type::directory) {
        if (existing != fs::file_type::not_found)
            fs::remove(to, ec); // a file or link where the new add-on has a folder
        if (ec || !fs::create_directory(to, ec))
            return false;
    }
    std::vector<fs::path> entries;
    for (auto it = fs::directory_iterator(from, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        entries.push_back(it->path());
    if (ec)
        return false;
    for (const fs::path& source : entries) {
        const fs::path dest = to / source.filename();
        const fs::file_type type = TypeOf(source);
        if (type == fs::file_type::directory) {
            if (!OverlayTree(source, dest))
                return false;
        } else if (type == fs::file_type::regular) {
            if (!PutFile(source, dest) || !Step(PlaceStep::FileMerged))
                return false;
        }
        // Anything else did not come from a mirror's files and is not installed.
    }
    return true;
}

// The merged folder at `built`. A new add-on on the same file system is moved there whole.
bool Build(const fs::path& incoming, const fs::path& target, const fs::path& built) {
    if (TypeOf(target) == fs::file_type::directory)
        return LinkTree(target, built) && OverlayTree(incoming, built);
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
bool SwapIn(const fs::path& built, const fs::path& target, const fs::path& aside,
            bool hadOld) {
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

bool PlaceAddon(const fs::path& incoming, const fs::path& target, const PlacementFolders& folders) {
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
    const bool merged = Build(incoming, target, built) && Step(PlaceStep::Built);
    if (!merged || !SwapIn(built, target, aside, hadOld)) {
        cleanUp();
        return false;
    }
    // The old folder is now at `built` (exchanged) or aside; the new one is in place.
    platform::DeleteTree(built);
    platform::DeleteTree(aside);
    cleanUp();
    Step(PlaceStep::Done);
    return true;
}

void RecoverPlacements(const fs::path& addonFolder) {
    const PlacementFolders folders = PlacementFoldersOf(addonFolder);
    std::error_code ec;
    std::vector<fs::path> waiting;
    for (auto it = fs::directory_iterator(folders.aside, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        waiting.push_back(it->path());
    for (const fs::path& old : waiting)
        RecoverOne(old, addonFolder / old.filename());
    // Work in progress never counts: the installed folders stand as they were, or (after an
    // exchange) already hold the new add-on while the work folder holds the old one.
    platform::DeleteTree(folders.work);
    RemoveIfEmpty(folders.aside);
}

void SetPlaceStepHookForTesting(PlaceStepHook hook) {
    g_stepHook.store(hook);
}

void SetRenameExchangeForTesting(bool allowed) {
    g_exchangeAllowed.store(allowed);
}

} // namespace zentavo::addons
