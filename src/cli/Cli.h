#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zentavo::cli {

// Exit codes of zentavo-cli.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Runs one command line (without the program name) in-process. Results go to `out`,
// progress and messages to `err`.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace zentavo::cli
