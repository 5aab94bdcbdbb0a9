#include "cli/Cli.h"
#include "cli/AccountCommands.h"
#include "cli/AddonCommands.h"
#include "cli/BackupCommands.h"
#include "cli/GameCommands.h"
#include "cli/SavesCommands.h"

#include <ostream>

#include "platform/BuildSettings.h"
#include "platform/Printable.h"
#include "settings/AppContext.h"
#include "settings/ConfigStore.h"

namespace zentavo::cli {

namespace {

void PrintUsage(std::ostream& err) {
    err << "usage: zentavo-cli COMMAND [ARGS...]\n"
           "commands:\n"
           "  version          print the program's version and its folders\n"
           "  account ...      log in to the cloud account, log out, show who is logged in\n"
           "  backup ...       back up characters' settings to the cloud, list, restore, delete\n"
           "  saves ...        save the single add-ons to the cloud and restore them\n"
           "  addons ...       list, update, install and remove the game's add-ons\n"
           "  game ...         show and set the game's folders, start the game\n";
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
    if (args.empty()) {
        PrintUsage(err);
        return kExitUsage;
    }
    // A Zentavo.ini that could not be read is kept aside by whichever command saves first;
    // the player is told where it went.
    struct SetAsideReport {
        explicit SetAsideReport(std::ostream& err) {
            ConfigStore::SetSetAsideHandler([&err](const SetAsideFile& aside) {
                err << "zentavo-cli: " << platform::Printable(ConfigStore::DescribeSetAside(aside))
                    << "\n";
            });
        }
        ~SetAsideReport() { ConfigStore::SetSetAsideHandler(nullptr); }
    } setAsideReport(err);
    const std::string& command = args[0];
    // Whatever reads or starts the game first settles a restore that was cut short, so that
    // no character is seen half old and half new.
    if (command == "backup" || command == "saves" || command == "addons" || command == "game")
        SettleInterruptedRestores(err);
    if (command == "version" || command == "--version")
        return Version(out);
    if (command == "account")
        return RunAccount({args.begin() + 1, args.end()}, out, err);
    if (command == "backup")
        return RunBackup({args.begin() + 1, args.end()}, out, err);
    if (command == "saves")
        return RunSaves({args.begin() + 1, args.end()}, out, err);
    if (command == "addons")
        return RunAddons({args.begin() + 1, args.end()}, out, err);
    if (command == "game")
        return RunGame({args.begin() + 1, args.end()}, out, err);
    if (command == "help" || command == "--help") {
        PrintUsage(out);
        return kExitOk;
    }
    err << "zentavo-cli: unknown command '" << platform::Printable(command) << "'\n";
    PrintUsage(err);
    return kExitUsage;
}

} // namespace zentavo::cli
