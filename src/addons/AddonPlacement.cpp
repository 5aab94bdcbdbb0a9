#include "addons/AddonPlacement.h"

#include <atomic>
#include <system_error>

#include "platform/FileOps.h"

namespace zentavo::addons {

namespace fs = std::filesystem;

namespace {

std::atomic<PlaceMoveHook> g_moveHook{nullptr};

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

bool MoveIn(const fs::path& staged, const fs::path& target) {
    if (PlaceMoveHook hook = g_moveHook.load())
        return hook(staged, target);
    return platform::MergeMove(staged, target);
}

} // namespace

void SetPlaceMoveHookForTesting(PlaceMoveHook hook) {
    g_moveHook.store(hook);
}

bool PlaceAddon(const fs::path& staged, const fs::path& target, const fs::path& backupFolder) {
    std::error_code ec;
    if (!fs::is_directory(staged, ec)) {
        platform::DeleteTree(staged);
        return false;
    }
    const fs::path backup = backupFolder / target.filename();
    // A backup left by an interrupted placement is older than what stands in the folder now.
    if (Exists(backup) && !platform::DeleteTree(backup)) {
        platform::DeleteTree(staged);
        return false;
    }
    const bool hadOld = Exists(target);
    if (hadOld) {
        fs::create_directories(backupFolder, ec);
        fs::rename(target, backup, ec);
        if (ec) {
            platform::DeleteTree(staged);
            return false;
        }
    }
    if (MoveIn(staged, target)) {
        if (hadOld)
            platform::DeleteTree(backup);
        fs::remove(backupFolder, ec); // only when empty: other add-ons may be aside too
        return true;
    }
    platform::DeleteTree(staged);
    platform::DeleteTree(target);
    if (hadOld) {
        fs::rename(backup, target, ec);
        // When even that fails the backup is kept: the old add-on survives there.
    }
    fs::remove(backupFolder, ec);
    return false;
}

} // namespace zentavo::addons
