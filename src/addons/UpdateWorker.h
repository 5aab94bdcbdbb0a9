#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "addons/AddonEntry.h"
#include "addons/RunTimeLimit.h"
#include "addons/ServerLists.h"
#include "net/XferInfo.h"
#include "settings/GameInstallations.h"

namespace zentavo {
class CUpdateManager;
class HttpClient;
} // namespace zentavo

namespace zentavo::addons {

class IRunStages;

// What the stages of a run may do with the manager. Only the worker makes one, for the
// length of one run.
class RunContext {
public:
    explicit RunContext(CUpdateManager& manager);

    CUpdateManager& Manager() { return m_manager; }
    // The manager's client (server list, Config.ini, the full package).
    HttpClient& Http();
    // A progress receiver that reports nothing and stops the transfer once the manager is
    // shutting down or the run is out of time; for transfers that have no progress receiver
    // of their own.
    IXFerinfo* StopOnly() { return &m_stopOnly; }
    // The full package's receiver: the manager's progress, the package's size for the run's
    // time limit, and the stop of StopOnly.
    IXFerinfo* PackageProgress() { return &m_packageProgress; }
    // The manager is shutting down, or the run has used up its time (OutOfTime).
    bool StopRequested() const;
    // The run has gone past the time its bytes allow (RunTimeLimit); it stops where it is,
    // installing no add-on only in part, and ends as failed with TimeLimit().ExceededText().
    bool OutOfTime() const { return m_timeLimit.WasExceeded(); }
    RunTimeLimit& TimeLimit() { return m_timeLimit; }

    // Sends to the notify target; skipped when there is none or the manager shuts down.
    std::intptr_t Send(unsigned msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
    std::intptr_t SendText(unsigned msg, const std::string& text, std::intptr_t lParam);

    bool CompareOnly() const;
    std::vector<std::string> Selection() const;

    // The edition, its game and add-on folders and the staging folder, fixed when the run
    // began: switching the edition meanwhile does not move a run to the other folder.
    GameType Edition() const { return m_edition; }
    const std::filesystem::path& GameFolder() const { return m_gameFolder; }
    std::filesystem::path AddonFolder();
    // This process's own folder below the staging folder (empty when it cannot be made).
    std::filesystem::path WorkFolder();
    // The run's edition's uninstall list.
    std::vector<std::string> UninstallList() const;
    // The mirror of this run, drawn on first use and kept, so that Config.ini and the files it
    // names come from the same place. Ends in "/"; empty without mirrors.
    const std::string& Mirror();
    // The raw bytes of the Config.ini the run goes by, from the stage that downloaded it; only
    // their SHA-256 is kept, for the comparison with another mirror's.
    void KeepConfigBytes(std::string_view bytes);
    // The mirror downloads go to now: Mirror() until a failure moved the run to another one.
    // Any thread.
    std::string ActiveMirror() const;
    // After a download from `failed` failed: the mirror to try instead, or nullopt. Another
    // mirror of the run's edition is taken only when its Config.ini is byte-identical to the
    // run's, so that the run still installs from one catalog; each mirror is asked at most
    // once per run and the run never goes back to one that failed. When another thread has
    // already moved the run on, that mirror is returned without asking again. Any thread.
    std::optional<std::string> MirrorAfterFailure(const std::string& failed);

    // Shows a message through the manager's message box; skipped without one.
    void ShowMessage(const std::string& text, const std::string& caption);

    // Appends to the manager's server lists (entries of earlier attempts stay).
    void AddServers(const ServerLists& lists);
    ServerLists Servers() const;

    void SetCatalog(std::vector<AddonEntry> catalog);
    // Changes the catalog under its lock; `edit` must not send (a handler may take the lock).
    void EditCatalog(const std::function<void(std::vector<AddonEntry>&)>& edit);
    void AddInstalled();

private:
    friend void UpdateWorker(CUpdateManager& manager, IRunStages& stages);

    // The steps of a run up to its end; false when it ended before its last step.
    // `installRun` tells that the install stage was entered, `doneSent` that WM_UPDATE_DONE
    // went out, so that a run ended by an exception can still send its end.
    static bool RunSteps(RunContext& run, IRunStages& stages, bool& installRun, bool& doneSent);
    void BeginRun();
    void SetBlocked(bool blocked);
    void EndRun(bool installRun);
    void ClearSelection();
    bool ServerListLoaded() const;
    void MarkServerListLoaded();
    void MarkCatalogReady();

    class StopOnlyProgress final : public IXFerinfo {
    public:
        explicit StopOnlyProgress(const RunContext& run) : m_run(run) {}
        int OnXferInfo(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override {
            return m_run.StopRequested() ? 1 : 0;
        }

    private:
        const RunContext& m_run;
    };

    class PackageProgressReceiver final : public IXFerinfo {
    public:
        explicit PackageProgressReceiver(RunContext& run) : m_run(run) {}
        int OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                       std::int64_t ulNow) override;

    private:
        RunContext& m_run;
    };

    CUpdateManager& m_manager;
    mutable RunTimeLimit m_timeLimit; // from the run's start
    StopOnlyProgress m_stopOnly{*this};
    PackageProgressReceiver m_packageProgress{*this};
    GameType m_edition;
    std::filesystem::path m_gameFolder;
    std::optional<std::string> m_mirror;

    mutable std::mutex m_failoverMutex; // held while another mirror's Config.ini is asked
    std::string m_configDigest;         // SHA-256 of the run's Config.ini; empty before it is had
    std::string m_activeMirror;         // empty: Mirror()
    std::set<std::string> m_mirrorsTried;
};

// One catalog run, on the worker thread: the stages in order, the run messages between
// them, and the busy flag cleared as the very last action. A run out of its time
// (RunContext::OutOfTime) ends with WM_UPDATE_PROGRESS carrying the time-limit text in wParam
// and kRunFailed, and sends no WM_UPDATE_DONE. A stage that throws ends the run
// as failed with WM_UPDATE_PROGRESS 0/kRunFailed, as a failed download would, and in the
// install stage too: no WM_UPDATE_DONE follows, so no window shows the run as a success or
// starts the game after it. The catalog's states tell what was installed.
void UpdateWorker(CUpdateManager& manager, IRunStages& stages);

} // namespace zentavo::addons
