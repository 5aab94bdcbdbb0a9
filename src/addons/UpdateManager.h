#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "addons/AddonEntry.h"
#include "addons/MessageBox.h"
#include "addons/RunMessages.h"
#include "addons/RunStages.h" // complete, for the constructor's default argument
#include "addons/ServerLists.h"
#include "net/HttpClient.h"
#include "net/XferInfo.h"
#include "platform/NotifyTarget.h"
#include "platform/Singleton.h"
#include "settings/AppContext.h"

namespace zentavo {

namespace addons {
class RunContext;
} // namespace addons

// The add-on manager: the add-on mirrors and the catalog, and the catalog run that fills the
// catalog and installs add-ons. Settings, game folders and the uninstall lists are the
// application context's, which the manager goes by and which must outlive it. At most one run
// at a time, on a worker thread of its own; the run reports to one notify target. All other
// operations run on the caller's thread.
class CUpdateManager : public IXFerinfo, public Singleton<CUpdateManager> {
public:
    // The process-wide manager (Singleton<CUpdateManager>::Instance), over the process-wide
    // context (Singleton<CAppContext>::Instance).
    CUpdateManager();
    // A manager over `context`; mends what an operation killed half-way left in the add-on
    // folders (RecoverAddonFolders). `stages` replaces the run's stages (tests); null takes
    // the program's own.
    explicit CUpdateManager(CAppContext& context,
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

    // The context the manager goes by: settings, game folders, work folder.
    CAppContext& Context() const { return m_context; }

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

    // A random add-on mirror of the current edition (or of `edition`), ending in "/"; empty
    // without mirrors. Each mirror is equally likely.
    std::string PickMirror() const { return PickMirror(m_context.GetGameType()); }
    std::string PickMirror(GameType edition) const;

    // Deletes the add-ons' folders from the current edition's add-on folder, marks their
    // catalog entries NotInstalled and puts every name on the edition's uninstall list.
    // Returns how many folders were deleted; -1 (and nothing is done) while a run is under
    // way, since the catalog then belongs to the worker, or while another operation holds the
    // game folder. Names that are not plain folder names
    // are neither deleted nor listed.
    int UninstallAddons(const std::vector<std::string>& names);

    // Takes the names off (remove) or appends them to (add) the current edition's uninstall
    // list, sets the catalog's uninstalled flags to match and has the context store the list.
    using UninstallListMode = CAppContext::UninstallListMode;
    void UpdateUninstallList(const std::vector<std::string>& names, UninstallListMode mode);

private:
    friend class addons::RunContext;

    bool BeginRun(bool compareOnly, const std::vector<std::string>* selection);
    // Sends to the notify target; skipped (0) when there is none or the manager shuts down.
    std::intptr_t Notify(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);

    CAppContext& m_context;
    std::unique_ptr<addons::IRunStages> m_stages;

    // Guards the selection and the server lists.
    mutable std::mutex m_stateMutex;
    std::vector<std::string> m_selection;
    ServerLists m_servers;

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

    HttpClient m_http;
    std::mutex m_workerMutex; // serialises starting and joining the worker
    std::thread m_worker;
};

// Mends what an operation killed half-way left in either edition's add-on folder, unless
// another process holds that game folder (then the work is still its own). An idle game
// folder's lock is not taken, even for a moment.
void RecoverAddonFolders(const CAppContext& context);

// The index PickMirror takes for a draw r (0..32767) of the C runtime's generator among n
// mirrors: r * n / 32768, so every mirror, the last one too, can be drawn.
std::size_t MirrorIndex(int r, std::size_t n);

} // namespace zentavo
