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

// "formal" / "exp" to the edition; false for anything else.
bool ParseEdition(const std::string& text, GameType& edition);
const char* EditionName(GameType edition);

} // namespace zentavo::cli
