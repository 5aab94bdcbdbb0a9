#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Singleton.h"
#include "platform/WorkFolder.h"
#include "settings/ConfigStore.h"
#include "settings/GameInstallations.h"

namespace zentavo {

// Where the program keeps its files. The process-wide context uses DefaultFolders(); tests
// give each context folders of its own.
struct AppFolders {
    std::filesystem::path configFolder;  // holds Zentavo.ini; created when missing
    std::filesystem::path stagingFolder; // temporary files of downloads
    std::filesystem::path winePrefix;    // whose registry names the game's folders

    // Documents/Zentavo, <application data>/Orlenta/Zentavo and the game's Wine prefix.
    static AppFolders DefaultFolders();
};

// The application's context: its folders, the configuration store and the settings read from
// it, the two game folders, the uninstall lists as stored settings, the work folder and the
// game's start. Every operation runs on the caller's thread and may be called from any thread.
class CAppContext : public Singleton<CAppContext> {
public:
    // The process-wide context (Singleton<CAppContext>::Instance), from the real folders.
    CAppContext();
    // A context of its own: reads <configFolder>/Zentavo.ini and finds the game folders.
    // Removes the work folders that ended processes left below the staging folder.
    explicit CAppContext(AppFolders folders);
    CAppContext(const CAppContext&) = delete;
    CAppContext& operator=(const CAppContext&) = delete;

    // --- Folders ---
    const AppFolders& Folders() const { return m_folders; }
    // The edition's AddonFolder (-1 current, 0 formal, other experimental), created when
    // missing; empty when that edition has no game folder.
    std::filesystem::path GetAddonFolder(int edition = -1);
    // <gameFolder>/Interface, created when missing; empty without a game folder ("Interface"
    // must not appear in whatever the current folder happens to be).
    static std::filesystem::path AddonFolderOf(const std::filesystem::path& gameFolder);
    // The staging folder, every missing level created.
    std::filesystem::path GetStagingFolder();
    // A folder of this context's own below the staging folder, for the working files of its
    // runs and transfers, so that two processes never share a working name. Made on first use
    // (removing those of processes that ended) and removed with the context; empty when it
    // cannot be made.
    std::filesystem::path GetWorkFolder();
    bool HasGamePath() const { return !GetCurrentGamePath().empty(); }

    // --- Configuration (Zentavo.ini); every setter saves at once ---
    ConfigStore& GetConfigIni() { return m_config; }
    bool SaveConfig() { return m_config.Save(); }
    bool IsEulaAccepted() const { return m_eulaAccepted.load(); }
    void AcceptEula();
    bool GetUpdateOnStart() const { return m_updateOnStart.load(); }
    void SetUpdateOnStart(bool on);
    bool GetAutorunGame() const { return m_autorunGame.load(); }
    void SetAutorunGame(bool on);
    GameType GetGameType() const { return m_gameType.load(); }
    void SetGameType(GameType type);
    // Makes `type` the current edition for this process only, without saving (the command
    // line's --edition).
    void UseGameType(GameType type) { m_gameType = type; }
    // Any edition other than the formal one counts as the experimental edition.
    static bool IsExperimental(GameType type) { return type != GameFormal; }

    // The edition's uninstall list (UnList / ExpUnList).
    std::vector<std::string> GetUninstallList(GameType type) const;
    // Takes the names off (remove) or appends them to (add) the edition's uninstall list,
    // letter case ignored on removal, stores the list and saves. Returns the list as stored.
    enum class UninstallListMode { Remove, Add };
    std::vector<std::string> UpdateUninstallList(GameType type,
                                                 const std::vector<std::string>& names,
                                                 UninstallListMode mode);

    // --- Game installations ---
    static bool IsGameFolder(const std::filesystem::path& folder) {
        return zentavo::IsGameFolder(folder);
    }
    std::filesystem::path GetFormalGamePath() const;
    std::filesystem::path GetExpGamePath() const;
    std::filesystem::path GetCurrentGamePath() const;
    // Store the folder and save when it is a game folder whose name is UTF-8 text; otherwise
    // change nothing. A failed save still returns true: see ConfigStore::LastSaveFailure.
    bool SetFormalGamePath(const std::filesystem::path& folder);
    bool SetExpGamePath(const std::filesystem::path& folder);
    // Fills the edition's game folder from the registry; unchanged when nothing is found there.
    void FindGamePathInRegistry(GameType type);
    // Starts the current edition's gameupdater.exe; false when it could not be started.
    bool StartGame() const;

private:
    void LoadSettings();
    bool SetGamePath(GameType type, const std::filesystem::path& folder);

    AppFolders m_folders;
    ConfigStore m_config;

    // Guards the game paths and the uninstall lists. The store's lock may be taken while it is
    // held (LoadSettings reads the store under it), never the other way round.
    mutable std::mutex m_stateMutex;
    std::filesystem::path m_formalGamePath;
    std::filesystem::path m_expGamePath;
    std::vector<std::string> m_formalUninstallList;
    std::vector<std::string> m_expUninstallList;

    std::atomic<bool> m_eulaAccepted{false};
    std::atomic<bool> m_updateOnStart{true};
    std::atomic<bool> m_autorunGame{false};
    std::atomic<GameType> m_gameType{GameFormal};

    std::mutex m_workFolderMutex;
    std::optional<platform::WorkFolder> m_workFolder;
};

} // namespace zentavo
