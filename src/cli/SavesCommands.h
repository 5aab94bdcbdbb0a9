#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zentavo {
class CUpdateManager;
}

namespace zentavo::cli {

// `saves scan`, `saves upload [--none | NAME...]`, `saves list`, `saves restore` (arguments
// after "saves"). The add-on save serves the formal edition only.
int RunSaves(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The catalog's add-on names after a compare-only run of `manager`, which is waited for, as
// the upload page waits for the catalog. Empty when no run could start or the run failed:
// then nothing is excluded, as on the page.
std::vector<std::string> CatalogNamesAfterRun(CUpdateManager& manager, std::ostream& err);

} // namespace zentavo::cli
