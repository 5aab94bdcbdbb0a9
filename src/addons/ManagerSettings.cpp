// The manager's settings: Zentavo.ini's keys, the uninstall lists and the game folders.
#include "addons/UpdateManager.h"

#include <algorithm>

#include "platform/WindowsNames.h"
#include "platform/WineRegistry.h"
#include "settings/Settings.h"

namespace zentavo {

namespace fs = std::filesystem;
using settings::Setting;

namespace {

// An add-on's name in a list of names: the game ignores letter case, so the list does too.
bool NamesAddon(const std::vector<std::string>& names, const std::string& addon) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return platform::EqualsIgnoringAsciiCase(name, addon);
    });
}

} // namespace

void CUpdateManager::LoadSettings() {
    m_config.Load();
    m_eulaAccepted = settings::ReadFlag(m_config, Setting::Eula);
    m_updateOnStart = settings::ReadFlag(m_config, Setting::UpdateOnStart);
    m_autorunGame = settings::ReadFlag(m_config, Setting::AutorunGame);
    m_gameType = static_cast<GameType>(settings::ReadInteger(m_config, Setting::GameType));

    const platform::WineRegistry registry(m_folders.winePrefix);
    std::lock_guard lock(m_stateMutex);
    m_formalUninstallList = settings::ReadList(m_config, Setting::FormalUninstallList);
    m_expUninstallList = settings::ReadList(m_config, Setting::ExpUninstallList);
    // A folder found in the registry is used for this run only, never written to the file.
    m_formalGamePath = ResolveGamePath(settings::ReadText(m_config, Setting::FormalGamePath),
                                       registry, GameFormal);
    m_expGamePath = ResolveGamePath(settings::ReadText(m_config, Setting::ExpGamePath), registry,
                                    GameExperimental);
}

void CUpdateManager::AcceptEula() {
    m_eulaAccepted = true;
    m_config.SetString(settings::kSection, settings::NameOf(Setting::Eula), "True");
    SaveConfig();
}

void CUpdateManager::SetUpdateOnStart(bool on) {
    m_updateOnStart = on;
    settings::WriteFlag(m_config, Setting::UpdateOnStart, on);
    SaveConfig();
}

void CUpdateManager::SetAutorunGame(bool on) {
    m_autorunGame = on;
    settings::WriteFlag(m_config, Setting::AutorunGame, on);
    SaveConfig();
}

void CUpdateManager::SetGameType(GameType type) {
    m_gameType = type;
    settings::WriteInteger(m_config, Setting::GameType, type);
    SaveConfig();
}

std::vector<std::string> CUpdateManager::GetUninstallList(GameType type) const {
    std::lock_guard lock(m_stateMutex);
    return IsExperimental(type) ? m_expUninstallList : m_formalUninstallList;
}

void CUpdateManager::UpdateUninstallList(const std::vector<std::string>& names,
                                         UninstallListMode mode) {
    const bool experimental = IsExperimental(GetGameType());
    const bool add = mode == UninstallListMode::Add;
    {
        std::lock_guard lock(m_catalogMutex);
        for (auto& entry : m_catalog) {
            if (NamesAddon(names, entry.name))
                entry.uninstalled = add;
        }
    }
    // The list as stored now, not as loaded: another process may have changed it since.
    const Setting setting = experimental ? Setting::ExpUninstallList : Setting::FormalUninstallList;
    std::vector<std::string> list;
    m_config.Update([&](ConfigStore& config) {
        list = settings::ReadList(config, setting);
        for (const auto& name : names) {
            if (add)
                list.push_back(name);
            else
                list.erase(std::remove_if(list.begin(), list.end(),
                                          [&](const std::string& listed) {
                                              return platform::EqualsIgnoringAsciiCase(listed,
                                                                                       name);
                                          }),
                           list.end());
        }
        settings::WriteList(config, setting, list);
    });
    // Outside the store's lock: LoadSettings takes the two the other way round.
    std::lock_guard lock(m_stateMutex);
    (experimental ? m_expUninstallList : m_formalUninstallList) = list;
}

fs::path CUpdateManager::GetFormalGamePath() const {
    std::lock_guard lock(m_stateMutex);
    return m_formalGamePath;
}

fs::path CUpdateManager::GetExpGamePath() const {
    std::lock_guard lock(m_stateMutex);
    return m_expGamePath;
}

fs::path CUpdateManager::GetCurrentGamePath() const {
    return IsExperimental(GetGameType()) ? GetExpGamePath() : GetFormalGamePath();
}

bool CUpdateManager::SetFormalGamePath(const fs::path& folder) {
    return SetGamePath(GameFormal, folder);
}

bool CUpdateManager::SetExpGamePath(const fs::path& folder) {
    return SetGamePath(GameExperimental, folder);
}

bool CUpdateManager::SetGamePath(GameType type, const fs::path& folder) {
    if (!IsGameFolder(folder))
        return false;
    // A folder whose name is not UTF-8 could not be read back from the file; it is not taken.
    if (!settings::WriteText(m_config,
                             IsExperimental(type) ? Setting::ExpGamePath : Setting::FormalGamePath,
                             folder.string()))
        return false;
    {
        std::lock_guard lock(m_stateMutex);
        (IsExperimental(type) ? m_expGamePath : m_formalGamePath) = folder;
    }
    SaveConfig();
    return true;
}

void CUpdateManager::FindGamePathInRegistry(GameType type) {
    const platform::WineRegistry registry(m_folders.winePrefix);
    const auto found = zentavo::FindGamePathInRegistry(registry, type);
    if (!found)
        return;
    std::lock_guard lock(m_stateMutex);
    (IsExperimental(type) ? m_expGamePath : m_formalGamePath) = *found;
}

bool CUpdateManager::StartGame() const {
    return zentavo::StartGame(GetCurrentGamePath());
}

} // namespace zentavo
