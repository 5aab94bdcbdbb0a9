#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zentavo::cli {

// `game show [--json]`, `game set-path formal|exp DIR`, `game start` (arguments after
// "game"; each also takes --edition formal|exp).
int RunGame(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace zentavo::cli
