// Removal of add-ons, on the caller's thread.
#include "addons/UpdateManager.h"

#include <algorithm>
#include <system_error>

#include "addons/AddonPlacement.h"
#include "addons/Catalog.h"
#include "addons/PathRules.h"
#include "platform/FileOps.h"
#include "platform/FolderLock.h"
#include "platform/WindowsNames.h"

namespace zentavo {

namespace fs = std::filesystem;

int CUpdateManager::UninstallAddons(const std::vector<std::string>& names) {
    // Holding the worker lock keeps a run from starting while the catalog is changed here.
    std::lock_guard workerLock(m_workerMutex);
    if (m_busy.load())
        return -1;
    // Like a run, a removal writes the add-on folder only while it holds the game folder.
    const fs::path game = m_context.GetCurrentGamePath();
    std::optional<platform::FolderLock> gameLock;
    if (!game.empty()) {
        gameLock = platform::FolderLock::TryLock(game);
        if (!gameLock)
            return -1;
        addons::RecoverPlacements(m_context.GetAddonFolder());
    }
    const fs::path addonFolder = m_context.GetAddonFolder();
    std::vector<std::string> listed;
    int removed = 0;
    for (const auto& name : names) {
        // A name is a folder of the add-on folder, never a path that leads elsewhere.
        if (!addons::IsPlainName(name))
            continue;
        listed.push_back(name);
        // The game ignores letter case: every folder spelt like the name is this add-on to it
        // ("bosstimer" and "BossTimer" alike), and all of them go. A linked folder loses its
        // link; what the link leads to is not the add-on folder's and stays.
        std::vector<fs::path> folders;
        std::error_code ec;
        for (fs::directory_iterator it(addonFolder, ec), end;
             !addonFolder.empty() && !ec && it != end; it.increment(ec)) {
            if (platform::EqualsIgnoringAsciiCase(it->path().filename().string(), name))
                folders.push_back(it->path());
        }
        if (folders.empty())
            continue;
        bool gone = true;
        for (const fs::path& folder : folders)
            gone = platform::DeleteTree(folder) && gone;
        if (!gone)
            continue;
        ++removed;
        std::lock_guard lock(m_catalogMutex);
        for (auto& entry : m_catalog) {
            if (platform::EqualsIgnoringAsciiCase(entry.name, name))
                entry.state = AddonState::NotInstalled;
        }
    }
    if (!listed.empty())
        UpdateUninstallList(listed, UninstallListMode::Add);
    std::lock_guard lock(m_catalogMutex);
    addons::SortByState(m_catalog);
    return removed;
}

} // namespace zentavo
