#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "settings/GameInstallations.h"

namespace zentavo::cli {

// The options every add-on and game command takes, wherever they stand on the line.
struct CommandOptions {
    GameType edition = GameFormal;  // --edition formal|exp
    bool json = false;              // --json
    std::vector<std::string> words; // everything else, in order
};

// False (with a message on `err`) for an unknown option or edition.
bool ParseCommandOptions(const std::vector<std::string>& args, CommandOptions& options,
                         std::ostream& err);

// A command's words after its area ("addons", "game", "backup", ...): the sub-command
// ("list", "show", ...; empty when there is none) and the words that follow it.
struct SubCommand {
    std::string verb;
    std::vector<std::string> rest;
};
SubCommand SplitSubCommand(const std::vector<std::string>& words);

// True when the words ask for a command's usage: "--help" or "-h" anywhere among them.
bool AsksForHelp(const std::vector<std::string>& args);

// "formal" / "exp" to the edition; false for anything else.
bool ParseEdition(const std::string& text, GameType& edition);
const char* EditionName(GameType edition);

} // namespace zentavo::cli
