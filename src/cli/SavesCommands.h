#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zentavo::cli {

// `saves scan`, `saves upload [--none | NAME...]`, `saves list`, `saves restore` (arguments
// after "saves"). The add-on save serves the formal edition only.
int RunSaves(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace zentavo::cli
