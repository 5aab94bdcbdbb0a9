/*
 * Runs the addons verbs list, update, install, remove and rollback for one edition. Each verb
 * opens an AddonSession, a context plus a CUpdateManager over it. Opening fails when the edition
 * has no game folder or a restore into its add-on folder is still unsettled. List and remove first
 * fetch the catalog with a compare-only run. Install starts an update or install run, waits on
 * RunProgress and compares the expected names with those installed. Remove uninstalls through the
 * manager, which records names in the uninstall list of Zentavo.ini. Rollback puts back versions
 * kept in the staging folder. Each verb returns kExitOk only when every named add-on was handled
 * and its settings were saved.
 */
#include "cli/AddonCommands.h"

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <sstream>

#include "addons/AddonRollback.h"
#include "addons/UpdateManager.h"
#include "cli/BackupCommands.h"
#include "cli/Cli.h"
#include "cli/CommandOptions.h"
#include "cli/JsonOutput.h"
#include "cli/RunProgress.h"
#include "platform/Printable.h"
#include "platform/WindowsNames.h"
#include "saves/SavesDownload.h"

namespace zentavo::cli {

namespace fs = std::filesystem;
using platform::Printable;

namespace {

void PrintUsage(std::ostream& err) {
    err << "usage: zentavo-cli addons list [--json]       every add-on of the catalog and its "
           "state\n"
           "       zentavo-cli addons update [--json]     install and update what is not current\n"
           "       zentavo-cli addons install NAME...     install these (also when removed "
           "before)\n"
           "       zentavo-cli addons remove NAME...      delete these and keep the update away\n"
           "       zentavo-cli addons rollback NAME...    put back the version the last update "
           "replaced\n"
           "options: --edition formal|exp (default formal)\n";
}

// Only NeedsUpdate and Installed have their own names; every other state, None included, prints as
// "not-installed".
const char* StateName(AddonState state) {
    switch (state) {
    case AddonState::NeedsUpdate:
        return "needs-update";
    case AddonState::Installed:
        return "installed";
    default:
        return "not-installed";
    }
}

// Default stream formatting gives up to six significant digits with no trailing zeros: 2.0 prints
// "2" and 1.25 prints "1.25".
std::string VersionText(double version) {
    std::ostringstream text;
    text << version;
    return text.str();
}

// The context of a command and the add-on manager over it.
struct AddonSession {
    // Declared before manager, so the context is built first and the manager is built over a live
    // reference to it; the manager is destroyed first.
    CAppContext context{AppFolders::DefaultFolders()};
    CUpdateManager manager{context};
};

std::unique_ptr<AddonSession> OpenSession(const CommandOptions& options, std::ostream& err) {
    auto session = std::make_unique<AddonSession>();
    CAppContext& context = session->context;
    // The edition is selected before the path check, so HasGamePath and the add-on folder below
    // refer to the edition asked for.
    context.UseGameType(options.edition);
    if (!context.HasGamePath()) {
        err << "zentavo-cli: no game folder is known for the " << EditionName(options.edition)
            << " edition; set one with 'zentavo-cli game set-path " << EditionName(options.edition)
            << " DIR'\n";
        return nullptr;
    }
    // The command line settled interrupted restores before the command began; one that is
    // still unsettled leaves the folder to whoever holds it.
    if (!RestoreSettled(context.GetAddonFolder(), err))
        return nullptr;
    return session;
}

// The uninstall list keeps the add-ons the player removed away from every run; without it
// (Zentavo.ini could not be read) they would come back, so such a command does nothing.
bool UninstallListKnown(CAppContext& context, std::ostream& err) {
    // An empty optional means the file was read; any value is the reason it was not.
    const auto why = context.GetConfigIni().LoadFailure();
    if (!why)
        return true;
    err << "zentavo-cli: the settings could not be read (" << *why
        << "), so the list of removed add-ons is unknown; nothing was changed\n";
    return false;
}

// A removal whose uninstall list cannot be stored would come back with the next update.
bool UninstallListStorable(CAppContext& context, std::ostream& err) {
    if (!UninstallListKnown(context, err))
        return false;
    // Checked before any run, so a file that cannot take the new list refuses the removal while
    // nothing has been deleted.
    const auto why = context.GetConfigIni().LossyFile();
    if (!why)
        return true;
    err << "zentavo-cli: the setting could not be saved: " << *why << "; nothing was changed\n";
    return false;
}

// True (with a message) when a setting this command changed could not be saved.
bool SaveFailed(CAppContext& context, std::ostream& err) {
    // Read after the command's changes, so it reports a save failure from this run.
    const auto why = context.GetConfigIni().LastSaveFailure();
    if (why)
        err << "zentavo-cli: the setting could not be saved: " << *why << "\n";
    // The return value tells only whether a reason exists; the message has already been written.
    return why.has_value();
}

void ReportBlocked(std::ostream& err) {
    err << "zentavo-cli: another Zentavo operation is using this game folder; nothing was "
           "changed, try again when it has finished\n";
}

// A compare-only run; false (with a message) when it failed.
bool FetchCatalog(CUpdateManager& manager, std::ostream& err) {
    // Attached before the run starts, so it sees the whole compare-only run.
    RunProgress progress(manager, err, true);
    if (!manager.RefreshCatalog()) {
        err << "zentavo-cli: the add-on run could not start\n";
        return false;
    }
    progress.Wait();
    // A blocked run is reported, but success still depends only on Failed and IsCatalogReady.
    if (manager.LastRunBlocked())
        ReportBlocked(err);
    return !progress.Failed() && manager.IsCatalogReady();
}

// The catalog's add-on that `name` means: the game ignores ASCII letter case in folder names,
// so "bosstimer" names "BossTimer".
const AddonEntry* Find(const std::vector<AddonEntry>& catalog, const std::string& name) {
    // Linear search; the first entry equal under ASCII case folding wins.
    const auto it = std::find_if(catalog.begin(), catalog.end(), [&](const AddonEntry& e) {
        return platform::EqualsIgnoringAsciiCase(e.name, name);
    });
    return it == catalog.end() ? nullptr : &*it;
}

int List(const CommandOptions& options, std::ostream& out, std::ostream& err) {
    auto session = OpenSession(options, err);
    if (!session || !FetchCatalog(session->manager, err))
        return kExitFailed;
    const auto catalog = session->manager.CatalogSnapshot();
    if (options.json) {
        // The rollback store is read only for JSON output, and a "rollback" key appears only for
        // add-ons that have a kept earlier version.
        const addons::RollbackStore kept(
            addons::RollbackFolderOf(session->context.GetStagingFolder(), options.edition));
        Json::Value rows(Json::arrayValue);
        for (const auto& e : catalog) {
            Json::Value row;
            row["name"] = e.name;
            row["title"] = e.title;
            row["description"] = e.description;
            row["author"] = e.author;
            row["version"] = e.version;
            row["state"] = StateName(e.state);
            row["uninstalled"] = e.uninstalled;
            if (const auto previous = kept.Find(e.name))
                row["rollback"] = VersionText(previous->version);
            rows.append(row);
        }
        PrintJson(out, rows);
        return kExitOk;
    }
    for (const auto& e : catalog) {
        // One tab-separated line per add-on: the "uninstalled" column is added only when the flag
        // is set, so lines have five or six fields.
        out << Printable(e.name) << "\t" << Printable(e.title) << "\t" << VersionText(e.version)
            << "\t" << StateName(e.state) << (e.uninstalled ? "\tuninstalled" : "") << "\n";
    }
    return kExitOk;
}

// An install run: the quick update (no names) or exactly these add-ons.
int Install(const CommandOptions& options, const std::vector<std::string>& names, std::ostream& out,
            std::ostream& err) {
    auto session = OpenSession(options, err);
    // Install only needs to read the uninstall list, not store it, so it checks UninstallListKnown
    // rather than UninstallListStorable.
    if (!session || !UninstallListKnown(session->context, err))
        return kExitFailed;
    RunProgress progress(session->manager, err, false);
    // No names means the quick update (StartUpdate(false)); otherwise only the named add-ons are
    // installed.
    const bool started =
        names.empty() ? session->manager.StartUpdate(false) : session->manager.InstallAddons(names);
    if (!started) {
        err << "zentavo-cli: the add-on run could not start\n";
        return kExitFailed;
    }
    progress.Wait();
    if (session->manager.LastRunBlocked())
        ReportBlocked(err);
    // Done() == 0 counts as a failed run. The kDoneNothingToInstall value is later turned into
    // "nothing-to-update".
    if (progress.Failed() || progress.Done() == 0)
        return kExitFailed;

    const auto catalog = session->manager.CatalogSnapshot();
    std::vector<std::string> unknown;
    // Unknown names are found after the run against the catalog snapshot, so one bad name is
    // reported without stopping the others from installing.
    for (const auto& name : names) {
        if (!Find(catalog, name))
            unknown.push_back(name);
    }
    std::vector<std::string> failed;
    // Failed means expected but not installed: expected {A, B} and installed {A} gives failed {B}.
    for (const auto& name : progress.Expected()) {
        if (std::find(progress.Installed().begin(), progress.Installed().end(), name) ==
            progress.Installed().end())
            failed.push_back(name);
    }
    for (const auto& name : unknown)
        err << "zentavo-cli: no add-on named '" << Printable(name) << "' in the catalog\n";
    for (const auto& name : failed)
        err << "zentavo-cli: '" << Printable(name) << "' could not be installed\n";

    if (options.json) {
        Json::Value result;
        // Any Done() value other than kDoneNothingToInstall reports "installed", even when the
        // failed list is not empty.
        result["result"] =
            progress.Done() == kDoneNothingToInstall ? "nothing-to-update" : "installed";
        result["installed"] = Json::arrayValue;
        for (const auto& name : progress.Installed())
            result["installed"].append(name);
        result["failed"] = Json::arrayValue;
        for (const auto& name : failed)
            result["failed"].append(name);
        result["unknown"] = Json::arrayValue;
        for (const auto& name : unknown)
            result["unknown"].append(name);
        PrintJson(out, result);
    } else {
        for (const auto& name : progress.Installed())
            out << Printable(name) << "\n";
    }
    const bool unsaved = SaveFailed(session->context, err);
    // Succeeds only when nothing failed, every name was known and the settings were saved.
    return failed.empty() && unknown.empty() && !unsaved ? kExitOk : kExitFailed;
}

int Remove(const CommandOptions& options, const std::vector<std::string>& names, std::ostream& out,
           std::ostream& err) {
    auto session = OpenSession(options, err);
    // The settings check runs before the catalog fetch, so a settings problem refuses at once,
    // without a run.
    if (!session || !UninstallListStorable(session->context, err) ||
        !FetchCatalog(session->manager, err))
        return kExitFailed;
    const auto catalog = session->manager.CatalogSnapshot();
    bool known = true;
    // Every name is checked before anything is removed: one unknown name stops the whole command.
    for (const auto& name : names) {
        if (!Find(catalog, name)) {
            err << "zentavo-cli: no add-on named '" << Printable(name) << "' in the catalog\n";
            known = false;
        }
    }
    if (!known)
        return kExitFailed;
    // From here on each add-on goes by the catalog's spelling, in the uninstall list too.
    std::vector<std::string> catalogNames;
    std::vector<std::string> present;
    for (const auto& name : names) {
        const AddonEntry* entry = Find(catalog, name);
        // Duplicates that differ only in case collapse: "bosstimer BossTimer" becomes one
        // "BossTimer".
        if (std::find(catalogNames.begin(), catalogNames.end(), entry->name) != catalogNames.end())
            continue;
        catalogNames.push_back(entry->name);
        // Only add-ons in an installed state are listed on out and counted in the expected number
        // of removals; the others still join the uninstall list.
        if (entry->state != AddonState::NotInstalled && entry->state != AddonState::None)
            present.push_back(entry->name);
    }
    // A negative count means the folder is held by another operation, and nothing was removed.
    const int removed = session->manager.UninstallAddons(catalogNames);
    if (removed < 0) {
        ReportBlocked(err);
        return kExitFailed;
    }
    for (const auto& name : present)
        out << Printable(name) << "\n";
    // Without the uninstall list in the file, the next update brings them back.
    if (const auto why = session->context.GetConfigIni().LastSaveFailure()) {
        // The count is still printed, because the files are gone even though the list was not
        // saved.
        err << "已删除 " << removed << " 个插件\n"
            << "zentavo-cli: the setting could not be saved: " << *why
            << "; the next update will install them again\n";
        return kExitFailed;
    }
    err << "已删除 " << removed << " 个插件；更新时将跳过这些插件\n";
    // With "A B" where only A is installed, present is {A}, so success needs removed == 1.
    return removed == static_cast<int>(present.size()) ? kExitOk : kExitFailed;
}

// Puts back the versions the last updates replaced, each kept in the staging folder.
int Rollback(const CommandOptions& options, const std::vector<std::string>& names,
             std::ostream& out, std::ostream& err) {
    auto session = OpenSession(options, err);
    if (!session)
        return kExitFailed;
    CAppContext& context = session->context;
    // Results are read by index alongside names, one result for each name in order.
    const auto results = addons::RollBackAddons(
        context.GetCurrentGamePath(),
        addons::RollbackFolderOf(context.GetStagingFolder(), options.edition), names);
    const fs::path addonFolder = context.GetAddonFolder();
    bool allDone = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& result = results[i];
        switch (result.outcome) {
        case addons::RollbackOutcome::RolledBack:
            out << Printable(result.name) << "\t" << VersionText(result.version) << "\n";
            continue;
        // A busy folder ends the command at once; later names are neither tried in this loop nor
        // reported.
        case addons::RollbackOutcome::Busy:
            ReportBlocked(err);
            return kExitFailed;
        case addons::RollbackOutcome::NothingKept:
            // The add-on folder is searched ignoring case to choose the message: installed but
            // never replaced, or not there at all.
            if (platform::FindEntryIgnoringCase(addonFolder, names[i]))
                err << "zentavo-cli: no earlier version of '" << Printable(names[i])
                    << "' is kept; only an update keeps the version it replaces\n";
            else
                err << "zentavo-cli: no add-on named '" << Printable(names[i])
                    << "' is installed or kept\n";
            break;
        case addons::RollbackOutcome::NotPlaced:
            err << "zentavo-cli: '" << Printable(result.name)
                << "' could not be put back; it and its kept version are as they were\n";
            break;
        }
        // Reached by every outcome except RolledBack, which uses continue; the loop goes on to the
        // next name.
        allDone = false;
    }
    return allDone ? kExitOk : kExitFailed;
}

} // namespace

// Options are parsed first, so flags such as --edition and --json can appear anywhere. The
// remaining words are split into the verb and its names. Each verb needs either no names or at
// least one: "list foo" or a bare "install" prints usage and returns kExitUsage.
int RunAddons(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (AsksForHelp(args)) {
        PrintUsage(out);
        return kExitOk;
    }
    CommandOptions options;
    if (!ParseCommandOptions(args, options, err)) {
        PrintUsage(err);
        return kExitUsage;
    }
    const auto [command, names] = SplitSubCommand(options.words);
    if (command == "list" && names.empty())
        return List(options, out, err);
    if (command == "update" && names.empty())
        return Install(options, {}, out, err);
    if (command == "install" && !names.empty())
        return Install(options, names, out, err);
    if (command == "remove" && !names.empty())
        return Remove(options, names, out, err);
    if (command == "rollback" && !names.empty())
        return Rollback(options, names, out, err);
    PrintUsage(err);
    return kExitUsage;
}

} // namespace zentavo::cli
