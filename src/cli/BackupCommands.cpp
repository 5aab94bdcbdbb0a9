/*
 * Runs the backup verbs and provides helpers that other commands also use. ConsoleReporter writes
 * status texts and progress to err. SettleInterruptedRestores mends interrupted restores before a
 * command begins, and RestoreSettled refuses a folder whose restore is still unsettled. Upload,
 * list, history, restore and delete open a CloudCommandSession and require a login; scan and undo
 * use a plain context and need none. Verbs that touch files resolve the current edition's userdata
 * folder through that same guard. Each verb turns the backup library's result into messages on err
 * and an exit code, with data for scripts on out.
 */
#include "cli/BackupCommands.h"

#include <json/json.h>

#include <algorithm>
#include <optional>
#include <ostream>

#include "addons/UpdateManager.h"
#include "backup/BackupArchive.h"
#include "backup/BackupHistory.h"
#include "backup/BackupList.h"
#include "backup/BackupRestore.h"
#include "backup/BackupUpload.h"
#include "backup/RestoreUndo.h"
#include "backup/UserDataScan.h"
#include "cli/Cli.h"
#include "cli/CommandOptions.h"
#include "cli/JsonOutput.h"
#include "platform/Printable.h"

namespace zentavo::cli {

namespace fs = std::filesystem;
using platform::Printable;

void ConsoleReporter::SetStatus(const std::string& utf8) {
    // Flushed on every line, so status texts appear at once even while a long transfer runs.
    m_err << Printable(utf8) << "\n" << std::flush;
}

int ConsoleReporter::OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                                std::int64_t ulNow) {
    // A transfer moves one way; report whichever pair has a size.
    int percent = PercentOf(ulNow, ulTotal);
    if (percent < 0)
        percent = PercentOf(dlNow, dlTotal);
    // Prints only when the tens digit changes: after 7%, 23% prints; 28% stays silent; 31% prints
    // again.
    if (percent >= 0 && percent / 10 != m_lastPercent / 10) {
        m_lastPercent = percent;
        m_err << percent << "%\n" << std::flush;
    }
    return 0;
}

void ReportRecovery(RecoveryResult result, const fs::path& destination, std::ostream& err) {
    switch (result) {
    case RecoveryResult::Finished:
        err << "zentavo-cli: finished a restore into " << Printable(destination.string())
            << " that had been interrupted after its files were complete (rolled forward); "
               "the restored files are in place\n";
        break;
    case RecoveryResult::Undone:
        err << "zentavo-cli: undid a restore into " << Printable(destination.string())
            << " that had been interrupted before it completed (rolled back); the files are as "
               "they were before it\n";
        break;
    case RecoveryResult::Failed:
        err << "zentavo-cli: a restore into " << Printable(destination.string())
            << " was interrupted and its files could not all be put back yet\n";
        break;
    // No interrupted restore, or one that another operation holds, prints nothing here.
    case RecoveryResult::NothingToDo:
    case RecoveryResult::Busy:
        break;
    }
}

void SettleInterruptedRestores(std::ostream& err) {
    const CAppContext context(AppFolders::DefaultFolders());
    // Like the add-on manager as it starts, it first mends what an add-on operation killed
    // half-way left in the add-on folders.
    RecoverAddonFolders(context);
    // Both editions' game folders are settled, not only the current one.
    for (const RestoreRecovery& recovery :
         RecoverInterruptedRestores({context.GetFormalGamePath(), context.GetExpGamePath()}))
        ReportRecovery(recovery.result, recovery.destination, err);
}

bool RestoreSettled(const fs::path& folder, std::ostream& err) {
    // True when the folder holds no interrupted install. Otherwise the caller must not read or
    // change it.
    if (!InterruptedInstallLeft(folder))
        return true;
    err << "zentavo-cli: a restore into " << Printable(folder.string())
        << " was interrupted and is not settled yet (another Zentavo operation holds the game "
           "folder, or its files could not all be put back); nothing was read or started\n";
    return false;
}

namespace {

void PrintUsage(std::ostream& err) {
    err << "usage: zentavo-cli backup scan\n"
           "       zentavo-cli backup upload ACCOUNT REGION SERVER ROLE\n"
           "       zentavo-cli backup list [--json]\n"
           "       zentavo-cli backup restore NAME [--version TIME]\n"
           "       zentavo-cli backup history NAME [--json]\n"
           "       zentavo-cli backup undo ACCOUNT REGION SERVER ROLE\n"
           "       zentavo-cli backup delete NAME\n";
}

// The current edition's userdata folder; empty (and a message) without a game folder or
// while a restore into it is unsettled (the command line settled what it could before the
// command began).
fs::path UserDataFolder(CAppContext& context, std::ostream& err) {
    const fs::path game = context.GetCurrentGamePath();
    if (game.empty()) {
        err << "zentavo-cli: no game folder is set for the current edition\n";
        return {};
    }
    // The guard checks the userdata folder itself, so a restore left unsettled there blocks every
    // verb that uses this folder.
    const fs::path userData = game / "userdata";
    if (!RestoreSettled(userData, err))
        return {};
    return userData;
}

int Scan(std::ostream& out, std::ostream& err) {
    CAppContext context(AppFolders::DefaultFolders());
    // The same add-on folder mending that SettleInterruptedRestores does, for a command that has
    // no session.
    RecoverAddonFolders(context);
    const fs::path userData = UserDataFolder(context, err);
    if (userData.empty())
        return kExitFailed;
    for (const auto& item : ScanUserData(userData))
        out << Printable(item.account) << "\t" << Printable(RegionShownFromLocal(item.region))
            << "\t" << Printable(item.server) << "\t" << Printable(item.role) << "\n";
    return kExitOk;
}

int Upload(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CloudCommandSession session;
    if (!session.RequireLogin(err))
        return kExitFailed;
    const fs::path userData = UserDataFolder(session.Context(), err);
    if (userData.empty())
        return kExitFailed;
    // The region as the scan prints it ("X/Y") or as the game writes it ("X\Y").
    std::string region = args[1];
    std::replace(region.begin(), region.end(), '/', '\\');
    const auto items = ScanUserData(userData);
    // All four fields must match exactly, letter case included; the first match in scan order is
    // used.
    const auto item = std::find_if(items.begin(), items.end(), [&](const UserDataItem& i) {
        return i.account == args[0] && i.region == region && i.server == args[2] &&
               i.role == args[3];
    });
    if (item == items.end()) {
        err << "zentavo-cli: no settings of that character in " << Printable(userData.string())
            << "\n";
        return kExitFailed;
    }
    ConsoleReporter reporter(err);
    std::string why;
    // The reporter serves both as the status sink and as the progress receiver.
    switch (UploadBackup(session.Storage(), *item, session.Context().GetWorkFolder(), reporter,
                         &reporter, &why)) {
    case BackupUploadResult::Uploaded:
        out << Printable(BackupRemoteName(*item)) << "\n";
        return kExitOk;
    case BackupUploadResult::NoFiles:
        err << "zentavo-cli: the settings files are gone\n";
        return kExitFailed;
    // Any other result fails; a reason is printed only when the upload gave one.
    default:
        if (!why.empty())
            err << "zentavo-cli: " << Printable(why) << "\n";
        return kExitFailed;
    }
}

void PrintBackups(const std::vector<UserDataBackup>& backups, bool json, std::ostream& out) {
    if (!json) {
        for (const auto& b : backups)
            out << Printable(b.name) << "\t" << Printable(RegionShownFromRemote(b.region)) << "\t"
                << Printable(b.server) << "\t" << Printable(b.role) << "\t" << Printable(b.time)
                << "\n";
        return;
    }
    Json::Value list(Json::arrayValue);
    for (const auto& b : backups) {
        Json::Value entry;
        entry["name"] = b.name;
        entry["path"] = b.path;
        entry["region"] = RegionShownFromRemote(b.region);
        entry["server"] = b.server;
        entry["role"] = b.role;
        entry["time"] = b.time;
        list.append(entry);
    }
    PrintJson(out, list);
}

// The listed backup named `name`; nullopt when the list cannot be had or (with a message)
// names no such backup.
std::optional<UserDataBackup> FindListed(CloudCommandSession& session, const std::string& name,
                                         ConsoleReporter& reporter, std::ostream& err) {
    // Fetched anew for each lookup. Names are compared exactly, and the first match is returned.
    const auto backups = LoadBackupList(session.Storage(), reporter);
    if (!backups) {
        session.ReportListingRefusal(err);
        return std::nullopt;
    }
    for (const auto& b : *backups) {
        if (b.name == name)
            return b;
    }
    err << "zentavo-cli: no backup named " << Printable(name) << "\n";
    return std::nullopt;
}

int List(bool json, std::ostream& out, std::ostream& err) {
    CloudCommandSession session;
    if (!session.RequireLogin(err))
        return kExitFailed;
    ConsoleReporter reporter(err);
    const auto backups = LoadBackupList(session.Storage(), reporter);
    if (!backups) {
        session.ReportListingRefusal(err);
        return kExitFailed;
    }
    PrintBackups(*backups, json, out);
    return kExitOk;
}

// The kept versions of the backup `name`; nullopt (with a message) when they cannot be had.
std::optional<std::vector<BackupVersion>> VersionsOf(CloudCommandSession& session,
                                                     const std::string& name, std::ostream& err) {
    // HistoryFolderOf returns empty for a name it cannot turn into a history folder, so such a
    // name is rejected before any listing.
    if (HistoryFolderOf(name).empty()) {
        err << "zentavo-cli: " << Printable(name) << " is not a backup's name\n";
        return std::nullopt;
    }
    auto versions = ListBackupVersions(session.Storage(), name);
    if (!versions) {
        // Both the session's refusal message and a general one are printed, and the empty optional
        // is passed back.
        session.ReportListingRefusal(err);
        err << "zentavo-cli: the history of " << Printable(name) << " could not be listed\n";
    }
    return versions;
}

// The backup's version kept at `time`, as a backup to restore; nullopt with a message.
std::optional<UserDataBackup> FindVersion(CloudCommandSession& session, const std::string& name,
                                          const std::string& time, std::ostream& err) {
    const auto versions = VersionsOf(session, name, err);
    if (!versions)
        return std::nullopt;
    // The first version whose time string equals the one given is used; if VersionBackup cannot
    // build a backup from it, the search stops there.
    for (const BackupVersion& version : *versions) {
        if (version.time != time)
            continue;
        if (auto backup = VersionBackup(name, version))
            return backup;
        err << "zentavo-cli: " << Printable(name) << " names no character to restore\n";
        return std::nullopt;
    }
    err << "zentavo-cli: no version " << Printable(time) << " of " << Printable(name)
        << " is kept\n";
    return std::nullopt;
}

int History(const std::string& name, bool json, std::ostream& out, std::ostream& err) {
    CloudCommandSession session;
    if (!session.RequireLogin(err))
        return kExitFailed;
    const auto versions = VersionsOf(session, name, err);
    if (!versions)
        return kExitFailed;
    if (!json) {
        for (const BackupVersion& v : *versions)
            out << v.time << "\t" << v.size << "\n";
        return kExitOk;
    }
    Json::Value list(Json::arrayValue);
    for (const BackupVersion& v : *versions) {
        Json::Value entry;
        entry["time"] = v.time;
        // Sizes are written as unsigned 64-bit values, so large sizes keep their exact value in
        // the JSON.
        entry["size"] = Json::UInt64(v.size);
        list.append(entry);
    }
    PrintJson(out, list);
    return kExitOk;
}

// Restores the listed backup `name`, or with `version` its version kept at that time.
int Restore(const std::string& name, const std::optional<std::string>& version, std::ostream& err) {
    CloudCommandSession session;
    if (!session.RequireLogin(err))
        return kExitFailed;
    const fs::path userData = UserDataFolder(session.Context(), err);
    if (userData.empty())
        return kExitFailed;
    ConsoleReporter reporter(err);
    // With --version the backup comes from the history; without it, from the current listing.
    const auto backup = version ? FindVersion(session, name, *version, err)
                                : FindListed(session, name, reporter, err);
    if (!backup)
        return kExitFailed;
    BackupRestoreDetails details;
    const auto result = RestoreBackup(session.Storage(), *backup, userData,
                                      session.Context().GetWorkFolder(), reporter, &reporter,
                                      &details, UndoRootOf(session.Context().GetStagingFolder()));
    // Reported even when the restore succeeds.
    if (details.ignoredEntries > 0)
        err << "zentavo-cli: ignored " << details.ignoredEntries
            << " entries that are not this character's\n";
    if (result == BackupRestoreResult::Installed)
        return kExitOk;
    if (result == BackupRestoreResult::Busy)
        err << kGameFolderBusyMessage;
    else
        err << "zentavo-cli: " << Printable(details.error) << "\n";
    return kExitFailed;
}

// Puts back what the last restore of the character replaced; needs no login.
int Undo(const std::vector<std::string>& args, std::ostream& err) {
    // Needs no login: the undo data sits in the local staging folder.
    CAppContext context(AppFolders::DefaultFolders());
    RecoverAddonFolders(context);
    const fs::path userData = UserDataFolder(context, err);
    if (userData.empty())
        return kExitFailed;
    // Built from ACCOUNT, REGION, SERVER, ROLE in that order, as RunBackup passed them.
    const std::string key = CharacterUndoKey(args[0], args[1], args[2], args[3]);
    std::string why;
    const UndoResult result =
        UndoLastRestore(UndoRootOf(context.GetStagingFolder()), userData, key, &why);
    return ReportUndo(result,
                      "no restore of " + Printable(key) + " into " + Printable(userData.string()) +
                          " is kept",
                      why, err);
}

int Delete(const std::string& name, std::ostream& err) {
    CloudCommandSession session;
    if (!session.RequireLogin(err))
        return kExitFailed;
    ConsoleReporter reporter(err);
    const auto backup = FindListed(session, name, reporter, err);
    if (!backup)
        return kExitFailed;
    // DeleteBackup reports its own messages through the reporter; only the exit code is set here.
    return DeleteBackup(session.Storage(), *backup, reporter) ? kExitOk : kExitFailed;
}

} // namespace

// Shared with other commands; each caller supplies its own text for the nothing-kept case.
int ReportUndo(UndoResult result, const std::string& nothingKept, const std::string& why,
               std::ostream& err) {
    switch (result) {
    case UndoResult::Undone:
        err << kUndoDoneText << "\n";
        return kExitOk;
    case UndoResult::NothingToUndo:
        err << "zentavo-cli: nothing to undo: " << nothingKept << "\n";
        return kExitFailed;
    case UndoResult::Busy:
        err << kGameFolderBusyMessage;
        return kExitFailed;
    case UndoResult::Failed:
        // Failed falls out of the switch to the common message, followed by the reason.
        break;
    }
    err << kUndoFailedText << "\nzentavo-cli: " << Printable(why) << "\n";
    return kExitFailed;
}

// Argument counts and flag positions are fixed: --json may only come last, and "restore NAME
// --version TIME" needs exactly three words after the verb. Anything else prints usage and returns
// kExitUsage.
int RunBackup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (AsksForHelp(args)) {
        PrintUsage(out);
        return kExitOk;
    }
    const auto [verb, rest] = SplitSubCommand(args);
    if (verb == "scan" && rest.empty())
        return Scan(out, err);
    if (verb == "upload" && rest.size() == 4)
        return Upload(rest, out, err);
    if (verb == "list" && (rest.empty() || (rest.size() == 1 && rest[0] == "--json")))
        return List(!rest.empty(), out, err);
    if (verb == "restore" && rest.size() == 1)
        return Restore(rest[0], std::nullopt, err);
    if (verb == "restore" && rest.size() == 3 && rest[1] == "--version")
        return Restore(rest[0], rest[2], err);
    if (verb == "history" && (rest.size() == 1 || (rest.size() == 2 && rest[1] == "--json")))
        return History(rest[0], rest.size() == 2, out, err);
    if (verb == "undo" && rest.size() == 4)
        return Undo(rest, err);
    if (verb == "delete" && rest.size() == 1)
        return Delete(rest[0], err);
    PrintUsage(err);
    return kExitUsage;
}

} // namespace zentavo::cli
