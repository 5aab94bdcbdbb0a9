/*
 * Holds the program's folders, settings and game paths for one run. The constructor creates the
 * config folder, loads the settings and the game paths (filling gaps from the Wine registry), and
 * removes abandoned work folders from the staging folder. Each setter updates its member and then
 * saves the file. Game paths and uninstall lists are read and written under m_stateMutex. The
 * per-run work folder is made on first request under its own mutex and lives as long as the
 * context.
 */
#include "settings/AppContext.h"

#include <algorithm>
#include <system_error>

#include "platform/KnownFolders.h"
#include "platform/WindowsNames.h"
#include "platform/WineRegistry.h"
#include "settings/Settings.h"

namespace zentavo {

namespace fs = std::filesystem;
using settings::Setting;

namespace {

// Creation errors are ignored and the path is returned either way, so a failure shows up when the
// folder is used.
fs::path CreatedFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

// The context's own folders below the staging folder: "run-<pid>-<n>".
constexpr const char* kWorkFolderPrefix = "run-";

} // namespace

AppFolders AppFolders::DefaultFolders() {
    return {platform::DocumentsFolder() / "Zentavo",
            platform::AppDataFolder() / "Orlenta" / "Zentavo", platform::WinePrefixFolder()};
}

CAppContext::CAppContext() : CAppContext(AppFolders::DefaultFolders()) {}

CAppContext::CAppContext(AppFolders folders)
    : m_folders(std::move(folders)),
      m_config(CreatedFolder(m_folders.configFolder) / "Zentavo.ini") {
    LoadSettings();
    std::error_code staging;
    // Clean-up runs only when the staging folder already exists; the constructor never creates it,
    // GetStagingFolder does on demand.
    if (fs::is_directory(m_folders.stagingFolder, staging))
        platform::WorkFolder::RemoveAbandoned(m_folders.stagingFolder, kWorkFolderPrefix);
}

void CAppContext::LoadSettings() {
    m_config.Load();
    m_eulaAccepted = settings::ReadFlag(m_config, Setting::Eula);
    m_updateOnStart = settings::ReadFlag(m_config, Setting::UpdateOnStart);
    m_autorunGame = settings::ReadFlag(m_config, Setting::AutorunGame);
    m_gameType = static_cast<GameType>(settings::ReadInteger(m_config, Setting::GameType));

    // One registry object serves both editions' lookups.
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

// -1 picks the current game type's path, GameFormal the formal one, and any other value the
// experimental one.
fs::path CAppContext::GetAddonFolder(int edition) {
    return AddonFolderOf(edition == -1           ? GetCurrentGamePath()
                         : edition == GameFormal ? GetFormalGamePath()
                                                 : GetExpGamePath());
}

fs::path CAppContext::AddonFolderOf(const fs::path& gameFolder) {
    // Without a game path no folder is made, so no "Interface" folder appears relative to the
    // working directory.
    if (gameFolder.empty())
        return {};
    return CreatedFolder(gameFolder / "Interface");
}

fs::path CAppContext::GetStagingFolder() {
    return CreatedFolder(m_folders.stagingFolder);
}

// The first successful call creates "run-<pid>-<n>" below the staging folder; when Create fails,
// the empty path is returned and the next call tries again.
fs::path CAppContext::GetWorkFolder() {
    std::lock_guard lock(m_workFolderMutex);
    if (!m_workFolder) {
        if (auto made = platform::WorkFolder::Create(GetStagingFolder(), kWorkFolderPrefix))
            m_workFolder.emplace(std::move(*made));
    }
    return m_workFolder ? m_workFolder->Path() : fs::path();
}

void CAppContext::AcceptEula() {
    m_eulaAccepted = true;
    m_config.SetString(settings::kSection, settings::NameOf(Setting::Eula), "True");
    SaveConfig();
}

void CAppContext::SetUpdateOnStart(bool on) {
    m_updateOnStart = on;
    settings::WriteFlag(m_config, Setting::UpdateOnStart, on);
    SaveConfig();
}

void CAppContext::SetAutorunGame(bool on) {
    m_autorunGame = on;
    settings::WriteFlag(m_config, Setting::AutorunGame, on);
    SaveConfig();
}

void CAppContext::SetGameType(GameType type) {
    m_gameType = type;
    settings::WriteInteger(m_config, Setting::GameType, type);
    SaveConfig();
}

std::vector<std::string> CAppContext::GetUninstallList(GameType type) const {
    std::lock_guard lock(m_stateMutex);
    return IsExperimental(type) ? m_expUninstallList : m_formalUninstallList;
}

std::vector<std::string> CAppContext::UpdateUninstallList(GameType type,
                                                          const std::vector<std::string>& names,
                                                          UninstallListMode mode) {
    // Add appends each name as given, even one already listed; Remove drops every entry equal to a
    // name ignoring ASCII case, e.g. removing "bosstimer" from {"BossTimer", "Map"} leaves
    // {"Map"}.
    const bool experimental = IsExperimental(type);
    const bool add = mode == UninstallListMode::Add;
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
        // The merged list is written inside the store's update callback, so the read and the write
        // happen in one update.
        settings::WriteList(config, setting, list);
    });
    // Outside the store's lock: LoadSettings takes the two the other way round.
    std::lock_guard lock(m_stateMutex);
    (experimental ? m_expUninstallList : m_formalUninstallList) = list;
    return list;
}

fs::path CAppContext::GetFormalGamePath() const {
    std::lock_guard lock(m_stateMutex);
    return m_formalGamePath;
}

fs::path CAppContext::GetExpGamePath() const {
    std::lock_guard lock(m_stateMutex);
    return m_expGamePath;
}

fs::path CAppContext::GetCurrentGamePath() const {
    return IsExperimental(GetGameType()) ? GetExpGamePath() : GetFormalGamePath();
}

bool CAppContext::SetFormalGamePath(const fs::path& folder) {
    return SetGamePath(GameFormal, folder);
}

bool CAppContext::SetExpGamePath(const fs::path& folder) {
    return SetGamePath(GameExperimental, folder);
}

bool CAppContext::SetGamePath(GameType type, const fs::path& folder) {
    // The folder must pass IsGameFolder first; the member changes only after the setting was
    // written, and the file is saved last.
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

void CAppContext::FindGamePathInRegistry(GameType type) {
    const platform::WineRegistry registry(m_folders.winePrefix);
    const auto found = zentavo::FindGamePathInRegistry(registry, type);
    // When nothing is found the current path stays. A found path is set in memory only, as
    // SaveConfig is not called.
    if (!found)
        return;
    std::lock_guard lock(m_stateMutex);
    (IsExperimental(type) ? m_expGamePath : m_formalGamePath) = *found;
}

bool CAppContext::StartGame() const {
    // Starts the game from the path of the current game type.
    return zentavo::StartGame(GetCurrentGamePath());
}

} // namespace zentavo
