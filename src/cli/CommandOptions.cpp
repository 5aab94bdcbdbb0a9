/*
 * Parses the option words shared by the add-on and game commands and splits the remaining words
 * into a verb and its arguments. ParseCommandOptions walks the line once, taking --json and
 * --edition wherever they stand and keeping every other word in order for SplitSubCommand.
 */
#include "cli/CommandOptions.h"

#include <algorithm>
#include <ostream>

#include "platform/Printable.h"

namespace zentavo::cli {

bool ParseEdition(const std::string& text, GameType& edition) {
    // On an unknown text the edition is left as it was.
    if (text == "formal")
        edition = GameFormal;
    else if (text == "exp")
        edition = GameExperimental;
    else
        return false;
    return true;
}

const char* EditionName(GameType edition) {
    // Any edition other than GameFormal is named "exp".
    return edition == GameFormal ? "formal" : "exp";
}

bool AsksForHelp(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& arg) { return arg == "--help" || arg == "-h"; });
}

SubCommand SplitSubCommand(const std::vector<std::string>& words) {
    if (words.empty())
        return {};
    return {words[0], std::vector<std::string>(words.begin() + 1, words.end())};
}

bool ParseCommandOptions(const std::vector<std::string>& args, CommandOptions& options,
                         std::ostream& err) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--edition" || arg.starts_with("--edition=")) {
            std::string value;
            // The separate form takes the next word whatever it is, so "--edition --json" reads
            // "--json" as the edition and fails.
            if (arg == "--edition") {
                if (i + 1 == args.size()) {
                    err << "zentavo-cli: --edition needs formal or exp\n";
                    return false;
                }
                value = args[++i];
            } else {
                // The joined form may be empty: "--edition=" gives an empty value, which
                // ParseEdition rejects.
                value = arg.substr(std::string("--edition=").size());
            }
            if (!ParseEdition(value, options.edition)) {
                err << "zentavo-cli: unknown edition '" << platform::Printable(value)
                    << "' (formal or exp)\n";
                return false;
            }
        } else if (arg.starts_with("--")) {
            err << "zentavo-cli: unknown option '" << platform::Printable(arg) << "'\n";
            return false;
        } else {
            options.words.push_back(arg);
        }
    }
    return true;
}

} // namespace zentavo::cli
