/*
 * Runs the game sub-commands over a fresh application context. show lists both editions' folders
 * and where each came from, set-path validates a picked folder and stores it in the settings, and
 * start launches the game's updater. RunGame checks help, options and the verb's word count before
 * building the context, so a usage error opens no folders. start refuses while any restore into
 * the current game folder is unsettled.
 */
#include "cli/GameCommands.h"

#include <json/json.h>

#include <ostream>

#include "addons/UpdateManager.h"
#include "backup/SafeUnpack.h"
#include "cli/BackupCommands.h"
#include "cli/Cli.h"
#include "cli/CommandOptions.h"
#include "cli/JsonOutput.h"
#include "platform/Codec.h"
#include "platform/Printable.h"
#include "settings/GameInstallations.h"
#include "settings/Settings.h"

namespace zentavo::cli {

namespace fs = std::filesystem;
using platform::Printable;

namespace {

// Writes to whichever stream it is given: the output for a help request, the error stream for a
// usage error.
void PrintUsage(std::ostream& err) {
    err << "usage: zentavo-cli game show [--json]          both editions' game folders\n"
           "       zentavo-cli game set-path formal|exp DIR  the folder picked as in the settings\n"
           "       zentavo-cli game start                  start the game's updater\n"
           "options: --edition formal|exp (default formal)\n";
}

struct Found {
    fs::path folder;
    const char* source; // "setting", "registry" or "none"
};

Found FolderOf(CAppContext& context, GameType edition) {
    const auto key =
        edition == GameFormal ? settings::Setting::FormalGamePath : settings::Setting::ExpGamePath;
    const fs::path folder =
        edition == GameFormal ? context.GetFormalGamePath() : context.GetExpGamePath();
    // The context knows no folder for this edition, so the path is empty and the source is "none".
    if (folder.empty())
        return {folder, "none"};
    // The stored folder wins when it is a game folder; otherwise the registry gave it.
    const auto stored = StoredGamePath(settings::ReadText(context.GetConfigIni(), key));
    return {folder, stored && *stored == folder ? "setting" : "registry"};
}

// Both editions are always shown, whatever --edition says; the JSON form is an object keyed
// "formal" and "exp", each entry holding path and source.
int Show(CAppContext& context, bool json, std::ostream& out) {
    const GameType editions[] = {GameFormal, GameExperimental};
    if (json) {
        Json::Value result;
        for (GameType edition : editions) {
            const Found found = FolderOf(context, edition);
            Json::Value row;
            // The JSON path is the raw string; only the tab-separated form passes it through
            // Printable.
            row["path"] = found.folder.string();
            row["source"] = found.source;
            result[EditionName(edition)] = row;
        }
        PrintJson(out, result);
        return kExitOk;
    }
    for (GameType edition : editions) {
        const Found found = FolderOf(context, edition);
        out << EditionName(edition) << "\t" << Printable(found.folder.string()) << "\t"
            << found.source << "\n";
    }
    return kExitOk;
}

// The edition comes from the positional word, not from --edition.
int SetPath(CAppContext& context, const std::string& editionText, const std::string& picked,
            std::ostream& out, std::ostream& err) {
    GameType edition = GameFormal;
    if (!ParseEdition(editionText, edition)) {
        PrintUsage(err);
        return kExitUsage;
    }
    // The folder that is stored and printed is choice.folder as ChooseGameFolder returns it, not
    // the picked text.
    const GameFolderChoice choice = ChooseGameFolder(picked, edition);
    if (!choice.accepted) {
        err << Printable(choice.message) << "\n";
        return kExitFailed;
    }
    // The setting is saved as text, so a name that is not valid UTF-8 is refused before anything
    // is stored.
    if (!platform::IsValidUtf8(choice.folder.string())) {
        err << "zentavo-cli: the folder's name is not UTF-8 text and cannot be stored\n";
        return kExitFailed;
    }
    const bool stored = edition == GameFormal ? context.SetFormalGamePath(choice.folder)
                                              : context.SetExpGamePath(choice.folder);
    if (!stored) {
        err << kNotGameFolderText << "\n";
        return kExitFailed;
    }
    // A set that reported success can still have failed to write the config file; checking
    // LastSaveFailure afterwards turns that into exit 1.
    if (const auto why = context.GetConfigIni().LastSaveFailure()) {
        err << "zentavo-cli: the setting could not be saved: " << *why << "\n";
        return kExitFailed;
    }
    out << Printable(choice.folder.string()) << "\n";
    return kExitOk;
}

int Start(CAppContext& context, GameType edition, std::ostream& out, std::ostream& err) {
    // HasGamePath concerns the edition chosen by UseGameType in RunGame; edition is passed here
    // only for the message.
    if (!context.HasGamePath()) {
        err << "zentavo-cli: no game folder is known for the " << EditionName(edition)
            << " edition\n";
        return kExitFailed;
    }
    // Never on a character whose settings are half restored.
    for (const fs::path& folder : RestoredFoldersOf(context.GetCurrentGamePath())) {
        if (!RestoreSettled(folder, err))
            return kExitFailed;
    }
    if (!context.StartGame()) {
        err << "zentavo-cli: the game could not be started from "
            << Printable(context.GetCurrentGamePath().string()) << "\n";
        return kExitFailed;
    }
    const fs::path folder = context.GetCurrentGamePath();
    // Prints the updater that GameUpdaterOf finds, or gameupdater.exe in the game folder when it
    // finds none.
    out << Printable(GameUpdaterOf(folder).value_or(folder / "gameupdater.exe").string()) << "\n";
    return kExitOk;
}

} // namespace

int RunGame(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Help is checked before option parsing, so "game --bogus --help" still prints usage with exit
    // 0.
    if (AsksForHelp(args)) {
        PrintUsage(out);
        return kExitOk;
    }
    CommandOptions options;
    if (!ParseCommandOptions(args, options, err)) {
        PrintUsage(err);
        return kExitUsage;
    }
    const auto [command, rest] = SplitSubCommand(options.words);
    // Each verb must come with its exact word count: set-path takes two words, show and start
    // none, so "game show extra" is a usage error.
    const bool known = (command == "show" && rest.empty()) ||
                       (command == "set-path" && rest.size() == 2) ||
                       (command == "start" && rest.empty());
    if (!known) {
        PrintUsage(err);
        return kExitUsage;
    }
    CAppContext context(AppFolders::DefaultFolders());
    // What an add-on operation killed half-way left is mended before the folders are used.
    RecoverAddonFolders(context);
    context.UseGameType(options.edition);
    if (command == "show")
        return Show(context, options.json, out);
    if (command == "set-path")
        return SetPath(context, rest[0], rest[1], out, err);
    return Start(context, options.edition, out, err);
}

} // namespace zentavo::cli
