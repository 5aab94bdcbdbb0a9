/*
 * Dispatches one zentavo-cli command line. Usage and version requests are answered before anything
 * is read, and a known area name is mapped to its runner, which gets the remaining words. Before
 * that runner, a handler that reports a set-aside Zentavo.ini is installed for the rest of the
 * call. Every command except account and version first settles interrupted restores.
 */
#include "cli/Cli.h"
#include "cli/AccountCommands.h"
#include "cli/AddonCommands.h"
#include "cli/BackupCommands.h"
#include "cli/CommandOptions.h"
#include "cli/GameCommands.h"
#include "cli/SavesCommands.h"

#include <ostream>

#include "platform/BuildSettings.h"
#include "platform/Printable.h"
#include "settings/AppContext.h"
#include "settings/ConfigStore.h"

namespace zentavo::cli {

namespace {

void PrintUsage(std::ostream& out) {
    out << "usage: zentavo-cli COMMAND [ARGS...]\n"
           "       zentavo-cli COMMAND --help   a command's own usage\n"
           "       zentavo-cli --version        print the program's version\n"
           "commands:\n"
           "  version          print the program's version and its folders\n"
           "  account ...      log in to the cloud account, log out, show who is logged in\n"
           "  backup ...       back up characters' settings to the cloud, list, restore, undo, "
           "delete\n"
           "  saves ...        save the single add-ons to the cloud, restore them and undo that\n"
           "  addons ...       list, update, install, remove and roll back the game's add-ons\n"
           "  game ...         show and set the game's folders, start the game\n"
           "  help [COMMAND]   print this usage, or a command's\n"
           "exit codes: 0 done, 1 failed, 2 usage error, 128+N ended by signal N\n";
}

using AreaRunner = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);

// The command areas and what runs each; nullptr for a name that is not one.
AreaRunner AreaOf(const std::string& command) {
    // Exact, case-sensitive names only; "version" and "help" are not areas and get nullptr, so
    // RunCli handles them itself.
    if (command == "account")
        return RunAccount;
    if (command == "backup")
        return RunBackup;
    if (command == "saves")
        return RunSaves;
    if (command == "addons")
        return RunAddons;
    if (command == "game")
        return RunGame;
    return nullptr;
}

int Version(std::ostream& out) {
    const AppFolders folders = AppFolders::DefaultFolders();
    out << "Zentavo " << platform::ProgramVersion() << "\n"
        << "config folder:  " << platform::Printable(folders.configFolder.string()) << "\n"
        << "staging folder: " << platform::Printable(folders.stagingFolder.string()) << "\n"
        << "wine prefix:    " << platform::Printable(folders.winePrefix.string()) << "\n";
    return kExitOk;
}

} // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // An empty command line is a usage error: the usage goes to the error stream and the exit code
    // is 2.
    if (args.empty()) {
        PrintUsage(err);
        return kExitUsage;
    }
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Asking for usage touches no file: it prints and ends before anything is read.
    if (command == "help" || command == "--help" || command == "-h") {
        // The plain usage is printed with exit 0 for "help" alone, for "--help" or "-h" followed
        // by anything, and for "help" followed by a help word, e.g. "help backup --help".
        if (rest.empty() || command != "help" || AsksForHelp(rest)) {
            PrintUsage(out);
            return kExitOk;
        }
        // Only "help AREA" with nothing after it is passed on, and the area receives just
        // {"--help"}; "help backup list" falls through to the error below.
        if (const AreaRunner area = AreaOf(rest[0]); area && rest.size() == 1)
            return area({"--help"}, out, err);
        err << "zentavo-cli: no help for '" << platform::Printable(rest[0]) << "'\n";
        PrintUsage(err);
        return kExitUsage;
    }
    if (command == "--version") {
        out << "zentavo-cli " << platform::ProgramVersion() << "\n";
        return kExitOk;
    }
    // Looked up before the version check so the branches below can tell an unknown name from the
    // version command, which has no runner.
    const AreaRunner area = AreaOf(command);
    if (command == "version") {
        if (AsksForHelp(rest)) {
            out << "usage: zentavo-cli version   the program's version and its folders\n";
            return kExitOk;
        }
        // version takes no further words; "version x" is a usage error with exit 2.
        if (!rest.empty()) {
            err << "usage: zentavo-cli version\n";
            return kExitUsage;
        }
    } else if (!area) {
        err << "zentavo-cli: unknown command '" << platform::Printable(command) << "'\n";
        PrintUsage(err);
        return kExitUsage;
    } else if (AsksForHelp(rest)) {
        return area(rest, out, err);
    }
    // A Zentavo.ini that could not be read is kept aside by whichever command saves first;
    // the player is told where it went.
    struct SetAsideReport {
        // The handler captures the error stream by reference; the destructor clears it when RunCli
        // returns, so no later save calls into a stream this call was given.
        explicit SetAsideReport(std::ostream& err) {
            ConfigStore::SetSetAsideHandler([&err](const SetAsideFile& aside) {
                err << "zentavo-cli: " << platform::Printable(ConfigStore::DescribeSetAside(aside))
                    << "\n";
            });
        }
        ~SetAsideReport() { ConfigStore::SetSetAsideHandler(nullptr); }
    } setAsideReport(err);
    // The version command returns here, before the settling below, so it never reports on a busy
    // game folder.
    if (command == "version")
        return Version(out);
    // Whatever reads or starts the game first settles a restore that was cut short, so that
    // no character is seen half old and half new.
    if (command != "account")
        SettleInterruptedRestores(err);
    // area cannot be null here: the unknown-name branch and the version command have both returned
    // above.
    return area(rest, out, err);
}

} // namespace zentavo::cli
