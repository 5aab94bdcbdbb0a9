/*
 * Runs the `saves` sub-commands on the formal edition's add-on folder. RunSaves checks each verb's
 * arguments and picks a command. Each command builds either a plain CAppContext or a
 * CloudCommandSession that must be logged in, then gets the folder from FormalAddonFolder. Scan
 * and Upload first call CatalogNamesAfterRun, which waits for a catalog run of a CUpdateManager,
 * and pass the catalog's names to ScanSingleAddons. Every command returns kExitOk, kExitFailed or,
 * from RunSaves, kExitUsage.
 */
#include "cli/SavesCommands.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <thread>

#include "addons/UpdateManager.h"
#include "backup/RestoreUndo.h"
#include "cli/BackupCommands.h"
#include "cli/Cli.h"
#include "cli/CommandOptions.h"
#include "platform/Printable.h"
#include "saves/SavesDownload.h"
#include "saves/SavesUpload.h"
#include "saves/SingleAddonScan.h"

namespace zentavo::cli {

namespace fs = std::filesystem;
using platform::Printable;

namespace {

// Run messages arrive on the manager's worker; only the stage texts are worth a line.
class RunReports final : public INotifyTarget {
public:
    explicit RunReports(std::ostream& err) : m_err(err) {}
    // Returns 0 for every message; only WM_UPDATE_PROGRESS with lParam kRunFailed prints anything,
    // so all other run messages pass silently.
    std::intptr_t Send(unsigned msg, std::uintptr_t, std::intptr_t lParam) override {
        if (msg == WM_UPDATE_PROGRESS && lParam == kRunFailed)
            m_err << "zentavo-cli: the add-on catalog could not be had; nothing is excluded\n";
        return 0;
    }

private:
    std::ostream& m_err;
};

void PrintUsage(std::ostream& err) {
    err << "usage: zentavo-cli saves scan\n"
           "       zentavo-cli saves upload [--none | NAME...]   (all single add-ons by default)\n"
           "       zentavo-cli saves list\n"
           "       zentavo-cli saves restore\n"
           "       zentavo-cli saves undo\n";
}

// The formal edition's add-on folder; empty (and a message) without its game folder or
// while a restore into it is unsettled (the command line settled what it could before the
// command began).
fs::path FormalAddonFolder(CAppContext& context, std::ostream& err) {
    if (context.GetFormalGamePath().empty()) {
        err << "zentavo-cli: no game folder is set for the formal edition\n";
        return {};
    }
    const fs::path addons = context.GetAddonFolder(0);
    if (!RestoreSettled(addons, err))
        return {};
    return addons;
}

int Scan(std::ostream& out, std::ostream& err) {
    CAppContext context(AppFolders::DefaultFolders());
    CUpdateManager manager(context);
    // Scan needs no login: it uses the default folders and reads only the local add-on folder and
    // the catalog.
    const fs::path addons = FormalAddonFolder(context, err);
    if (addons.empty())
        return kExitFailed;
    for (const auto& addon : ScanSingleAddons(addons, CatalogNamesAfterRun(manager, err)))
        out << Printable(addon.name) << "\t" << Printable(addon.title) << "\t"
            << Printable(addon.desc) << "\n";
    return kExitOk;
}

int Upload(const std::vector<std::string>& names, std::ostream& out, std::ostream& err) {
    CloudCommandSession session;
    if (!session.RequireLogin(err))
        return kExitFailed;
    CUpdateManager manager(session.Context());
    const fs::path addons = FormalAddonFolder(session.Context(), err);
    if (addons.empty())
        return kExitFailed;
    const auto found = ScanSingleAddons(addons, CatalogNamesAfterRun(manager, err));
    std::vector<SingleAddon> chosen;
    // "--none" counts only as the sole argument (RunSaves rejects it beside names); then `chosen`
    // stays empty and an empty set is uploaded.
    const bool none = names.size() == 1 && names[0] == "--none";
    if (names.empty()) {
        chosen = found;
    } else if (!none) {
        // Each name is looked up among the scanned add-ons. One unknown name fails the whole
        // command before any upload, and a name given twice is chosen twice.
        for (const auto& name : names) {
            const auto it = std::find_if(found.begin(), found.end(),
                                         [&](const SingleAddon& a) { return a.name == name; });
            if (it == found.end()) {
                err << "zentavo-cli: " << Printable(name) << " is not a single add-on of "
                    << Printable(addons.string()) << "\n";
                return kExitFailed;
            }
            chosen.push_back(*it);
        }
    }
    ConsoleReporter reporter(err);
    const auto result = UploadSingleAddons(session.Storage(), addons, chosen,
                                           session.Context().GetWorkFolder(), reporter, &reporter);
    // Only Uploaded counts as success; the chosen names then go to `out`, so `--none` prints
    // nothing.
    if (result != SavesUploadResult::Uploaded)
        return kExitFailed;
    for (const auto& addon : chosen)
        out << Printable(addon.name) << "\n";
    return kExitOk;
}

int List(std::ostream& out, std::ostream& err) {
    CloudCommandSession session;
    if (!session.RequireLogin(err))
        return kExitFailed;
    ConsoleReporter reporter(err);
    const auto list = LoadSavedAddonList(session.Storage(), reporter);
    // A refused listing and a listing with no save are told apart: the session explains the first,
    // and the second gets its own message.
    if (!list.listed) {
        session.ReportListingRefusal(err);
        return kExitFailed;
    }
    if (!list.loaded) {
        err << "zentavo-cli: no add-ons are saved\n";
        return kExitFailed;
    }
    for (const auto& addon : list.addons)
        out << Printable(addon.name) << "\t" << Printable(addon.desc) << "\n";
    return kExitOk;
}

int Restore(std::ostream& err) {
    CloudCommandSession session;
    if (!session.RequireLogin(err))
        return kExitFailed;
    const fs::path addons = FormalAddonFolder(session.Context(), err);
    if (addons.empty())
        return kExitFailed;
    ConsoleReporter reporter(err);
    std::string why;
    const auto result =
        RestoreSingleAddons(session.Storage(), addons, session.Context().GetWorkFolder(), reporter,
                            &reporter, &why, UndoRootOf(session.Context().GetStagingFolder()));
    if (result == SavesRestoreResult::Installed)
        return kExitOk;
    // A busy game folder gets the fixed message; any other failure prints the reason
    // RestoreSingleAddons left in `why`.
    if (result == SavesRestoreResult::Busy)
        err << kGameFolderBusyMessage;
    else
        err << "zentavo-cli: " << Printable(why) << "\n";
    return kExitFailed;
}

// Puts back what the last add-on save restore replaced; needs no login.
int Undo(std::ostream& err) {
    CAppContext context(AppFolders::DefaultFolders());
    // Recovery runs before FormalAddonFolder, so the settled check and the undo both see the
    // folders as recovery left them.
    RecoverAddonFolders(context);
    const fs::path addons = FormalAddonFolder(context, err);
    if (addons.empty())
        return kExitFailed;
    std::string why;
    const UndoResult result =
        UndoLastRestore(UndoRootOf(context.GetStagingFolder()), addons, kSavesUndoKey, &why);
    // ReportUndo turns the result into the exit code and prints the given text or `why` as needed.
    return ReportUndo(
        result, "no add-on save restore into " + Printable(addons.string()) + " is kept", why, err);
}

} // namespace

std::vector<std::string> CatalogNamesAfterRun(CUpdateManager& manager, std::ostream& err) {
    RunReports reports(err);
    // `reports` is local, so the previous target is put back before returning; otherwise the
    // manager would keep a pointer to a dead object.
    INotifyTarget* previous = manager.SetNotifyWindow(&reports);
    err << "正在获取插件数据...\n";
    if (manager.RefreshCatalog()) {
        // Polls every 20 ms until the manager is idle; the run's messages meanwhile reach
        // `reports` on the worker.
        while (manager.IsBusy())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
        err << "zentavo-cli: no catalog run could start; nothing is excluded\n";
    }
    manager.SetNotifyWindow(previous);
    std::vector<std::string> names;
    // Names are read only when the catalog is ready, so a failed run returns an empty list, just
    // like a run that could not start.
    if (manager.IsCatalogReady()) {
        for (const auto& entry : manager.CatalogSnapshot())
            names.push_back(entry.name);
        err << "插件数据获取完成，选择需要上传的插件\n";
    }
    return names;
}

int RunSaves(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (AsksForHelp(args)) {
        PrintUsage(out);
        return kExitOk;
    }
    const auto [verb, rest] = SplitSubCommand(args);
    // scan, list, restore and undo accept no further arguments, while upload accepts any number of
    // names.
    if (verb == "scan" && rest.empty())
        return Scan(out, err);
    // "--none" stands alone: it saves an empty set, replacing the previous save.
    const bool misplacedNone =
        rest.size() > 1 && std::find(rest.begin(), rest.end(), "--none") != rest.end();
    if (verb == "upload" && !misplacedNone)
        return Upload(rest, out, err);
    if (verb == "list" && rest.empty())
        return List(out, err);
    if (verb == "restore" && rest.empty())
        return Restore(err);
    if (verb == "undo" && rest.empty())
        return Undo(err);
    // An unknown verb or extra arguments print usage on `err` with kExitUsage, while a help
    // request prints it on `out` with kExitOk.
    PrintUsage(err);
    return kExitUsage;
}

} // namespace zentavo::cli
