#pragma once

#include <cstdint>
#include <string>

namespace zentavo {

// The state of a catalog entry after the comparison with the add-on folder. The catalog is
// sorted by this code, ascending.
enum class AddonState : std::int32_t {
    None = 0, // not compared yet; shown like NotInstalled
    NotInstalled = 1,
    NeedsUpdate = 2,
    Installed = 3, // installed and current
};

// One add-on offered by the server.
struct AddonEntry {
    std::string name;  // folder name in the add-on folder, key of the catalog
    std::string title; // display name
    std::string description;
    std::string author;
    double version = 0;
    bool uninstalled = false; // the name is in the current edition's uninstall list
    AddonState state = AddonState::None;
};

} // namespace zentavo
