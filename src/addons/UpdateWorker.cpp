#include "addons/UpdateWorker.h"

#include <openssl/evp.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>

#include "addons/AddonConfig.h"
#include "addons/AddonPlacement.h"
#include "addons/AddonRollback.h"
#include "addons/MessageBox.h"
#include "addons/RunStages.h"
#include "addons/UpdateManager.h"
#include "net/HttpClient.h"
#include "platform/DiskBudget.h"
#include "platform/FolderLock.h"

namespace zentavo::addons {

namespace {

// The raw SHA-256 of the bytes; empty when it cannot be had, which matches nothing.
std::string Sha256Of(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// Ends a run that did not reach its end: with the reason when it ran out of time, else as
// a failed download ends it.
void SendFailure(RunContext& run) {
    if (run.OutOfTime())
        run.SendText(WM_UPDATE_PROGRESS, run.TimeLimit().ExceededText(), kRunFailed);
    else
        run.Send(WM_UPDATE_PROGRESS, 0, kRunFailed);
}

// Whether the run is to stop here; a run out of time says so as it stops.
bool StopHere(RunContext& run) {
    if (!run.StopRequested())
        return false;
    if (run.OutOfTime())
        SendFailure(run);
    return true;
}

} // namespace

RunContext::RunContext(CUpdateManager& manager)
    : m_manager(manager), m_edition(manager.Context().GetGameType()),
      m_gameFolder(manager.Context().GetCurrentGamePath()) {}

std::filesystem::path RunContext::AddonFolder() {
    return CAppContext::AddonFolderOf(m_gameFolder);
}

std::filesystem::path RunContext::WorkFolder() {
    return m_manager.Context().GetWorkFolder();
}

std::vector<std::string> RunContext::UninstallList() const {
    return m_manager.Context().GetUninstallList(m_edition);
}

const std::string& RunContext::Mirror() {
    if (!m_mirror)
        m_mirror = m_manager.PickMirror(m_edition);
    return *m_mirror;
}

void RunContext::KeepConfigBytes(std::string_view bytes) {
    std::string digest = Sha256Of(bytes);
    std::lock_guard lock(m_failoverMutex);
    m_configDigest = std::move(digest);
}

std::string RunContext::ActiveMirror() const {
    std::lock_guard lock(m_failoverMutex);
    if (!m_activeMirror.empty())
        return m_activeMirror;
    return m_mirror.value_or(std::string());
}

std::optional<std::string> RunContext::MirrorAfterFailure(const std::string& failed) {
    std::lock_guard lock(m_failoverMutex);
    const std::string active =
        !m_activeMirror.empty() ? m_activeMirror : m_mirror.value_or(std::string());
    if (active.empty() || m_configDigest.empty() || StopRequested())
        return std::nullopt;
    if (active != failed)
        return active; // another transfer has moved the run on already
    m_mirrorsTried.insert(failed);
    const ServerLists servers = Servers();
    const auto& mirrors =
        CAppContext::IsExperimental(m_edition) ? servers.expMirrors : servers.formalMirrors;
    for (std::string mirror : mirrors) {
        if (mirror.empty())
            continue;
        if (mirror.back() != '/')
            mirror += '/';
        if (!m_mirrorsTried.insert(mirror).second)
            continue;
        HttpClient http;
        std::string bytes;
        const int result = http.Get(mirror + "Config.ini", bytes, kMostConfigIniBytes, StopOnly());
        if (http.Delivered(result) && Sha256Of(bytes) == m_configDigest) {
            m_activeMirror = mirror;
            return mirror;
        }
    }
    return std::nullopt;
}

void RunContext::ShowMessage(const std::string& text, const std::string& caption) {
    if (StopRequested())
        return;
    if (IMessageBox* box = m_manager.m_messageBox.load())
        box->Show(text, caption);
}

HttpClient& RunContext::Http() {
    return m_manager.m_http;
}

bool RunContext::StopRequested() const {
    return m_manager.m_stopRequested.load() || m_timeLimit.Exceeded();
}

int RunContext::PackageProgressReceiver::OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow,
                                                    std::int64_t ulTotal, std::int64_t ulNow) {
    m_run.TimeLimit().SetUnderWay(
        static_cast<std::uint64_t>(std::max<std::int64_t>({dlTotal, dlNow, 0})));
    const int manager = m_run.Manager().OnXferInfo(dlTotal, dlNow, ulTotal, ulNow);
    return manager != 0 || m_run.StopRequested() ? 1 : 0;
}

std::intptr_t RunContext::Send(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    return m_manager.Notify(msg, wParam, lParam);
}

std::intptr_t RunContext::SendText(unsigned msg, const std::string& text, std::intptr_t lParam) {
    return Send(msg, reinterpret_cast<std::uintptr_t>(text.c_str()), lParam);
}

bool RunContext::CompareOnly() const {
    return m_manager.m_compareOnly.load();
}

std::vector<std::string> RunContext::Selection() const {
    return m_manager.GetSelection();
}

void RunContext::AddServers(const ServerLists& lists) {
    std::lock_guard lock(m_manager.m_stateMutex);
    auto append = [](std::vector<std::string>& to, const std::vector<std::string>& from) {
        to.insert(to.end(), from.begin(), from.end());
    };
    append(m_manager.m_servers.clients, lists.clients);
    append(m_manager.m_servers.formalMirrors, lists.formalMirrors);
    append(m_manager.m_servers.expMirrors, lists.expMirrors);
}

ServerLists RunContext::Servers() const {
    std::lock_guard lock(m_manager.m_stateMutex);
    return m_manager.m_servers;
}

void RunContext::SetCatalog(std::vector<AddonEntry> catalog) {
    std::lock_guard lock(m_manager.m_catalogMutex);
    m_manager.m_catalog = std::move(catalog);
}

void RunContext::EditCatalog(const std::function<void(std::vector<AddonEntry>&)>& edit) {
    std::lock_guard lock(m_manager.m_catalogMutex);
    edit(m_manager.m_catalog);
}

void RunContext::SetBlocked(bool blocked) {
    m_manager.m_lastRunBlocked.store(blocked);
}

void RunContext::AddInstalled() {
    ++m_manager.m_installedCount;
}

void RunContext::BeginRun() {
    m_manager.m_catalogReady.store(false);
    SetCatalog({});
}

void RunContext::EndRun(bool installRun) {
    if (installRun)
        m_manager.m_installedCount.store(0);
    // The selection belonged to this run only; left behind it would turn the next quick
    // update into an install of these names.
    ClearSelection();
    m_manager.m_busy.store(false);
}

void RunContext::ClearSelection() {
    std::lock_guard lock(m_manager.m_stateMutex);
    m_manager.m_selection.clear();
}

bool RunContext::ServerListLoaded() const {
    return m_manager.m_serverListLoaded.load();
}

void RunContext::MarkServerListLoaded() {
    m_manager.m_serverListLoaded.store(true);
}

void RunContext::MarkCatalogReady() {
    m_manager.m_catalogReady.store(true);
}

bool RunContext::RunSteps(RunContext& run, IRunStages& stages, bool& installRun, bool& doneSent) {
    if (!run.ServerListLoaded()) {
        run.Send(WM_UPDATE_STAGE, 1);
        if (!stages.ReadServerList(run)) {
            SendFailure(run);
            return false;
        }
        run.MarkServerListLoaded();
    }
    if (StopHere(run))
        return false;

    run.Send(WM_UPDATE_STAGE, 2);
    const std::optional<AddonConfig> config = stages.DownloadAddonConfig(run);
    if (!config) {
        SendFailure(run);
        return false;
    }
    if (StopHere(run))
        return false;

    run.Send(WM_UPDATE_STAGE, 3);
    stages.BuildCatalog(run, *config);
    run.MarkCatalogReady();
    run.Send(WM_CATALOG_READY);
    if (run.CompareOnly())
        return true;
    if (StopHere(run))
        return false;

    installRun = true;
    const std::uintptr_t done = stages.Install(run, *config);
    run.ClearSelection();
    // What was placed before the time ran out stays; the rest keeps its old folder. The run
    // did not do what it set out to do, so it does not end as a success.
    if (run.OutOfTime()) {
        SendFailure(run);
        return false;
    }
    doneSent = true;
    run.Send(WM_UPDATE_DONE, done);
    return true;
}

void UpdateWorker(CUpdateManager& manager, IRunStages& stages) {
    RunContext run(manager);
    run.BeginRun();
    bool installRun = false;
    bool doneSent = false;
    // Every run writes the add-on folder (the deletion list at least), so it holds the game
    // folder for its whole length: a second writer, in this process or another, changes nothing.
    auto lock = platform::FolderLock::TryLock(run.GameFolder());
    std::error_code ec;
    run.SetBlocked(!lock && std::filesystem::is_directory(run.GameFolder(), ec));
    if (!lock) {
        run.Send(WM_UPDATE_PROGRESS, 0, kRunFailed);
        run.EndRun(false);
        return;
    }
    try {
        // What a run killed half-way left behind is mended before anything else is touched.
        RecoverPlacements(run.AddonFolder());
        RollbackStore(RollbackFolderOf(run.Manager().Context().GetStagingFolder(), run.Edition()))
            .Recover(run.AddonFolder());
        RunContext::RunSteps(run, stages, installRun, doneSent);
    } catch (const platform::NoDiskRoom& full) {
        // Said as it is: the player can make room, and nothing else would help.
        run.ShowMessage(full.what(), "Zentavo");
        if (!run.Manager().IsCatalogReady() || (installRun && !doneSent))
            run.Send(WM_UPDATE_PROGRESS, 0, kRunFailed);
    } catch (const std::exception&) {
        // An exception must not end the process from a worker thread nor leave the manager
        // busy for good; it ends the run as failed, as a failed download would. A failed
        // install sends no WM_UPDATE_DONE: that message says every add-on was updated, and
        // after it the window shows success and may start the game.
        if (!run.Manager().IsCatalogReady() || (installRun && !doneSent))
            SendFailure(run);
    }
    run.EndRun(installRun);
}

} // namespace zentavo::addons
