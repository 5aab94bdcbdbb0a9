// The uninstall list as the catalog sees it.
#include "addons/UpdateManager.h"

#include <algorithm>

#include "platform/WindowsNames.h"

namespace zentavo {

namespace {

// An add-on's name in a list of names: the game ignores letter case, so the list does too.
bool NamesAddon(const std::vector<std::string>& names, const std::string& addon) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return platform::EqualsIgnoringAsciiCase(name, addon);
    });
}

} // namespace

void CUpdateManager::UpdateUninstallList(const std::vector<std::string>& names,
                                         UninstallListMode mode) {
    const GameType edition = m_context.GetGameType();
    const bool add = mode == UninstallListMode::Add;
    {
        std::lock_guard lock(m_catalogMutex);
        for (auto& entry : m_catalog) {
            if (NamesAddon(names, entry.name))
                entry.uninstalled = add;
        }
    }
    // Outside the catalog's lock. The store's lock is never held while a state mutex is
    // taken (LoadSettings takes the two the other way round): the context writes the list
    // under the store's lock and takes its own state mutex only after, and never this
    // manager's.
    m_context.UpdateUninstallList(edition, names, mode);
}

} // namespace zentavo
