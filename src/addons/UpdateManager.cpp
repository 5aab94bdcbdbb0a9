/*
 * Drives the add-on manager's lifetime. Construction mends half-finished add-on folder work,
 * BeginRun starts at most one worker thread running the run stages, and Shutdown stops and joins
 * it. m_busy is the run flag, claimed by compare-exchange, and m_workerMutex orders starting,
 * joining and shutting down. Once m_stopRequested is set, notifications stop and transfer
 * callbacks ask to abort. The notify target and message box are swapped atomically, so the worker
 * reads whichever is current. PickMirror draws one of the edition's mirrors with the C runtime
 * generator.
 */
#include "addons/UpdateManager.h"

#include <ctime>
#include <system_error>

#include "addons/AddonPlacement.h"
#include "addons/AddonRollback.h"
#include "addons/RunStages.h"
#include "addons/UpdateWorker.h"
#include "platform/CrtRand.h"
#include "platform/FolderLock.h"

namespace zentavo {

namespace fs = std::filesystem;

CUpdateManager::CUpdateManager() : CUpdateManager(Singleton<CAppContext>::Instance()) {}

CUpdateManager::CUpdateManager(CAppContext& context, std::unique_ptr<addons::IRunStages> stages)
    : m_context(context), m_stages(stages ? std::move(stages) : addons::MakeDefaultRunStages()) {
    RecoverAddonFolders(m_context);
}

void RecoverAddonFolders(const CAppContext& context) {
    const std::pair<GameType, fs::path> games[] = {{GameFormal, context.GetFormalGamePath()},
                                                   {GameExperimental, context.GetExpGamePath()}};
    for (const auto& [edition, game] : games) {
        addons::RollbackStore kept(
            addons::RollbackFolderOf(context.Folders().stagingFolder, edition));
        std::error_code ec;
        // Skips an edition with no game folder or no Interface folder, and one with neither
        // leftover placement work nor rollback work.
        if (game.empty() || !fs::is_directory(game / "Interface", ec) ||
            (!addons::PlacementWorkLeft(game / "Interface") && !kept.WorkLeft()))
            continue; // the lock of an idle game folder is not taken, even for a moment
        // If another holder has the game folder, its unfinished work stays untouched. Placements
        // are recovered before the rollback store.
        if (auto lock = platform::FolderLock::TryLock(game)) {
            addons::RecoverPlacements(game / "Interface");
            kept.Recover(game / "Interface");
        }
    }
}

CUpdateManager::~CUpdateManager() {
    Shutdown();
}

int CUpdateManager::OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t,
                               std::int64_t) {
    // Once a stop is requested, the non-zero return asks the transfer to stop.
    if (m_stopRequested.load())
        return 1;
    const int percent = PercentOf(dlNow, dlTotal);
    // A negative percent is never sent.
    if (percent >= 0)
        Notify(WM_UPDATE_PROGRESS, reinterpret_cast<std::uintptr_t>(kPackageDownloadText), percent);
    return 0;
}

INotifyTarget* CUpdateManager::SetNotifyWindow(INotifyTarget* target) {
    return m_notify.exchange(target);
}

IMessageBox* CUpdateManager::SetMessageBox(IMessageBox* box) {
    return m_messageBox.exchange(box);
}

std::intptr_t CUpdateManager::Notify(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    // While shutting down, nothing is sent, so a target being torn down is not called from the
    // worker.
    if (m_stopRequested.load())
        return 0;
    INotifyTarget* target = m_notify.load();
    return target ? target->Send(msg, wParam, lParam) : 0;
}

std::vector<AddonEntry> CUpdateManager::CatalogSnapshot() const {
    std::lock_guard lock(m_catalogMutex);
    return m_catalog;
}

void CUpdateManager::SetCatalogForTesting(std::vector<AddonEntry> catalog) {
    std::lock_guard lock(m_catalogMutex);
    m_catalog = std::move(catalog);
}

std::vector<std::string> CUpdateManager::GetSelection() const {
    std::lock_guard lock(m_stateMutex);
    return m_selection;
}

bool CUpdateManager::StartUpdate(bool compareOnly) {
    return BeginRun(compareOnly, nullptr);
}

bool CUpdateManager::InstallAddons(const std::vector<std::string>& names) {
    return BeginRun(false, &names);
}

bool CUpdateManager::BeginRun(bool compareOnly, const std::vector<std::string>* selection) {
    std::lock_guard workerLock(m_workerMutex);
    // These refusals come before busy is claimed, so they leave a run under way and its selection
    // untouched.
    if (m_stopRequested.load() || !m_context.HasGamePath())
        return false;
    bool idle = false;
    // A refused request leaves the selection of a run under way alone: only the run that
    // will use a selection takes it.
    if (!m_busy.compare_exchange_strong(idle, true))
        return false;

    m_compareOnly = compareOnly;
    // The caller's names are copied, so the worker never reads the caller's vector.
    std::vector<std::string> names = selection ? *selection : std::vector<std::string>();
    {
        std::lock_guard lock(m_stateMutex);
        m_selection = names;
    }
    // Names chosen for installing come off the uninstall list right away, before the worker
    // starts.
    if (!names.empty())
        UpdateUninstallList(names, UninstallListMode::Remove);

    // The previous worker cleared busy as its last action, so it is at its very end.
    if (m_worker.joinable())
        m_worker.join();
    try {
        // The lambda captures this, so the worker must be joined by Shutdown or the destructor
        // before the manager goes away.
        m_worker = std::thread([this] { addons::UpdateWorker(*this, *m_stages); });
    } catch (const std::system_error&) {
        // If the thread cannot be created, the selection and the claim on busy are undone, so a
        // later request can start a run.
        std::lock_guard lock(m_stateMutex);
        m_selection.clear();
        m_busy = false;
        return false;
    }
    return true;
}

void CUpdateManager::Shutdown() {
    std::lock_guard workerLock(m_workerMutex);
    m_stopRequested = true;
    if (m_worker.joinable()) {
        // A Shutdown called on the worker thread itself cannot join that thread, so it detaches
        // it.
        if (m_worker.get_id() == std::this_thread::get_id())
            m_worker.detach();
        else
            m_worker.join();
    }
}

std::size_t MirrorIndex(int r, std::size_t n) {
    // The product is taken in size_t, so it does not overflow an int. For example, with n = 3, r =
    // 0 gives 0 and r = 32767 gives 98,301 / 32,768 = 2, the last mirror.
    return static_cast<std::size_t>(r) * n / 32768;
}

std::string CUpdateManager::PickMirror(GameType edition) const {
    std::vector<std::string> mirrors;
    {
        std::lock_guard lock(m_stateMutex);
        mirrors =
            CAppContext::IsExperimental(edition) ? m_servers.expMirrors : m_servers.formalMirrors;
    }
    if (mirrors.empty())
        return {};
    // Seeded with the time in seconds: picks within one second agree. A run draws once and
    // keeps its mirror (RunContext::Mirror).
    platform::CrtSrand(static_cast<std::uint32_t>(std::time(nullptr)));
    const std::size_t index = MirrorIndex(platform::CrtRand(), mirrors.size());
    std::string mirror = mirrors[index];
    // The result always ends in "/", and an empty entry becomes just "/".
    if (mirror.empty() || mirror.back() != '/')
        mirror += '/';
    return mirror;
}

} // namespace zentavo
