#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zentavo::cli {

// `addons list [--json]`, `addons update`, `addons install NAME...`, `addons remove NAME...`
// (arguments after "addons"; each also takes --edition formal|exp).
int RunAddons(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace zentavo::cli
