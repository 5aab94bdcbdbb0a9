#pragma once

// Running zentavo-cli in-process, as the end-to-end tests of its commands do. Header-only:
// a test program that includes it links zentavo_cli itself (zentavo_testsupport does not).

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"

namespace zentavo::test {

struct CliResult {
    int code;
    std::string out;
    std::string err;
};

// zentavo-cli with `args` (without the program name), its exit code and both streams.
inline CliResult RunCommand(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = cli::RunCli(args, out, err);
    return {code, out.str(), err.str()};
}

// The edition folder ("zhcn", ...) of the game installation StandinServer::MakeGame lays out
// in a Wine prefix.
inline std::filesystem::path MadeGameFolder(const std::filesystem::path& winePrefix,
                                            const std::string& edition = "zhcn") {
    return winePrefix / "drive_c/Program Files (x86)/Kingsoft/JX3/bin" / edition;
}

} // namespace zentavo::test
