#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "addons/AddonEntry.h"
#include "addons/MessageBox.h"
#include "addons/RunMessages.h"
#include "addons/RunStages.h" // complete, for the constructor's default argument
#include "addons/ServerLists.h"
#include "addons/Singleton.h"
#include "net/HttpClient.h"
#include "net/XferInfo.h"
#include "platform/NotifyTarget.h"
#include "platform/WorkFolder.h"
#include "settings/ConfigStore.h"
#include "settings/GameInstallations.h"

namespace zentavo {

namespace addons {
class RunContext;
} // namespace addons

// Where a manager keeps its files. The process-wide manager uses DefaultFolders(); tests
// give each manager folders of its own.
struct UpdateManagerFolders {
    std::filesystem::path configFolder;  // holds Zentavo.ini; created when missing
    std::filesystem::path stagingFolder; // temporary files of downloads
    std::filesystem::path winePrefix;    // whose registry names the game's folders

    // Documents/Zentavo, <application data>/Orlenta/Zentavo and the game's Wine prefix.
    static UpdateManagerFolders DefaultFolders();
};

// The add-on manager: the configuration store and the settings read from it, the two game
// folders, the uninstall lists, the add-on mirrors and the catalog, and the catalog run that
// fills the catalog and installs add-ons. At most one run at a time, on a worker thread of its
// own; the run reports to one notify target. All other operations run on the caller's thread.
class CUpdateManager : public IXFerinfo, public Singleton<CUpdateManager> {
public:
    // The process-wide manager (Singleton<CUpdateManager>::Instance), from the real folders.
    CUpdateManager();
    // A manager of its own: reads <configFolder>/Zentavo.ini and finds the game folders.
    // `stages` replaces the run's stages (tests); null takes the program's own.
    explicit CUpdateManager(UpdateManagerFolders folders,
                            std::unique_ptr<addons::IRunStages> stages = nullptr);
    // Stops a run under way (its transfers are aborted, it sends nothing more) and waits
    // for its worker.
    virtual ~CUpdateManager();
    CUpdateManager(const CUpdateManager&) = delete;
    CUpdateManager& operator=(const CUpdateManager&) = delete;

    // Transfer progress of the full package download: WM_UPDATE_PROGRESS with
    // kPackageDownloadText and the percentage; nothing while the size is unknown. Returns
    // non-zero (stop the transfer) only once the manager is being shut down.
    int OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                   std::int64_t ulNow) override;

    // --- Notify target and run ---
    // Replaces the receiver of the run messages (null: messages are skipped); returns the
    // previous one. A send that began before the change may still be running on the worker
    // thread, so a target whose Send does not run on the thread that replaces it must outlive
    // that send (the window's adapter runs Send on the window thread, so it need not).
    INotifyTarget* SetNotifyWindow(INotifyTarget* target);
    // Replaces where the run shows its messages to the user (the server list's failure);
    // null: they are not shown. Returns the previous one. The same caveat as above applies.
    IMessageBox* SetMessageBox(IMessageBox* box);
    bool IsBusy() const { return m_busy.load(); }
    // The last run ended at once because another operation (of this process or another)
    // held its game folder; it changed nothing.
    bool LastRunBlocked() const { return m_lastRunBlocked.load(); }
    bool IsCatalogReady() const { return m_catalogReady.load(); }
    // A copy of the catalog of the current or last run, safe at any time: nothing outside the
    // manager holds the catalog itself.
    std::vector<AddonEntry> CatalogSnapshot() const;
    // Replaces the catalog as the next run would (tests).
    void SetCatalogForTesting(std::vector<AddonEntry> catalog);
    int GetInstalledCount() const { return m_installedCount.load(); }
    // The add-on names chosen for the run under way (empty: a quick update).
    std::vector<std::string> GetSelection() const;

    // Starts a run unless one is under way or the current edition has no game folder; then
    // nothing happens and nothing is sent. True when a run was started.
    bool StartUpdate(bool compareOnly);
    bool RefreshCatalog() { return StartUpdate(true); }
    // A run that installs exactly these add-ons (and takes them off the uninstall list).
    // When no run can start, the names are forgotten and a run under way keeps its own.
    bool InstallAddons(const std::vector<std::string>& names);
    // Asks a run under way to stop and waits for its worker (also done by the destructor).
    void Shutdown();

    // --- Folders ---
    // The edition's AddonFolder (-1 current, 0 formal, other experimental), created when
    // missing; empty when that edition has no game folder.
    std::filesystem::path GetAddonFolder(int edition = -1);
    // The staging folder, every missing level created.
    std::filesystem::path GetStagingFolder();
    // A folder of this manager's own below the staging folder, for the working files of its
    // runs and transfers, so that two processes never share a working name. Made on first use
    // (removing those of processes that ended) and removed with the manager; empty when it
    // cannot be made.
    std::filesystem::path GetWorkFolder();
    bool HasGamePath() const { return !GetCurrentGamePath().empty(); }

    // A random add-on mirror of the current edition (or of `edition`), ending in "/"; empty
    // without mirrors. Each mirror is equally likely.
    std::string PickMirror() const { return PickMirror(GetGameType()); }
    std::string PickMirror(GameType edition) const;

    // Deletes the add-ons' folders from the current edition's add-on folder, marks their
    // catalog entries NotInstalled and puts every name on the edition's uninstall list.
    // Returns how many folders were deleted; -1 (and nothing is done) while a run is under
    // way, since the catalog then belongs to the worker, or while another operation holds the
    // game folder. Names that are not plain folder names
    // are neither deleted nor listed.
    int UninstallAddons(const std::vector<std::string>& names);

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
    // The edition's uninstall list (UnList / ExpUnList).
    std::vector<std::string> GetUninstallList(GameType type) const;
    // Takes the names off (remove) or appends them to (add) the current edition's uninstall
    // list, sets the catalog's uninstalled flags to match, stores the list and saves.
    enum class UninstallListMode { Remove, Add };
    void UpdateUninstallList(const std::vector<std::string>& names, UninstallListMode mode);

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
    friend class addons::RunContext;

    // Any edition other than the formal one counts as the experimental edition.
    static bool IsExperimental(GameType type) { return type != GameFormal; }
    // <gameFolder>/Interface, created when missing; empty without a game folder ("Interface"
    // must not appear in whatever the current folder happens to be).
    static std::filesystem::path AddonFolderOf(const std::filesystem::path& gameFolder);
    void LoadSettings();
    // Mends what an operation killed half-way left in either edition's add-on folder, unless
    // another process holds that game folder (then the work is still its own).
    void RecoverGameFolders();
    bool SetGamePath(GameType type, const std::filesystem::path& folder);
    bool BeginRun(bool compareOnly, const std::vector<std::string>* selection);
    // Sends to the notify target; skipped (0) when there is none or the manager shuts down.
    std::intptr_t Notify(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);

    UpdateManagerFolders m_folders;
    std::unique_ptr<addons::IRunStages> m_stages;
    ConfigStore m_config;

    // Guards the game paths, the uninstall lists, the selection and the server lists.
    mutable std::mutex m_stateMutex;
    std::filesystem::path m_formalGamePath;
    std::filesystem::path m_expGamePath;
    std::vector<std::string> m_formalUninstallList;
    std::vector<std::string> m_expUninstallList;
    std::vector<std::string> m_selection;
    ServerLists m_servers;

    std::atomic<bool> m_eulaAccepted{false};
    std::atomic<bool> m_updateOnStart{true};
    std::atomic<bool> m_autorunGame{false};
    std::atomic<GameType> m_gameType{GameFormal};

    std::atomic<bool> m_serverListLoaded{false};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_catalogReady{false};
    std::atomic<bool> m_compareOnly{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_lastRunBlocked{false};
    std::atomic<int> m_installedCount{0};
    std::atomic<INotifyTarget*> m_notify{nullptr};
    std::atomic<IMessageBox*> m_messageBox{nullptr};

    // Guards changes to the catalog and CatalogSnapshot.
    mutable std::mutex m_catalogMutex;
    std::vector<AddonEntry> m_catalog;

    std::mutex m_workFolderMutex;
    std::optional<platform::WorkFolder> m_workFolder;

    HttpClient m_http;
    std::mutex m_workerMutex; // serialises starting and joining the worker
    std::thread m_worker;
};

// The index PickMirror takes for a draw r (0..32767) of the C runtime's generator among n
// mirrors: r * n / 32768, so every mirror, the last one too, can be drawn.
std::size_t MirrorIndex(int r, std::size_t n);

} // namespace zentavo
